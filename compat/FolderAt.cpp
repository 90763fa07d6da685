/*
 * Carries out the folder-relative file operations, most of them by passing an open folder
 * descriptor and one entry name to a Linux `*at` system call. Functions that take a name first
 * check it with `isEntryName`. All outcomes go through `failed` or `result`, which set the
 * thread's last error and return 0 or the errno value. `Descriptor` owns one descriptor and closes
 * it on reset or destruction. The file openers hand their descriptor to a `FileObject` registered
 * in the handle table. Status readers fold a `statx` and the stored attributes into `ItemStatus`
 * through `describe`. The lease functions use Linux file leases with SIGURG as the break signal.
 */
#include "compat/FolderAt.h"

#include "compat/FileApi.h"
#include "compat/FileObject.h"
#include "compat/FileStatus.h"
#include "compat/HandleTable.h"
#include "compat/LastError.h"
#include "compat/NewItemModes.h"
#include "compat/ShareLock.h"
#include "compat/UserGroup.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace compat::at
{
namespace
{
// Takes an errno value, not a system call's return, and hands it back unchanged so that callers
// can write `return failed(x)`.
int failed(int error)
{
    setLastErrorFromErrno(error);
    return error;
}

// Takes a system call's 0 or -1. On -1 it reads `errno`, so it must run right after that call,
// before anything else can overwrite `errno`.
int result(int returned)
{
    if (returned == 0)
    {
        SetLastError(ERROR_SUCCESS);
        return 0;
    }
    return failed(errno);
}

// One entry name: never empty, never "." or "..", never with a "/" that would walk elsewhere.
bool isEntryName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::uint64_t asNumber(const FILETIME& time)
{
    // Joins the two 32-bit halves; for example, high 1 and low 2 give 0x100000002.
    return (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

int readIdentity(int folder, const char* name, int flags, Identity& identity)
{
    struct statx status;
    // AT_NO_AUTOMOUNT keeps this lookup from mounting anything at an automount point. Only the
    // inode is asked for, since the device numbers are always filled.
    if (::statx(folder, name, flags | AT_NO_AUTOMOUNT, STATX_INO, &status) != 0)
        return failed(errno);
    // Major in the high 32 bits, minor in the low ones, packed the same way as in `describe`, so
    // that identities from both places compare equal.
    identity.device = (std::uint64_t(status.stx_dev_major) << 32) | status.stx_dev_minor;
    identity.inode = status.stx_ino;
    return result(0);
}

void describe(const struct statx& status, std::uint32_t reuseTag, DWORD stored, ItemStatus& item)
{
    item.fileIndex = fileIndex(status, reuseTag);
    item.size = reportedSize(status);
    item.lastWriteTime = asNumber(toFileTime(status.stx_mtime));
    item.changeTime = asNumber(toFileTime(status.stx_ctime));
    item.attributes = attributesOf(status, stored, false, &item.reparseTag);
    item.isDirectory = S_ISDIR(status.stx_mode);
    item.identity.device = (std::uint64_t(status.stx_dev_major) << 32) | status.stx_dev_minor;
    item.identity.inode = status.stx_ino;
    item.links = status.stx_nlink;
    item.isOwn = status.stx_uid == ::geteuid();
    // 07777 keeps the permission, set-id and sticky bits and drops the file-type bits.
    item.permissions = status.stx_mode & 07777;
}
} // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    // `release` empties `other` before `reset` closes this object's old descriptor, so only one
    // owner remains.
    if (this != &other)
        reset(other.release());
    return *this;
}

int Descriptor::release()
{
    const int fd = mFd;
    mFd = -1;
    return fd;
}

void Descriptor::reset(int fd)
{
    // -1 means no descriptor, so there is nothing to close.
    if (mFd != -1)
        ::close(mFd);
    mFd = fd;
}

int openFolder(const std::string& path, Descriptor& folder)
{
    // O_DIRECTORY makes anything but a folder fail with ENOTDIR.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1)
    {
        setLastErrorFromErrno(errno, path.c_str());
        return errno;
    }
    // The caller's previous descriptor is closed only once the new one is open.
    folder.reset(fd);
    return result(0);
}

int openFolderAt(int folder, const std::string& name, Descriptor& opened)
{
    if (!isEntryName(name))
        return failed(EINVAL);
    // O_NOFOLLOW makes a symbolic link at `name` fail with ELOOP instead of being entered.
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1)
        return failed(errno);
    opened.reset(fd);
    return result(0);
}

int statusOf(int item, const std::string& path, ItemStatus& described)
{
    struct statx status;
    // `statDescriptor` returns its error instead of leaving it in `errno`.
    if (const int error = statDescriptor(item, status); error != 0)
        return failed(error);
    const DWORD stored = readStoredAttributes(item, path, false, status);
    // An empty name with AT_EMPTY_PATH names the open item itself.
    describe(status, reuseTag(item, "", AT_EMPTY_PATH, status), stored, described);
    return result(0);
}

int statusAt(int folder, const std::string& folderPath, const std::string& name, ItemStatus& item)
{
    if (!isEntryName(name))
        return failed(EINVAL);
    struct statx status;
    if (const int error = compat::statAt(folder, name.c_str(), status); error != 0)
        return failed(error);
    const DWORD stored = readStoredAttributesAt(folder, folderPath, name.c_str(), status);
    describe(status, reuseTag(folder, name.c_str(), 0, status), stored, item);
    return result(0);
}

int identityOf(int fd, Identity& identity)
{
    return readIdentity(fd, "", AT_EMPTY_PATH, identity);
}

int identityOfPath(const std::string& path, Identity& identity)
{
    return readIdentity(AT_FDCWD, path.c_str(), 0, identity);
}

int identityAt(int folder, const std::string& name, Identity& identity)
{
    if (!isEntryName(name))
        return failed(EINVAL);
    // With AT_SYMLINK_NOFOLLOW a link reports its own inode, not its target's.
    return readIdentity(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, identity);
}

int entriesOf(int folder, std::vector<std::string>& names)
{
    // A listing of its own, so that the caller's descriptor keeps its position and stays open.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1)
        return failed(errno);
    // On success the listing owns `fd` and `closedir` closes it. On failure it is still ours to
    // close.
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr)
    {
        // Saved first, because `close` may overwrite `errno`.
        const int error = errno;
        ::close(fd);
        return failed(error);
    }
    // Cleared only once the listing is open, so a failed call leaves the caller's vector
    // untouched.
    names.clear();
    // `readdir` returns null both at the end and on error; only a nonzero `errno` afterwards tells
    // the error apart.
    errno = 0;
    while (const struct dirent* entry = ::readdir(listing))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    const int error = errno;
    ::closedir(listing);
    return error == 0 ? result(0) : failed(error);
}

