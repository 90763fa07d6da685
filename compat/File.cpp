// Files and folders opened by CreateFileW, and the calls on their handles.

#include "compat/FileApi.h"
#include "compat/FileNameText.h"
#include "compat/FileObject.h"
#include "compat/FileStatus.h"
#include "compat/HandleTable.h"
#include "compat/LastError.h"
#include "compat/PrivateFiles.h"
#include "compat/NewItemModes.h"
#include "compat/ShareLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using compat::FileObject;

BOOL fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

BOOL failWithErrno(int error)
{
    compat::setLastErrorFromErrno(error);
    return FALSE;
}

// Maps the requested access onto the rights the sharing check uses, with GENERIC_ALL granting all
// three. For example, GENERIC_READ | DELETE gives Read | Delete and no Write. Bits outside these
// masks, such as FILE_READ_ATTRIBUTES alone, give no rights, and CreateFileW then opens the item
// for attributes only.
unsigned rightsOf(DWORD access)
{
    unsigned rights = 0;
    if ((access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0)
        rights |= compat::share::Read;
    if ((access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0)
        rights |= compat::share::Write;
    if ((access & (DELETE | GENERIC_ALL)) != 0)
        rights |= compat::share::Delete;
    return rights;
}

HANDLE failOpen(DWORD code)
{
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

// The path and the use travel with errno so that the translation into a Windows code can depend on
// them, as a CREATE_NEW open does for EEXIST.
HANDLE failOpenWithErrno(int error, const std::string& path, compat::ErrnoUse use = compat::ErrnoUse::Default)
{
    compat::setLastErrorFromErrno(error, path.c_str(), use);
    return INVALID_HANDLE_VALUE;
}

// Opens no descriptor: the handle keeps the status taken now, and the reuse tag is computed
// following links. Calls that later find fd == -1 report this snapshot, not the item's current
// state. A directory needs FILE_FLAG_BACKUP_SEMANTICS here just as with a real open.
HANDLE openForAttributesOnly(std::string path, DWORD flags)
{
    auto file = std::make_shared<FileObject>();
    if (const int error = compat::statPath(path, true, file->status); error != 0)
        return failOpenWithErrno(error, path);
    file->isDirectory = S_ISDIR(file->status.stx_mode);
    if (file->isDirectory && (flags & FILE_FLAG_BACKUP_SEMANTICS) == 0)
        return failOpen(ERROR_ACCESS_DENIED);
    file->reuseTag = compat::reuseTag(AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW, file->status);
    file->path = std::move(path);
    return compat::insertHandle(std::move(file));
}

// Retries on EINTR and clears O_NONBLOCK after a successful open, so later reads and writes block
// as usual. On failure it returns -1 and leaves errno from the last open, which the callers test
// right away.
int openDescriptor(const std::string& path, int flags, mode_t mode)
{
    // Non-blocking only while opening, so that a named pipe without a writer cannot hang the caller.
    int fd;
    do
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    while (fd == -1 && errno == EINTR);
    if (fd != -1)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
} // namespace

// Checks the name and the disposition, and maps the access to share rights. It then opens or
// creates the descriptor and checks sharing, and only after that truncates and writes the stored
// attributes. The last error on success is ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS
// found an existing file, else ERROR_SUCCESS. The template handle is ignored.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE)
{
    // Private files are recognised only by pointer identity with ownerOnlyAccess(); any other
    // security attributes are treated as none.
    const bool ownerOnly = security != nullptr && security == compat::ownerOnlyAccess();
    std::string path;
    if (!compat::toSystemPath(fileName, path))
        return INVALID_HANDLE_VALUE;
    // The dispositions CREATE_NEW through TRUNCATE_EXISTING are the consecutive values 1 to 5, so
    // one range test rejects all others.
    if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING)
        return failOpen(ERROR_INVALID_PARAMETER);
    const unsigned rights = rightsOf(desiredAccess);
    const bool mayRead = (rights & compat::share::Read) != 0;
    const bool mayWrite = (rights & compat::share::Write) != 0;
    // A request with no rights gets an attributes-only handle only with OPEN_EXISTING. With any
    // other disposition it still opens, read-only.
    if (!mayRead && !mayWrite && creationDisposition == OPEN_EXISTING)
        return openForAttributesOnly(std::move(path), flagsAndAttributes);
    if (creationDisposition == TRUNCATE_EXISTING && !mayWrite)
        return failOpen(ERROR_INVALID_PARAMETER);

    // Opened without O_TRUNC: an existing file is truncated only after the sharing check, so that a
    // refused open leaves another process's file as it was.
    // A private file is never opened through a link, and is made without the umask's say.
    const int access = (mayWrite ? O_RDWR : O_RDONLY) | (ownerOnly ? O_NOFOLLOW : 0);
    const mode_t newMode = ownerOnly ? 0600 : compat::readOnlyForOthersFileMode;
    const bool mayCreate = creationDisposition == CREATE_NEW || creationDisposition == CREATE_ALWAYS ||
                           creationDisposition == OPEN_ALWAYS;
    bool created = false;
    int fd = -1;
    // Up to 100 rounds of create-then-open. O_EXCL tells whether this call made the file, and on
    // EEXIST the existing file is opened. If that file vanishes first (ENOENT), the round starts
    // over. Example: OPEN_ALWAYS on a file deleted between the two opens goes round once more and
    // creates it.
    for (int attempt = 0; fd == -1 && attempt < 100; ++attempt)
    {
        if (mayCreate)
        {
            fd = openDescriptor(path, access | O_CREAT | O_EXCL, newMode);
            if (fd != -1)
            {
                created = true;
                break;
            }
            // CREATE_NEW ends on EEXIST, and that errno is reported as a CreateNewFile use.
            if (errno != EEXIST || creationDisposition == CREATE_NEW)
                break;
        }
        fd = openDescriptor(path, access, 0);
        // Write access always opens O_RDWR, so a file the user may write but not read fails with
        // EACCES. When reading was not asked for, the file is opened write-only instead, keeping
        // O_NOFOLLOW for private files.
        if (fd == -1 && errno == EACCES && mayWrite && !mayRead)
        {
            // A write-only file: no sharing marks then.
            fd = openDescriptor(path, O_WRONLY | (access & O_NOFOLLOW), 0);
        }
        // A directory opened for writing fails with EISDIR. With backup semantics it is reopened
        // read-only as a directory; a read-only open of a directory succeeds at once.
        if (fd == -1 && errno == EISDIR && (flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) != 0)
            fd = openDescriptor(path, O_RDONLY | O_DIRECTORY, 0);
        if (fd != -1 || errno != ENOENT || !mayCreate)
            break; // else the file went away in between: try to create it again
    }
    if (fd == -1)
    {
        const int error = errno;
        return failOpenWithErrno(error, path,
                                 creationDisposition == CREATE_NEW ? compat::ErrnoUse::CreateNewFile
                                                                   : compat::ErrnoUse::Default);
    }

    auto file = std::make_shared<FileObject>();
    file->fd = fd;
    file->path = path;
    struct statx status;
    if (const int error = compat::statDescriptor(fd, status); error != 0)
        return failOpenWithErrno(error, path);
    if (ownerOnly)
        if (const DWORD code = compat::detail::makeDescriptorPrivate(fd); code != 0)
            return failOpen(code);
    file->isDirectory = S_ISDIR(status.stx_mode);
    // Directories get neither mayRead nor mayWrite and no share lock. ReadFile and WriteFile
    // refuse them by isDirectory anyway.
    if (file->isDirectory)
    {
        if ((flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) == 0)
            return failOpen(ERROR_ACCESS_DENIED);
    }
    else
    {
        file->mayRead = mayRead;
        file->mayWrite = mayWrite;
        // Only regular files take part in sharing, so pipes and devices are never refused here.
        if (S_ISREG(status.stx_mode) && !compat::share::acquire(fd, rights, shareMode))
            return failOpen(ERROR_SHARING_VIOLATION);
    }

    // CREATE_ALWAYS gives an existing file the attributes of a new one; TRUNCATE_EXISTING keeps them.
    const bool overwritten = !created && creationDisposition == CREATE_ALWAYS;
    // A file this call created is already empty, so only an existing file opened by CREATE_ALWAYS
    // or TRUNCATE_EXISTING is truncated.
    const bool truncated = overwritten || (!created && creationDisposition == TRUNCATE_EXISTING);
    const DWORD stored = flagsAndAttributes & compat::storedAttributeMask;
    // Old attributes are read only when overwriting; otherwise storedBefore is 0. Example:
    // creating with FILE_ATTRIBUTE_HIDDEN gives stored != 0, so the attributes are written, while
    // TRUNCATE_EXISTING and the OPEN dispositions never write them.
    const DWORD storedBefore = overwritten ? compat::readStoredAttributes(fd, path, true, status) : 0;
    // As on Windows, replacing a hidden or system file must say so: nothing un-hides it by accident.
    constexpr DWORD protectedBits = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    // Example: CREATE_ALWAYS on an existing hidden file without FILE_ATTRIBUTE_HIDDEN in the
    // request leaves HIDDEN & ~stored nonzero. The call is then refused before any truncation, so
    // the file keeps its contents.
    if (overwritten && (storedBefore & protectedBits & ~stored) != 0)
        return failOpen(ERROR_ACCESS_DENIED);
    if (truncated && S_ISREG(status.stx_mode) && ::ftruncate(fd, 0) != 0)
        return failOpenWithErrno(errno, path);
    if ((created || overwritten) && stored != storedBefore)
    {
        if (const int error = compat::writeStoredAttributes(path, true, status, stored); error != 0)
            return failOpenWithErrno(error, path);
    }
    // Made read-only last: a read-only file refuses a change of its extended attributes.
    if (created && (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        ::fchmod(fd, status.stx_mode & 07555) != 0)
        return failOpenWithErrno(errno, path);
    const HANDLE handle = compat::insertHandle(std::move(file));
    // Only CREATE_ALWAYS and OPEN_ALWAYS report an existing file. The last error is set on success
    // too, so callers can always read it.
    const bool existed = !created && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// Synchronous only: an OVERLAPPED is refused. One read() is made, so the count may be short, and
// at end of file it is 0 with TRUE. An unresolved handle gives FALSE with no error set here.
BOOL ReadFile(HANDLE handle, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped)
{
    // Zeroed first so that every failure reports 0 bytes.
    if (bytesRead != nullptr)
        *bytesRead = 0;
    const auto file = compat::findHandle<FileObject>(handle);
    if (!file)
        return FALSE;
    if (overlapped != nullptr || (buffer == nullptr && bytesToRead != 0))
        return fail(ERROR_INVALID_PARAMETER);
    if (file->isDirectory)
        return fail(ERROR_INVALID_FUNCTION);
    if (!file->mayRead)
        return fail(ERROR_ACCESS_DENIED);
    ssize_t count;
    do
        count = ::read(file->fd, buffer, bytesToRead);
    while (count == -1 && errno == EINTR);
    if (count == -1)
        return failWithErrno(errno);
    if (bytesRead != nullptr)
        *bytesRead = static_cast<DWORD>(count);
    return TRUE;
}

// Loops until every byte is written, so a short write() is continued. On failure *bytesWritten
// still tells how much got through.
BOOL WriteFile(HANDLE handle, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               OVERLAPPED* overlapped)
{
    if (bytesWritten != nullptr)
        *bytesWritten = 0;
    const auto file = compat::findHandle<FileObject>(handle);
    if (!file)
        return FALSE;
    if (overlapped != nullptr || (buffer == nullptr && bytesToWrite != 0))
        return fail(ERROR_INVALID_PARAMETER);
    if (file->isDirectory)
        return fail(ERROR_INVALID_FUNCTION);
    if (!file->mayWrite)
        return fail(ERROR_ACCESS_DENIED);
    const auto* at = static_cast<const char*>(buffer);
    DWORD done = 0;
    while (done < bytesToWrite)
    {
        const ssize_t count = ::write(file->fd, at + done, bytesToWrite - done);
        if (count == -1 && errno == EINTR)
            continue;
        if (count <= 0)
        {
            if (bytesWritten != nullptr)
                *bytesWritten = done;
            // A write() of 0 bytes for a nonzero request would loop forever, so it is reported as
            // a full disk.
            return failWithErrno(count == 0 ? ENOSPC : errno);
        }
        done += static_cast<DWORD>(count);
    }
    if (bytesWritten != nullptr)
        *bytesWritten = done;
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod)
{
    const auto file = compat::findHandle<FileObject>(handle);
    if (!file)
        return FALSE;
    // Indexed by FILE_BEGIN = 0, FILE_CURRENT = 1 and FILE_END = 2, which the bound check below
    // keeps in range.
    static constexpr int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (moveMethod > FILE_END)
        return fail(ERROR_INVALID_PARAMETER);
    // Attributes-only handles (fd == -1) and directories cannot seek.
    if (file->fd == -1 || file->isDirectory)
        return fail(ERROR_INVALID_FUNCTION);
    if (moveMethod == FILE_BEGIN && distance.QuadPart < 0)
        return fail(ERROR_NEGATIVE_SEEK);
    const off_t position = ::lseek(file->fd, distance.QuadPart, whence[moveMethod]);
    // lseek fails with EINVAL for a position before the start, for example FILE_CURRENT at 10
    // moved by -20, so that case reports ERROR_NEGATIVE_SEEK too.
    if (position == -1)
        return errno == EINVAL ? fail(ERROR_NEGATIVE_SEEK) : failWithErrno(errno);
    if (newPosition != nullptr)
        newPosition->QuadPart = position;
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle)
{
    const auto file = compat::findHandle<FileObject>(handle);
    if (!file)
        return FALSE;
    // A handle without write access is refused before fsync.
    if (!file->mayWrite)
        return fail(ERROR_ACCESS_DENIED);
    return ::fsync(file->fd) == 0 ? TRUE : failWithErrno(errno);
}

namespace
{
// The current status of an open file, or the one taken when a handle for attributes only was opened.
bool statusOf(const FileObject& file, struct statx& status)
{
    if (file.fd == -1)
    {
        status = file.status;
        return true;
    }
    if (const int error = compat::statDescriptor(file.fd, status); error != 0)
    {
        compat::setLastErrorFromErrno(error);
        return false;
    }
    return true;
}
} // namespace

BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size)
{
    const auto file = compat::findHandle<FileObject>(handle);
    if (!file)
        return FALSE;
    if (size == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    struct statx status;
    if (!statusOf(*file, status))
        return FALSE;
    size->QuadPart = static_cast<LONGLONG>(compat::reportedSize(status));
    return TRUE;
}

BOOL GetFileTime(HANDLE handle, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite)
{
    const auto file = compat::findHandle<FileObject>(handle);
    if (!file)
        return FALSE;
    struct statx status;
    if (!statusOf(*file, status))
        return FALSE;
    if (creation != nullptr)
        *creation = compat::creationTime(status);
    if (lastAccess != nullptr)
        *lastAccess = compat::toFileTime(status.stx_atime);
    if (lastWrite != nullptr)
        *lastWrite = compat::toFileTime(status.stx_mtime);
    return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* information)
{
    const auto file = compat::findHandle<FileObject>(handle);
    if (!file)
        return FALSE;
    if (information == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    struct statx status;
    if (!statusOf(*file, status))
        return FALSE;
    // An open descriptor gets its reuse tag afresh from the descriptor itself (AT_EMPTY_PATH); an
    // attributes-only handle uses the tag taken at open.
    const DWORD stored = compat::readStoredAttributes(file->fd, file->path, true, status);
    const std::uint32_t reuseTag =
        file->fd == -1 ? file->reuseTag : compat::reuseTag(file->fd, "", AT_EMPTY_PATH, status);
    const ULONGLONG index = compat::fileIndex(status, reuseTag);
    const ULONGLONG size = compat::reportedSize(status);
    information->dwFileAttributes = compat::attributesOf(status, stored, false, nullptr);
    information->ftCreationTime = compat::creationTime(status);
    information->ftLastAccessTime = compat::toFileTime(status.stx_atime);
    information->ftLastWriteTime = compat::toFileTime(status.stx_mtime);
    information->dwVolumeSerialNumber = compat::volumeSerialNumber(status);
    information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    information->nFileSizeLow = static_cast<DWORD>(size);
    information->nNumberOfLinks = status.stx_nlink;
    // The 64-bit index is split into halves; for example, 0x0000000500000007 gives a high part of
    // 5 and a low part of 7.
    information->nFileIndexHigh = static_cast<DWORD>(index >> 32);
    information->nFileIndexLow = static_cast<DWORD>(index);
    return TRUE;
}

BOOL CloseHandle(HANDLE handle)
{
    // The handle leaves the table first, so no later call can find it whichever way this ends. The
    // error from close() reaches the caller only when this call held the last reference.
    auto object = compat::removeHandle<compat::KernelObject>(handle);
    if (!object)
        return FALSE;
    if (object.use_count() > 1)
        return TRUE; // a call in progress on another thread holds it; its release closes it
    const int error = object->close();
    return error == 0 ? TRUE : failWithErrno(error);
}
