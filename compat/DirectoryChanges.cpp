/*
 * Keeps an inotify watch on each directory below a root that it could watch on the root's device,
 * and hands batches of change records to a caller that loops on waitForChanges. Two eventfds let
 * other threads end the wait: requestStop makes it return Stopped, and requestReadThrough makes it
 * drain the queue up to the bytes it held at the request, close out moves still lacking their
 * other half, and return ReadThrough. handleRecords decodes each read, keeps the last changed
 * path, pairs moved-from and moved-to halves by cookie into mMoves, lists new directories, and
 * adds or drops watches as directories appear, move or leave. The two maps, path by watch and
 * watch by path, are kept in step by forgetWatch and forgetTree. When no inotify instance or no
 * further watch can be had, mWatchLimitReached is set and open still returns true.
 */
#include "compat/DirectoryChanges.h"

#include "compat/LastError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace compat
{
namespace
{
// Opens and reads are left out on purpose: a scan of the tree would otherwise notify itself.
constexpr std::uint32_t watchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                        IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
// The subset that changes which names exist; any record carrying one sets mNamesChanged, while
// IN_MODIFY, IN_ATTRIB and IN_CLOSE_WRITE alone do not.
constexpr std::uint32_t namingEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// Used for every directory below the root: IN_DONT_FOLLOW keeps a link to a directory from being
// watched through, and IN_EXCL_UNLINK stops reports for files unlinked while still open.
constexpr std::uint32_t watchFlags = watchedEvents | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

std::string childPath(const std::string& directory, const char* name)
{
    // Joins with exactly one slash: "/a" and "b" give "/a/b", "/" and "b" give "/b", and an empty
    // directory gives "/b".
    std::string path = directory;
    if (path.empty() || path.back() != '/')
        path += '/';
    return path += name;
}

bool isDirectoryEntry(int directoryFd, const dirent& entry)
{
    // Trusts d_type when the file system fills it in; only DT_UNKNOWN costs an fstatat, which does
    // not follow links, so a link to a directory or a failed stat counts as not a directory.
    if (entry.d_type == DT_DIR)
        return true;
    if (entry.d_type != DT_UNKNOWN)
        return false;
    struct stat status;
    return ::fstatat(directoryFd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

bool isDotOrDotDot(const char* name)
{
    // name[2] is read only when name[1] is '.', so a one-character name is never read past its
    // terminator.
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}
} // namespace

DirectoryChangeWatcher::DirectoryChangeWatcher() : mBuffer(bufferSize)
{
    // Both are non-blocking so the reads in waitForChanges and clearStopRequest return at once; a
    // failure leaves -1, which open reports as EMFILE.
    mStopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    mReadThroughEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

DirectoryChangeWatcher::~DirectoryChangeWatcher()
{
    close();
    // The eventfds outlive any open and close, so requestStop from another thread stays valid
    // across a reopen.
    for (const int event : {mStopEvent, mReadThroughEvent})
        if (event >= 0)
            ::close(event);
}

bool DirectoryChangeWatcher::open(const std::string& root)
{
    // Reopening first drops every watch and pending move of the former root.
    close();
    if (mStopEvent < 0 || mReadThroughEvent < 0)
    {
        setLastErrorFromErrno(EMFILE);
        return false;
    }
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
    {
        setLastErrorFromErrno(errno, root.c_str());
        return false;
    }
    struct stat status;
    // The descriptor is opened only to learn the root's device; errno is saved because the close
    // that follows may change it.
    const bool statted = ::fstat(rootFd, &status) == 0;
    const int statError = errno;
    ::close(rootFd);
    if (!statted)
    {
        setLastErrorFromErrno(statError, root.c_str());
        return false;
    }
    // The walk in watchTree stops at this device, so file systems mounted below the root are not
    // watched.
    mDevice = status.st_dev;

    mInotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (mInotify < 0)
    {
        if (errno != EMFILE && errno != ENFILE)
        {
            setLastErrorFromErrno(errno);
            return false;
        }
        // Out of inotify instances: the caller goes on with periodic rescans only.
        mWatchLimitReached = true;
        return true;
    }
    // The root may itself be reached through a link; everything below it is not followed.
    const int watch = ::inotify_add_watch(mInotify, root.c_str(), watchedEvents | IN_ONLYDIR | IN_EXCL_UNLINK);
    if (watch < 0)
    {
        if (errno == ENOSPC)
        {
            mWatchLimitReached = true;
            return true;
        }
        const int error = errno;
        close();
        setLastErrorFromErrno(error, root.c_str());
        return false;
    }
    mRoot = root;
    mPathByWatch[watch] = root;
    mWatchByPath[root] = watch;
    // Called with the root as top, so the walk does not add the root's watch a second time.
    watchTree(root);
    return true;
}

void DirectoryChangeWatcher::close()
{
    if (mInotify >= 0)
        ::close(mInotify);
    mInotify = -1;
    mPathByWatch.clear();
    mWatchByPath.clear();
    mWatchLimitReached = false;
    mFilled = 0;
    mReadingThrough = false;
    mMoves.clear();
    mMadeDirectories.clear();
    mPendingMoves.clear();
}

// Adds a watch for every directory below `top` (whose own watch is already there), staying on the root's file
// system. A directory that vanished or cannot be read meanwhile is left out; its parent's watch still reports it.
void DirectoryChangeWatcher::watchTree(const std::string& top)
{
    std::vector<std::string> pending{top};
    while (!pending.empty() && !mWatchLimitReached)
    {
        // Taken from the back, so the walk is depth-first.
        const std::string directory = std::move(pending.back());
        pending.pop_back();
        // Only the root is opened through a link; any other link to a directory fails with
        // O_NOFOLLOW and is skipped.
        const int follow = directory == mRoot ? 0 : O_NOFOLLOW;
        const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow);
        if (fd < 0)
            continue;
        struct stat status;
        if (::fstat(fd, &status) != 0 || status.st_dev != mDevice)
        {
            ::close(fd);
            continue;
        }
        if (directory != top)
        {
            // inotify gives back the same number for an inode it already watches, which is how a
            // moved directory is recognised below.
            const int watch = ::inotify_add_watch(mInotify, directory.c_str(), watchFlags);
            if (watch < 0)
            {
                if (errno == ENOSPC)
                    mWatchLimitReached = true;
                ::close(fd);
                continue;
            }
            // A directory moved within the tree keeps its watch; only its path changes.
            const auto known = mPathByWatch.find(watch);
            // For example, watch 7 known as "/r/a" and now found at "/r/b": "/r/a" is erased from
            // mWatchByPath, then both maps point 7 at "/r/b".
            if (known != mPathByWatch.end() && known->second != directory)
                mWatchByPath.erase(known->second);
            mPathByWatch[watch] = directory;
            mWatchByPath[directory] = watch;
        }
        // On success the listing owns fd and closedir closes it; on failure fd is closed by hand.
        DIR* listing = ::fdopendir(fd);
        if (listing == nullptr)
        {
            ::close(fd);
            continue;
        }
        while (const dirent* entry = ::readdir(listing))
        {
            if (!isDotOrDotDot(entry->d_name) && isDirectoryEntry(fd, *entry))
                pending.push_back(childPath(directory, entry->d_name));
        }
        ::closedir(listing);
    }
}

void DirectoryChangeWatcher::forgetWatch(int watch)
{
    // An unknown watch is ignored, so the IN_IGNORED that follows an inotify_rm_watch in
    // forgetTree does nothing.
    const auto known = mPathByWatch.find(watch);
    if (known == mPathByWatch.end())
        return;
    const auto byPath = mWatchByPath.find(known->second);
    // The path entry is erased only if it still names this watch, so a newer watch on the same
    // path keeps its entry.
    if (byPath != mWatchByPath.end() && byPath->second == watch)
        mWatchByPath.erase(byPath);
    mPathByWatch.erase(known);
}

// Drops the watches of a directory that left the tree (or is about to reappear elsewhere in it).
void DirectoryChangeWatcher::forgetTree(const std::string& top)
{
    std::vector<int> watches;
    if (const auto exact = mWatchByPath.find(top); exact != mWatchByPath.end())
        watches.push_back(exact->second);
    // The trailing slash keeps "/r/ab" out when top is "/r/a"; keys sharing the prefix are
    // contiguous in the ordered map.
    const std::string prefix = top + '/';
    for (auto it = mWatchByPath.lower_bound(prefix);
         it != mWatchByPath.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        watches.push_back(it->second);
    // Watches are collected first because forgetWatch erases from mWatchByPath, which would break
    // the iteration above.
    for (const int watch : watches)
    {
        ::inotify_rm_watch(mInotify, watch);
        forgetWatch(watch);
    }
}

void DirectoryChangeWatcher::noteMove(const inotify_event& event, const std::string& path)
{
    if (event.mask & IN_MOVED_FROM)
    {
        // The moved-from half waits here for a moved-to with the same cookie.
        mPendingMoves.push_back({event.cookie, path, false});
        return;
    }
    const auto from = std::find_if(mPendingMoves.begin(), mPendingMoves.end(),
                                   [&](const PendingMove& pending) { return pending.cookie == event.cookie; });
    if (from == mPendingMoves.end())
        return; // moved in from outside the tree: nothing of the tree was where it came from
    mMoves.push_back({std::move(from->from), path, false});
    mPendingMoves.erase(from);
}

void DirectoryChangeWatcher::endPendingMoves(bool all)
{
    std::erase_if(mPendingMoves,
                  [&](PendingMove& pending)
                  {
                      // A moved-from half gets one further read to find its partner: the first
                      // pass only marks it, the next pass, or any pass with all set, records it as
                      // a move with an empty destination carrying mWatchLimitReached at that
                      // moment.
                      if (!all && !pending.fromEarlierRead)
                      {
                          pending.fromEarlierRead = true;
                          return false;
                      }
                      mMoves.push_back({std::move(pending.from), {}, mWatchLimitReached.load()});
                      return true;
                  });
}

bool DirectoryChangeWatcher::handleRecords(std::size_t bytes, bool& overflowed)
{
    bool changed = false;
    std::size_t offset = 0;
    // Each record is a fixed header followed by event.len bytes of name; copying the header avoids
    // an unaligned read, and the loop stops once a whole header no longer fits.
    while (offset + sizeof(inotify_event) <= bytes)
    {
        inotify_event event;
        std::memcpy(&event, mBuffer.data() + offset, sizeof event);
        const char* name = mBuffer.data() + offset + sizeof event;
        offset += sizeof event + event.len;

        if (event.mask & IN_Q_OVERFLOW)
        {
            // The kernel dropped records; the rest of the buffer is still handled before the
            // caller learns of it.
            overflowed = true;
            continue;
        }
        if (event.mask & IN_IGNORED)
        {
            // Sent when a watch ends, by deletion of its directory or by inotify_rm_watch; it
            // alone does not count as a change.
            forgetWatch(event.wd);
            continue;
        }
        changed = true;
        mNamesChanged = mNamesChanged || (event.mask & namingEvents) != 0;
        const auto parent = mPathByWatch.find(event.wd);
        if (parent != mPathByWatch.end())
            mLastChanged = event.len == 0 ? parent->second : childPath(parent->second, name);
        if ((event.mask & (IN_MOVED_FROM | IN_MOVED_TO)) && event.len != 0 && parent != mPathByWatch.end())
            noteMove(event, mLastChanged);
        if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO)) && event.len != 0 &&
            parent != mPathByWatch.end())
            mMadeDirectories.push_back(mLastChanged);
        // What follows only concerns a named subdirectory of a known watch.
        if (!(event.mask & IN_ISDIR) || event.len == 0 || parent == mPathByWatch.end())
            continue;
        const std::string path = childPath(parent->second, name);
        // A folder that could not be watched (its mode kept it closed) is watched once its mode changes.
        const bool unwatchedAttributes = (event.mask & IN_ATTRIB) != 0 && mWatchByPath.count(path) == 0;
        if (event.mask & IN_MOVED_FROM)
            forgetTree(path);
        else if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0 || unwatchedAttributes)
        {
            // The new directory is walked after its watch is added, catching subdirectories made
            // before the watch existed.
            const int watch = ::inotify_add_watch(mInotify, path.c_str(), watchFlags);
            if (watch < 0)
            {
                if (errno == ENOSPC)
                    mWatchLimitReached = true;
                continue;
            }
            mPathByWatch[watch] = path;
            mWatchByPath[path] = watch;
            watchTree(path);
        }
    }
    // Halves from earlier reads that are still unpaired become outward moves; those from this read
    // get one more read.
    endPendingMoves(false);
    return changed;
}

