// Renames that never replace what stands at the target, and swaps of two names, on every file system. Most FUSE
// file systems (NTFS through ntfs-3g, FAT) refuse the flags of renameat2; where a disk refuses one, that is
// remembered for the disk (by device number, which a new mount renews) and the disk is served by plain steps
// that keep the same promises: nothing that appeared at the target is overwritten, and an item set aside is
// never without a name.

#include "compat/FolderAt.h"
#include "compat/LastError.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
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

// Makes a new empty item of the mover's own at `to`, exclusively: a folder for a folder, a file otherwise. Fails
// with EEXIST when anything stands there.
int claim(int toFolder, const char* to, bool isDirectory, struct stat& claimed)
{
    if (isDirectory)
    {
        if (::mkdirat(toFolder, to, 0700) != 0)
            return errno;
    }
    else
    {
        const int fd = ::openat(toFolder, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd == -1)
            return errno;
        ::close(fd);
    }
    return statusOfEntry(toFolder, to, claimed);
}

// Removes the claim at `to` when it is still the one made.
void dropClaim(int toFolder, const char* to, const struct stat& claimed)
{
    struct stat now;
    if (statusOfEntry(toFolder, to, now) == 0 && isSameItem(now, claimed))
        ::unlinkat(toFolder, to, S_ISDIR(claimed.st_mode) ? AT_REMOVEDIR : 0);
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
        if (error == ENOSYS || error == EOPNOTSUPP)
            noteRefused(item.st_dev, &Refusals::links);
        else if (error != EPERM) // also a file the user may not link (protected hard links): this item only
            return error;
    }
    // No second name can be had (a folder, a disk without hard links): the target name is claimed with a new
    // empty item of our own, exclusively, and the rename replaces only that claim. A folder can replace only an
    // empty folder, so for folders nothing can be lost; for a file, a program that removes the claim and puts
    // its own file at the name between the check and the rename below would have that file replaced.
    struct stat claimed;
    if (const int error = claim(toFolder, to, isDirectory, claimed); error != 0)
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
        if (error == ENOSYS || error == EOPNOTSUPP)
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

bool refusesRenameFlags(int folder)
{
    struct stat status;
    if (!gAnyRefusal || ::fstat(folder, &status) != 0)
        return false;
    const std::lock_guard lock(gRefusalsMutex);
    const auto found = gRefusals.find(status.st_dev);
    return found != gRefusals.end() && (found->second.noReplace || found->second.exchange);
}
void forgetRenameRefusals()
{
    const std::lock_guard lock(gRefusalsMutex);
    gRefusals.clear();
    gAnyRefusal = false;
}
} // namespace compat::at
