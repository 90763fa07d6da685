// Renames that never replace what stands at the target, and swaps of two names, on every file system. Most FUSE
// file systems (NTFS through ntfs-3g, FAT) refuse the flags of renameat2; where a disk refuses one, that is
// remembered for the disk (by device number, which a new mount renews) and the disk is served by plain steps
// that keep the same promises: nothing that appeared at the target is overwritten, and an item set aside is
// never without a name.

#include "compat/FolderAt.h"
#include "compat/LastError.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <string_view>
#include <unordered_map>

namespace compat::at
{
namespace
{
struct Refusals
{
    bool noReplace = false;
    bool exchange = false;
    bool links = false;
    // Whether a folder renamed keeps what it holds, once asked (FAT through fusefat loses it).
    std::optional<bool> keepsFolderContent;
};

std::mutex gRefusalsMutex;
std::unordered_map<dev_t, Refusals> gRefusals;
// Until a disk refuses anything, no call pays for finding out which disk an item is on.
std::atomic<bool> gAnyRefusal{false};

bool isRefused(dev_t device, bool Refusals::*what)
{
    const std::lock_guard lock(gRefusalsMutex);
    const auto found = gRefusals.find(device);
    return found != gRefusals.end() && found->second.*what;
}

void noteRefused(dev_t device, bool Refusals::*what)
{
    const std::lock_guard lock(gRefusalsMutex);
    gRefusals[device].*what = true;
    gAnyRefusal = true;
}

// What a file system answers for a flag of renameat2 that it does not implement.
bool isFlagRefusal(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

int statusOfEntry(int folder, const char* entry, struct stat& status)
{
    return ::fstatat(folder, entry, &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

bool isSameItem(const struct stat& first, const struct stat& second)
{
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Whether the disk of the entry is known to refuse `what`; only asked once some disk refused something.
bool knownRefused(int folder, const char* entry, bool Refusals::*what)
{
    struct stat item;
    return gAnyRefusal && statusOfEntry(folder, entry, item) == 0 && isRefused(item.st_dev, what);
}

// Makes a new empty file of the mover's own at `to`, exclusively: EEXIST when anything stands there.
int claim(int toFolder, const char* to, struct stat& claimed)
{
    const int fd = ::openat(toFolder, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd == -1)
        return errno;
    ::close(fd);
    return statusOfEntry(toFolder, to, claimed);
}

// Removes the claim at `to` when it is still the one made.
void dropClaim(int toFolder, const char* to, const struct stat& claimed)
{
    struct stat now;
    if (statusOfEntry(toFolder, to, now) == 0 && isSameItem(now, claimed))
        ::unlinkat(toFolder, to, 0);
}

// Whether linkat's failure says the disk has no hard links: EPERM says so too for a file of our own, which
// protected hard links never refuse.
bool refusesLinks(int error, const struct stat& item)
{
    return error == ENOSYS || error == EOPNOTSUPP || (error == EPERM && item.st_uid == ::geteuid());
}

bool isEmptyFolder(int folder, const char* entry)
{
    const int fd = ::openat(folder, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1)
        return false;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr)
    {
        ::close(fd);
        return false;
    }
    bool empty = true;
    while (const struct dirent* child = ::readdir(listing))
        if (std::string_view(child->d_name) != "." && std::string_view(child->d_name) != "..")
            empty = false;
    ::closedir(listing);
    return empty;
}

// Whether renaming a folder keeps what it holds on the disk of the folder `from`, asked once a disk with a folder
// and a file of our own beside it (the engine makes its changes while its scanner is stopped). A disk that fails
// the question for another reason is asked again later.
bool keepsFolderContent(int fromFolder, const char* from, dev_t device)
{
    {
        const std::lock_guard lock(gRefusalsMutex);
        if (const auto known = gRefusals[device].keepsFolderContent)
            return *known;
    }
    // Asked beside the folder: with a path, in the folder that holds it.
    std::string_view path(from);
    const auto slash = path.rfind('/');
    const std::string parent(fromFolder == AT_FDCWD && slash != std::string_view::npos ? path.substr(0, slash + 1)
                                                                                       : ".");
    const int opened = ::openat(fromFolder, parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened == -1)
        return true;
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{opened};
    const int folder = opened;
    const std::string probe = ".wayfold-rename-probe-" + std::to_string(::getpid());
    const std::string renamed = probe + ".renamed";
    if (::mkdirat(folder, probe.c_str(), 0700) != 0)
        return true;
    const int file = ::openat(folder, (probe + "/file").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file != -1)
        ::close(file);
    const bool moved = file != -1 && ::renameat(folder, probe.c_str(), folder, renamed.c_str()) == 0;
    // Listed, not looked up: the kernel's cache of names would still find the file.
    const bool keeps = !moved || !isEmptyFolder(folder, renamed.c_str());
    const std::string& left = moved ? renamed : probe;
    ::unlinkat(folder, (left + "/file").c_str(), 0);
    ::unlinkat(folder, left.c_str(), AT_REMOVEDIR);
    if (moved)
    {
        const std::lock_guard lock(gRefusalsMutex);
        gRefusals[device].keepsFolderContent = keeps;
    }
    return keeps;
}

// The rename without replacing, in plain steps.
int renameInSteps(int fromFolder, const char* from, int toFolder, const char* to)
{
    struct stat item;
    if (const int error = statusOfEntry(fromFolder, from, item); error != 0)
        return error;
    const bool isDirectory = S_ISDIR(item.st_mode);
    if (!isDirectory && !isRefused(item.st_dev, &Refusals::links))
    {
        // A second name made with link() never replaces anything: the target is taken in one step, and the
        // source name goes after it, unless another item took that name meanwhile. What remains is a program
        // that saves over the source name between that check and the unlink: one system call's time.
        if (::linkat(fromFolder, from, toFolder, to, 0) == 0)
        {
            struct stat now;
            if (statusOfEntry(fromFolder, from, now) == 0 && isSameItem(now, item))
                ::unlinkat(fromFolder, from, 0);
            return 0;
        }
        const int error = errno;
        if (error == EEXIST)
            return error;
        if (refusesLinks(error, item))
            noteRefused(item.st_dev, &Refusals::links);
        else if (error != EPERM) // a file the user may not link (protected hard links): this item only
            return error;
    }
    if (isDirectory)
    {
        // A folder replaces only an empty folder (and FAT through FUSE refuses even that): checked and then
        // moved, it can replace nothing but an empty folder made in between, which holds nothing to lose.
        struct stat there;
        if (const int error = statusOfEntry(toFolder, to, there); error != ENOENT)
            return error == 0 ? EEXIST : error;
        // Where the disk's own rename would lose what the folder holds, it is not renamed.
        if (!isEmptyFolder(fromFolder, from) && !keepsFolderContent(fromFolder, from, item.st_dev))
            return EXDEV;
        return ::renameat(fromFolder, from, toFolder, to) == 0 ? 0 : errno;
    }
    // A file where no second name can be had: the target name is claimed with a new empty file of our own,
    // exclusively, and the rename replaces only that claim. What remains is a program that removes the claim
    // and puts its own file at the name between the check and the rename below: one system call's time.
    struct stat claimed;
    if (const int error = claim(toFolder, to, claimed); error != 0)
        return error;
    struct stat now;
    if (statusOfEntry(toFolder, to, now) != 0 || !isSameItem(now, claimed))
        return EEXIST;
    if (::renameat(fromFolder, from, toFolder, to) == 0)
        return 0;
    const int error = errno;
    dropClaim(toFolder, to, claimed);
    return error;
}

// The swap in plain steps: the item at `second` is set aside under `aside` first, then `first` takes its name,
// then the item set aside takes the name of `first`. Where hard links work, `second` keeps a name all along;
// elsewhere an interruption between the first two steps leaves `second` without an item, but each item keeps a
// name: both stay on disk, never neither.
int exchangeInSteps(int folder, const char* first, const char* second, const char* aside)
{
    struct stat former;
    if (const int error = statusOfEntry(folder, second, former); error != 0)
        return error;
    if (!S_ISDIR(former.st_mode) && !isRefused(former.st_dev, &Refusals::links))
    {
        if (::linkat(folder, second, folder, aside, 0) == 0)
        {
            // Only over the item set aside: one saved at `second` meanwhile stays, and the swap is not made.
            // What remains is a save over `second` between this check and the rename: one system call's time.
            struct stat now;
            if (statusOfEntry(folder, second, now) != 0 || !isSameItem(now, former))
            {
                ::unlinkat(folder, aside, 0);
                return EBUSY;
            }
            if (::renameat(folder, first, folder, second) != 0)
            {
                const int error = errno;
                ::unlinkat(folder, aside, 0);
                return error;
            }
            return ::renameat(folder, aside, folder, first) == 0 ? 0 : errno;
        }
        const int error = errno;
        if (refusesLinks(error, former))
            noteRefused(former.st_dev, &Refusals::links);
        else if (error != EPERM)
            return error;
    }
    if (const int error = renameInSteps(folder, second, folder, aside); error != 0)
        return error;
    if (const int error = renameInSteps(folder, first, folder, second); error != 0)
    {
        // Whatever took the name meanwhile stays; the item set aside goes back when its name is free.
        renameInSteps(folder, aside, folder, second);
        return error;
    }
    return ::renameat(folder, aside, folder, first) == 0 ? 0 : errno;
}
} // namespace

int renameNoReplace(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (!knownRefused(fromFolder, from, &Refusals::noReplace))
    {
        if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0)
            return 0;
        const int error = errno;
        if (!isFlagRefusal(error))
            return error;
        struct stat item;
        if (statusOfEntry(fromFolder, from, item) != 0)
            return error;
        // A folder moved into itself is refused with EINVAL too: only a file's EINVAL speaks for the disk.
        if (error != EINVAL || !S_ISDIR(item.st_mode))
            noteRefused(item.st_dev, &Refusals::noReplace);
    }
    return renameInSteps(fromFolder, from, toFolder, to);
}

int exchangeNames(int folder, const char* first, const char* second, const char* aside)
{
    if (!knownRefused(folder, second, &Refusals::exchange))
    {
        if (::renameat2(folder, first, folder, second, RENAME_EXCHANGE) == 0)
            return 0;
        const int error = errno;
        if (!isFlagRefusal(error))
            return error;
        struct stat item;
        if (statusOfEntry(folder, second, item) != 0)
            return error;
        noteRefused(item.st_dev, &Refusals::exchange);
    }
    return exchangeInSteps(folder, first, second, aside);
}

void forgetRenameRefusals()
{
    const std::lock_guard lock(gRefusalsMutex);
    gRefusals.clear();
    gAnyRefusal = false;
}
} // namespace compat::at