DirectoryChangeWatcher::Outcome DirectoryChangeWatcher::waitForChanges()
{
    // mFilled stays zero unless a Changed outcome sets it to the bytes read.
    mFilled = 0;
    mNamesChanged = false;
    for (;;)
    {
        if (mReadingThrough && mReadThroughBytes == 0)
        {
            // Both halves of a move are queued together: what is still waiting for its other half has none.
            endPendingMoves(true);
            mReadingThrough = false;
            return Outcome::ReadThrough;
        }
        if (!mReadingThrough)
        {
            pollfd fds[3] = {{mStopEvent, POLLIN, 0}, {mReadThroughEvent, POLLIN, 0}, {mInotify, POLLIN, 0}};
            // Without an inotify instance only the two eventfds are polled, so the wait ends only
            // on a stop or a read-through.
            const nfds_t count = mInotify >= 0 ? 3 : 2;
            if (::poll(fds, count, -1) < 0)
            {
                if (errno == EINTR)
                    continue;
                setLastErrorFromErrno(errno);
                return Outcome::Failed;
            }
            // The stop event is not read here, so it stays readable and every later call returns
            // Stopped until clearStopRequest.
            if (fds[0].revents & POLLIN)
                return Outcome::Stopped;
            if (fds[1].revents & POLLIN)
            {
                // The queue is read in order: once as many bytes as it holds now are read, so is every record
                // of a change made before the request.
                std::uint64_t requests = 0;
                // Reading resets the eventfd, merging any number of requests into one
                // read-through; the ticket is taken after the read, so every request counted
                // before it is covered.
                [[maybe_unused]] const auto taken = ::read(mReadThroughEvent, &requests, sizeof requests);
                mReadThroughTicket = mReadThroughRequests.load();
                int queued = 0;
                // If FIONREAD fails or nothing is queued, the count is zero and the next pass ends
                // the read-through at once.
                mReadThroughBytes = mInotify >= 0 && ::ioctl(mInotify, FIONREAD, &queued) == 0
                                        ? static_cast<std::size_t>(queued)
                                        : 0;
                mReadingThrough = true;
                continue;
            }
            if (count < 3 || !(fds[2].revents & POLLIN))
                continue;
        }
        const ssize_t bytes = ::read(mInotify, mBuffer.data(), mBuffer.size());
        if (bytes < 0)
        {
            // While reading through, reads happen without polling; EAGAIN means the queue is
            // empty, which ends the read-through.
            if (errno == EAGAIN && mReadingThrough)
                mReadThroughBytes = 0;
            if (errno == EAGAIN || errno == EINTR)
                continue;
            setLastErrorFromErrno(errno);
            return Outcome::Failed;
        }
        if (mReadingThrough)
            mReadThroughBytes -= std::min(mReadThroughBytes, static_cast<std::size_t>(bytes));
        bool overflowed = false;
        const bool changed = handleRecords(static_cast<std::size_t>(bytes), overflowed);
        if (overflowed)
        {
            // After an overflow no single path is known, and names are marked changed.
            mLastChanged.clear();
            mNamesChanged = true;
            return Outcome::Overflowed;
        }
        // A read holding only IN_IGNORED records loops again rather than returning.
        if (changed)
        {
            mFilled = static_cast<std::size_t>(bytes);
            return Outcome::Changed;
        }
    }
}

void DirectoryChangeWatcher::requestStop()
{
    const std::uint64_t one = 1;
    // The event counter cannot overflow from a handful of requests; a failed write leaves nothing to undo.
    [[maybe_unused]] const auto written = ::write(mStopEvent, &one, sizeof one);
}

std::uint64_t DirectoryChangeWatcher::requestReadThrough()
{
    // The returned number is at most the mReadThroughTicket set when waitForChanges starts the
    // read-through that covers this request.
    const std::uint64_t ticket = ++mReadThroughRequests;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(mReadThroughEvent, &one, sizeof one);
    return ticket;
}

void DirectoryChangeWatcher::clearStopRequest()
{
    std::uint64_t count = 0;
    // A read resets the counter to zero; being non-blocking, it returns at once when no stop is
    // pending.
    [[maybe_unused]] const auto read = ::read(mStopEvent, &count, sizeof count);
}
} // namespace compat
