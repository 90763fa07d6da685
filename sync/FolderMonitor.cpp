/*
 * Runs a named worker thread that watches a folder tree through a DirectoryChangeWatcher and hands
 * each read of change records to a callback. It also queues the moves and made folders for
 * takeChanges. start() waits on mStartState until run() has either armed the watches or ended; if
 * it ended first, start() joins the thread and rethrows its exception. The queued changes and
 * their lost flag are shared between the monitor thread (collectChanges) and callers of
 * takeChanges, guarded by mChangesMutex. stop() asks the watcher to stop and joins the thread.
 */
#include "sync/FolderMonitor.h"

#include "compat/FileNameText.h"
#include "compat/LastError.h"
#include "qcl/Error.h"
#include "qcl/Format.h"
#include "qcl/Log.h"
#include "qcl/qcl_scope.h"

#include <atomic>
#include <utility>

namespace dwl
{
FolderMonitor::FolderMonitor() : qcl::NamedThread(L"Folder Monitor") {}

FolderMonitor::~FolderMonitor()
{
    stop();
}

void FolderMonitor::start()
{
    // Cleared first so that a stop request left by an earlier stop() is not carried into this run.
    mWatcher.clearStopRequest();
    {
        std::lock_guard lock(mChangesMutex);
        // Changes from an earlier run are dropped, so takeChanges reports only what this run sees.
        mChanges = {};
        mChangesLost = false;
    }
    {
        std::lock_guard lock(mStartMutex);
        // Set before the thread exists, so the thread's first signalArmed always finds Starting
        // and is not ignored.
        mStartState = StartState::Starting;
    }
    qcl::NamedThread::start();
    std::unique_lock lock(mStartMutex);
    // The predicate covers spurious wakeups and a signal sent before this wait began.
    mStartCondition.wait(lock, [this] { return mStartState != StartState::Starting; });
    if (mStartState == StartState::Ended)
    {
        lock.unlock();
        join();
        if (const std::exception_ptr failure = exception())
            std::rethrow_exception(failure);
    }
}

void FolderMonitor::stop()
{
    // Does nothing on a monitor that never started or was already joined, which lets the
    // destructor call it unconditionally.
    if (!joinable())
        return;
    mWatcher.requestStop();
    join();
}

void FolderMonitor::takeChanges(ScanWindow& window, bool& lost)
{
    std::lock_guard lock(mChangesMutex);
    // Taken and reset in one step under the lock, so each loss is reported to one caller only.
    lost = std::exchange(mChangesLost, false);
    window.moves = std::exchange(mChanges.moves, {});
    window.madeFolders = std::exchange(mChanges.madeFolders, {});
}

void FolderMonitor::collectChanges(bool lost)
{
    std::vector<compat::DirectoryChangeWatcher::Move> moves = mWatcher.takeMoves();
    std::vector<std::string> made = mWatcher.takeMadeDirectories();
    std::lock_guard lock(mChangesMutex);
    // A loss stays recorded until takeChanges takes it, even if later reads are complete.
    mChangesLost = mChangesLost || lost;
    // A program that moves or makes folders without end between two snapshots: past this many, what was seen is
    // as good as lost (nothing a snapshot lacks is then taken for removed on its strength).
    constexpr std::size_t mostKept = 50000;
    // Example: 49,990 held plus 20 new makes 50,010, so everything held and the new entries are
    // all dropped and the loss is recorded.
    if (mChanges.moves.size() + mChanges.madeFolders.size() + moves.size() + made.size() > mostKept)
    {
        mChangesLost = true;
        mChanges = {};
        return;
    }
    for (auto& move : moves)
        mChanges.moves.push_back(
            {compat::fileNameToUtf16(move.from), compat::fileNameToUtf16(move.to), move.toUnknown});
    for (const std::string& folder : made)
        mChanges.madeFolders.push_back(compat::fileNameToUtf16(folder));
}

std::wstring FolderMonitor::lastChange() const
{
    const std::string& path = mWatcher.lastChangedPath();
    return compat::fileNameToUtf16(path);
}

void FolderMonitor::signalArmed(bool armed)
{
    {
        std::lock_guard lock(mStartMutex);
        // Only the first signal counts; after Armed, the exit guard's signalArmed(false) changes
        // nothing.
        if (mStartState != StartState::Starting)
            return;
        mStartState = armed ? StartState::Armed : StartState::Ended;
    }
    mStartCondition.notify_all();
}

void FolderMonitor::warnOnceAboutWatchLimit()
{
    // Static, so one warning per process across all monitors; exchange lets only one concurrent
    // caller log.
    static std::atomic<bool> warned{false};
    if (mWatcher.watchLimitReached() && !warned.exchange(true))
        QCL_LOG_WARN(L"Cannot watch every folder below " << qcl::string::escaped(mFolder, L'\'')
                                                         << L": the system's limit of directory watches is reached; "
                                                            L"changes there are found by the periodic rescans");
}

void FolderMonitor::run()
{
    // Whatever ends the thread before the watches are armed releases start().
    qcl::scope::Guard releaseStart([this] { signalArmed(false); });
    // Declared after releaseStart, so the watcher is closed before start() is released.
    qcl::scope::Guard closeWatcher([this] { mWatcher.close(); });

    std::string root;
    if (!compat::toSystemPath(mFolder.c_str(), root) || !mWatcher.open(root))
        throw qcl::SystemError(qcl::format(L"Cannot open '%1%'", mFolder), GetLastError());
    warnOnceAboutWatchLimit();
    signalArmed(true);

    for (;;)
    {
        switch (mWatcher.waitForChanges())
        {
        case compat::DirectoryChangeWatcher::Outcome::Stopped:
            return;
        case compat::DirectoryChangeWatcher::Outcome::Changed:
            QCL_LOG_TRACE(L"Notification buffer filled with " << mWatcher.recordBytes() << L" bytes out of "
                                                              << compat::DirectoryChangeWatcher::bufferSize);
            collectChanges(false);
            mCallback(mWatcher.records(), static_cast<unsigned long>(mWatcher.recordBytes()));
            break;
        case compat::DirectoryChangeWatcher::Outcome::Overflowed:
            QCL_LOG_TRACE(L"Notification buffer filled with 0 bytes out of "
                          << compat::DirectoryChangeWatcher::bufferSize);
            collectChanges(true);
            // collectChanges(true) records the loss; the 0 bytes tells the callback records were
            // lost.
            mCallback(mWatcher.records(), 0);
            break;
        case compat::DirectoryChangeWatcher::Outcome::ReadThrough:
            // Changes are collected before the read-through callback, so takeChanges called from
            // it sees everything up to the request.
            collectChanges(false);
            if (mReadThroughCallback)
                mReadThroughCallback(mWatcher.readThroughTicket());
            break;
        case compat::DirectoryChangeWatcher::Outcome::Failed:
        {
            // Logged here because start() already returned once the watches were armed.
            const qcl::SystemError error(L"Cannot setup directory changes notification", GetLastError());
            QCL_LOG_ERROR(error.message());
            throw error;
        }
        }
        warnOnceAboutWatchLimit();
    }
}
} // namespace dwl