int createFolderAt(int folder, const std::string& name)
{
    if (!isEntryName(name))
        return failed(EINVAL);
    return result(::mkdirat(folder, name.c_str(), newFolderMode));
}

int createFileAt(int folder, const std::string& name, const std::string& path, bool hidden, HANDLE& file)
{
    if (!isEntryName(name))
        return failed(EINVAL);
    // O_EXCL with O_CREAT fails with EEXIST when any entry already has the name, a dangling link
    // included.
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            readOnlyForOthersFileMode);
    if (fd == -1)
    {
        const int error = errno;
        setLastErrorFromErrno(error, nullptr, ErrnoUse::CreateNewFile);
        return error;
    }
    auto object = std::make_shared<FileObject>();
    object->fd = fd;
    object->mayWrite = true;
    object->path = path;
    // If the hidden attribute cannot be stored, the entry just created is removed so that the name
    // is free again.
    if (hidden)
    {
        struct statx status;
        int error = statDescriptor(fd, status);
        if (error == 0)
            error = writeStoredAttributesOf(fd, status, FILE_ATTRIBUTE_HIDDEN);
        if (error != 0)
        {
            ::unlinkat(folder, name.c_str(), 0);
            return failed(error);
        }
    }
    file = insertHandle(std::move(object));
    return result(0);
}

int openFileAt(int folder, const std::string& name, const std::string& path, DWORD shareMode, HANDLE& file)
{
    if (!isEntryName(name))
        return failed(EINVAL);
    int fd;
    do
        fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd == -1 && errno == EINTR);
    if (fd == -1)
        return failed(errno);
    // Closes the descriptor on every early return until ownership passes to the FileObject.
    Descriptor owned(fd);
    struct statx status;
    if (const int error = statDescriptor(fd, status); error != 0)
        return failed(error);
    // Only plain files: a named pipe or a device is nothing to read content from.
    if (!S_ISREG(status.stx_mode))
        return failed(S_ISDIR(status.stx_mode) ? EISDIR : EINVAL);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On a conflict, `owned` closes the descriptor and the caller gets EBUSY with
    // ERROR_SHARING_VIOLATION.
    if (!share::acquire(fd, share::Read, shareMode))
    {
        SetLastError(ERROR_SHARING_VIOLATION);
        return EBUSY;
    }
    auto object = std::make_shared<FileObject>();
    object->fd = owned.release();
    object->mayRead = true;
    object->path = path;
    file = insertHandle(std::move(object));
    return result(0);
}

int setHidden(HANDLE file, bool hidden)
{
    const auto object = findHandle<FileObject>(file);
    if (!object)
        return EBADF;
    struct statx status;
    int error = statDescriptor(object->fd, status);
    if (error == 0)
        error = writeStoredAttributesOf(object->fd, status, hidden ? FILE_ATTRIBUTE_HIDDEN : 0);
    return error == 0 ? result(0) : failed(error);
}

int takePermissions(HANDLE file, std::uint32_t permissions)
{
    const auto object = findHandle<FileObject>(file);
    if (!object)
        return EBADF;
    // 0755 drops set-id, sticky and every write bit except the owner's. For example, 0664 becomes
    // 0644, and group write comes back only for the user's own group.
    mode_t mode = static_cast<mode_t>(permissions) & 0755;
    // Asked only when it matters: telling whether a group has other members reads the user database.
    if (struct stat status;
        (permissions & S_IWGRP) != 0 && ::fstat(object->fd, &status) == 0 && isUsersOwnGroup(status.st_gid))
        mode |= S_IWGRP;
    return result(::fchmod(object->fd, mode));
}

int hideAt(int folder, const std::string& folderPath, const std::string& name)
{
    if (!isEntryName(name))
        return failed(EINVAL);
    struct statx status;
    int error = compat::statAt(folder, name.c_str(), status);
    if (error == 0)
    {
        const DWORD stored = readStoredAttributesAt(folder, folderPath, name.c_str(), status);
        // `folderPath` ends with "/", so "/a/b/" and "x" give "/a/b/x". OR-ing keeps the
        // attributes already stored.
        error = writeStoredAttributes(folderPath + name, false, status, stored | FILE_ATTRIBUTE_HIDDEN);
    }
    return error == 0 ? result(0) : failed(error);
}

int renameAt(int fromFolder, const std::string& from, int toFolder, const std::string& to)
{
    if (!isEntryName(from) || !isEntryName(to))
        return failed(EINVAL);
    // `renameNoReplace` leaves the last error alone, so `failed` sets it here.
    const int error = renameNoReplace(fromFolder, from.c_str(), toFolder, to.c_str());
    return error == 0 ? result(0) : failed(error);
}

int leaseFileAt(int folder, const std::string& name, Descriptor& lease)
{
    if (!isEntryName(name))
        return failed(EINVAL);
    // Without O_NONBLOCK, a lease of another program would hold the open up until that program lets go.
    Descriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file)
        return failed(errno);
    // An open by another program while the lease is held is announced by a signal, SIGIO unless told otherwise,
    // which would end the process; SIGURG is ignored unless a handler is set.
    if (::fcntl(file.get(), F_SETSIG, SIGURG) != 0 || ::fcntl(file.get(), F_SETLEASE, F_WRLCK) != 0)
        return failed(errno);
    // Any lease the caller held before is closed by the move assignment.
    lease = std::move(file);
    return result(0);
}

int probeWriteLease(HANDLE file)
{
    const auto object = findHandle<FileObject>(file);
    if (!object || object->fd == -1)
        return failed(EBADF);
    // While it is held, an open by another program announces itself with a signal (see leaseFileAt).
    if (::fcntl(object->fd, F_SETSIG, SIGURG) != 0 || ::fcntl(object->fd, F_SETLEASE, F_WRLCK) != 0)
        return failed(errno);
    ::fcntl(object->fd, F_SETLEASE, F_UNLCK);
    return result(0);
}

bool isLeaseUnbroken(int lease)
{
    // A lease being broken reads as what it is to become.
    return ::fcntl(lease, F_GETLEASE) == F_WRLCK;
}

int exchangeAt(int folder, const std::string& first, const std::string& second, const std::string& aside)
{
    if (!isEntryName(first) || !isEntryName(second) || !isEntryName(aside))
        return failed(EINVAL);
    const int error = exchangeNames(folder, first.c_str(), second.c_str(), aside.c_str());
    return error == 0 ? result(0) : failed(error);
}

int removeFileAt(int folder, const std::string& name)
{
    if (!isEntryName(name))
        return failed(EINVAL);
    // With flags 0 only a non-folder entry is removed, and a link is removed itself, not its
    // target.
    return result(::unlinkat(folder, name.c_str(), 0));
}

int setPermissionsAt(int folder, const std::string& name, std::uint32_t permissions)
{
    if (!isEntryName(name))
        return failed(EINVAL);
    // Unlike `takePermissions`, the bits are applied as given.
    return result(::fchmodat(folder, name.c_str(), static_cast<mode_t>(permissions), AT_SYMLINK_NOFOLLOW));
}

int removeFolderAt(int folder, const std::string& name)
{
    if (!isEntryName(name))
        return failed(EINVAL);
    // AT_REMOVEDIR removes only a folder, and only an empty one.
    return result(::unlinkat(folder, name.c_str(), AT_REMOVEDIR));
}

int syncFolder(int folder)
{
    // An fsync of the folder's own descriptor makes its entry changes durable.
    return result(::fsync(folder));
}

int checkWritable(int folder)
{
    // Adding and removing entries needs both write and search permission. AT_EACCESS checks with
    // the effective ids.
    return result(::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS));
}
} // namespace compat::at
