/*
 * Runs the tray program's main-thread side. It owns the notification icon, its menu and the
 * FailureBalloons, starts and stops the TrayEngine, and turns the engine's notifications into icon
 * state, balloons, dialogs, restarts and the upgrade menu item. Worker notifications copy what
 * they show and post a lambda to the RunnableQueue, so the frame's state is changed from the
 * queue's runnables. LoadConfigurationAndStart loops until the engine starts, a running instance
 * takes over, or it gives up. OnClose, run once thanks to mClosing, closes the queue, stops the
 * engine and quits the desktop with mExitCode.
 */
#include "app/MainFrame.h"

#include "api/ServerError.h"
#include "app/BalloonText.h"
#include "app/Paths.h"
#include "app/StartFailure.h"
#include "app/Strings.h"
#include "app/TrayStrings.h"
#include "compat/Environment.h"
#include "compat/FileApi.h"
#include "compat/LastError.h"
#include "qcl/Error.h"
#include "qcl/File.h"
#include "qcl/Format.h"
#include "qcl/Handle.h"
#include "qcl/Log.h"
#include "qcl/qcl_scope.h"
#include "url/Error.h"

namespace dwl
{
namespace
{
using namespace strings; // the tray window's own ids; the shared ones are dwl::IDS_*

std::wstring text(unsigned id)
{
    // Loads a string resource; the overload below fills its %1%-style placeholders through
    // qcl::format.
    return loadString(id);
}

template <class... Args> std::wstring text(unsigned id, const Args&... args)
{
    return qcl::format(loadString(id), args...);
}

// A balloon's text: the string with its arguments, the first (the item's name) cut when the whole is too
// long.
std::wstring balloon(unsigned id, std::vector<std::wstring> arguments)
{
    // maxBalloonText bounds the whole text, and fitBalloonText shortens it to fit.
    return fitBalloonText(loadString(id), std::move(arguments), win32::NotifyIcon::maxBalloonText);
}

// The string with the reason (`withReason`) or, when there is none, `without`.
std::wstring balloonWithReason(unsigned withReason, unsigned without, const std::wstring& reason,
                               std::vector<std::wstring> arguments)
{
    // An empty reason picks the string without one; otherwise the reason is appended as the last
    // argument, after the item's name and its place.
    if (reason.empty())
        return balloon(without, std::move(arguments));
    arguments.push_back(reason);
    return balloon(withReason, std::move(arguments));
}

std::wstring lastComponent(const std::wstring& path)
{
    // The text after the last '/', or the whole path when there is none: "/a/b.txt" gives "b.txt".
    const auto slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring parentFolderOf(const std::wstring& path)
{
    const auto slash = path.find_last_of(L'/');
    // The text before the last '/'. A path with no slash, or whose only slash leads, gives its
    // first character: "/a/b" gives "/a", "/a" gives "/", and "x" gives "x".
    return slash == std::wstring::npos || slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::wstring parentPathOf(const Tree::Node& node, const Tree::Directory& share)
{
    // A node without a parent is at the top of the share, so the share's path is used.
    return node.parent() ? node.parent()->getPath() : share.getPath();
}

std::wstring powerEventName(unsigned event)
{
    // Names the power events for the debug log; any other value is written as its number.
    switch (event)
    {
    case 0:
        return L"PBT_APMQUERYSUSPEND (Request for permission to suspend)";
    case 2:
        return L"PBT_APMQUERYSUSPENDFAILED (Suspension request denied)";
    case 4:
        return L"PBT_APMSUSPEND (System is suspending operation)";
    case 6:
        return L"PBT_APMRESUMECRITICAL (Operation resuming after critical suspension)";
    case 7:
        return L"PBT_APMRESUMESUSPEND (Operation is resuming from a low-power state)";
    case 9:
        return L"PBT_APMBATTERYLOW (Battery power is low)";
    case 10:
        return L"PBT_APMPOWERSTATUSCHANGE (Power status has changed)";
    case 11:
        return L"PBT_APMOEMEVENT (OEM-defined event occurred)";
    case 18:
        return L"PBT_APMRESUMEAUTOMATIC (Operation is resuming automatically from a low-power state)";
    case 0x8013:
        return L"PBT_POWERSETTINGCHANGE (A power setting changed)";
    default:
        return std::to_wstring(event);
    }
}

FailureBalloons::Item itemOf(const Tree::Node& node)
{
    return {node.assetId(), node.localId(), node.getPath()};
}

FailureBalloons::Item itemAt(const std::wstring& path)
{
    // Known by its path only, with a nil asset id and a zero file id, so it matches other items by
    // path.
    return {{}, 0, path};
}

// Whether the item that failed is still at its path: not removed, nor replaced by another.
bool isStillThere(const FailureBalloons::Item& item)
{
    try
    {
        // Without a file id, any entry at the path counts. With one, the entry must have that same
        // file id, so a different file saved under the old name does not count; a system error
        // counts as gone.
        return item.localId == 0 ? GetFileAttributesW(item.path.c_str()) != INVALID_FILE_ATTRIBUTES
                                 : qcl::file::getFileId(item.path) == item.localId;
    }
    catch (const qcl::SystemError&)
    {
        return false;
    }
}

// Where the log files are written, as the logging library was told; in the home folder written from "~", so
// that it stays whole on a line of a balloon.
std::wstring logFolder()
{
    // An unset variable gives an empty string.
    const std::wstring folder = compat::environmentVariable(L"LOG_PROFILE").value_or(L"");
    const std::wstring home = compat::environmentVariable(L"HOME").value_or(L"");
    // Only a whole leading home folder is replaced: with HOME "/home/u", "/home/u/logs" becomes
    // "~/logs", while "/home/u2/logs" and "/home/u" itself stay as they are. A HOME of "/" or
    // empty is never replaced.
    if (home.size() > 1 && folder.starts_with(home) && folder.size() > home.size() && folder[home.size()] == L'/')
        return L"~" + folder.substr(home.size());
    return folder;
}

bool cannotBeRead(const std::wstring& path)
{
    // Opening for read data with every sharing mode, so another program's open does not stand in
    // the way; backup semantics lets the same call open folders.
    const qcl::Handle item(CreateFileW(path.c_str(), FILE_READ_DATA,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // True only when the open is refused with access denied; a missing item or any other error
    // gives false.
    return item.get() == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED;
}

bool hasOtherNames(const std::wstring& path)
{
    // Opened with no access rights, only to read the link count.
    const qcl::Handle item(CreateFileW(path.c_str(), 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION information;
    // True when the file has more than one hard link; a failure to open or to query gives false.
    return item.get() != INVALID_HANDLE_VALUE && GetFileInformationByHandle(item.get(), &information) &&
           information.nNumberOfLinks > 1;
}

bool isResume(unsigned event)
{
    // The events powerEventName names as a denied suspension and the three resumes; each one ends
    // a suspension started on PBT_APMSUSPEND.
    return event == 2 || event == 6 || event == 7 || event == 18;
}

// A row of 88 dashes framing the end-of-session lines in the log.
const std::wstring bannerLine(88, L'-');
const wchar_t* const openFailedDetails = L"No program of the desktop could open it.";
} // namespace

// The scheduler is passed to the icon first, and only then moved into mFailures, which reports
// through that icon.
CMainFrame::CMainFrame(TrayEngine& engine, TrayDesktop& desktop, ui::NotificationArea& area,
                       app::RunnableQueue& queue, win32::Sleeper sleep, win32::Scheduler schedule)
    : mEngine(engine), mDesktop(desktop), mQueue(queue), mNotifyIcon(area, std::move(sleep), schedule),
      mFailures(mNotifyIcon, std::move(schedule), loadString(IDS_APP_TITLE))
{
    registerTrayStrings();
    mEngine.setCallback(this);
    // Menu commands from the icon are posted rather than run at once, so they run from the queue
    // like the rest.
    mNotifyIcon.setOwner([this](unsigned command) { post([this, command] { OnCommand(command); }); });
    // The summary of further problems gives their number and the log folder: a count of 1 picks
    // the singular string, and 3 gives the plural string with "3".
    mNotifyIcon.setMoreProblemsText(
        [](unsigned count)
        {
            const std::wstring log = logFolder();
            return count == 1 ? balloon(IDS_ONE_MORE_PROBLEM, {log})
                              : balloon(IDS_MORE_PROBLEMS, {std::to_wstring(count), log});
        });
    // A runnable that fails on the queue hides the icon, opens the support page, shows the error
    // and closes with exit code 1.
    mQueue.setFailureHandler(
        [this](const std::wstring& message)
        {
            mNotifyIcon.Hide();
            mExitCode = 1;
            showUnexpectedError(message);
            OnClose();
        });
}

CMainFrame::~CMainFrame()
{
    // The same order as OnClose: queue closed, engine stopped, upgrade download waited for. The
    // callback is detached last, even after a failure that was only logged.
    mQueue.close();
    try
    {
        mEngine.stop();
        mEngine.waitForUpgradeDownload();
    }
    catch (...)
    {
        QCL_LOG_ERROR(L"Cannot cleanly stop the application: " << qcl::currentExceptionMessage());
    }
    mEngine.setCallback(nullptr);
}

void CMainFrame::OnCreate()
{
    // The upgrade item starts disabled, reading no update, until onNewVersionAvailable relabels
    // it.
    mMenu.items = {
        {ID_CONTEXTMENU_OPENWAYFOLDFOLDER, L"&Open Wayfold Folder", true},
        {ID_CONTEXTMENU_GOTOWEBSITE, L"Go To Wayfold &Website", true},
        {ID_CONTEXTMENU_ASSISTANCE, L"&Assistance", true},
        {ID_CONTEXTMENU_UNLINK, L"&Unlink", true},
        {ID_CONTEXTMENU_UPGRADE, L"No Update Available", false},
        {0, L"", true},
        {ID_CONTEXTMENU_EXIT, L"&Exit", true},
    };
    mMenu.defaultCommand = ID_CONTEXTMENU_OPENWAYFOLDFOLDER;
    mNotifyIcon.setContextMenu(mMenu);
    // The icon is set up before LoadConfigurationAndStart, which may run dialogs or post a close.
    updateNotifyIcon();
    LoadConfigurationAndStart(false);
}

void CMainFrame::post(app::RunnableQueue::Runnable runnable)
{
    mQueue.post(std::move(runnable));
}

void CMainFrame::postClose()
{
    // Posted, so the close runs after the current handler has returned.
    post([this] { OnClose(); });
}

void CMainFrame::OnCommand(unsigned command)
{
    // Unknown ids are ignored.
    switch (command)
    {
    case ID_CONTEXTMENU_EXIT:
        QCL_LOG_INFO(L"Menu > Exit");
        postClose();
        break;
    case ID_CONTEXTMENU_OPENWAYFOLDFOLDER:
        OnMenuOpenWayfoldFolder();
        break;
    case ID_CONTEXTMENU_GOTOWEBSITE:
        OnMenuGoToWayfoldWebSite();
        break;
    case ID_CONTEXTMENU_ASSISTANCE:
        OnMenuGoToSupport();
        break;
    case ID_CONTEXTMENU_UNLINK:
        OnMenuUnlink();
        break;
    case ID_CONTEXTMENU_UPGRADE:
        OnMenuUpgrade();
        break;
    default:
        break;
    }
}

void CMainFrame::OnClose()
{
    // Runs once; a later call, such as a second posted close, returns at once.
    if (mClosing)
        return;
    mClosing = true;
    // The queue closes before the engine stops.
    mQueue.close();
    try
    {
        mNotifyIcon.Hide();
        mEngine.stop();
        mEngine.waitForUpgradeDownload();
    }
    catch (...)
    {
        // A failed stop still quits, with exit code 1.
        QCL_LOG_FATAL(L"Cannot cleanly stop the application: " << qcl::currentExceptionMessage());
        mExitCode = 1;
    }
    // Cleared so that nothing afterwards finds a download running or a suspension to resume.
    mIsDownloadingUpgrade = false;
    mIsSuspended = false;
    mDesktop.quit(mExitCode);
}

void CMainFrame::OnQueryEndSession()
{
    // The session manager gives no reason for the end.
    QCL_LOG_DEBUG(L"Received WM_QUERYENDSESSION message with logOff = 0");
}

void CMainFrame::OnEndSession(bool ending)
{
    QCL_LOG_DEBUG(L"Received WM_ENDSESSION message with ending = " << (ending ? L"TRUE" : L"FALSE")
                                                                   << L", logOff = 0");
    // A cancelled end, or one that comes after closing has begun, does nothing; otherwise the end
    // is logged between banner lines and the program closes at once, not through the queue.
    if (!ending || mClosing)
        return;
    QCL_LOG_INFO(bannerLine);
    QCL_LOG_INFO(L"- End of session for " << productBanner);
    QCL_LOG_INFO(bannerLine);
    OnClose();
}

void CMainFrame::OnPowerBroadcast(unsigned event)
{
    QCL_LOG_DEBUG(L"Received WM_POWERBROADCAST message with power event = " << powerEventName(event));
    // A suspend counts only while the engine runs: the upgrade download is cancelled, with a note
    // to restart it, and the engine is stopped. Any resume event after such a suspend starts the
    // engine again, and the icon is updated in every case.
    if (event == PBT_APMSUSPEND && mEngine.isRunning())
    {
        QCL_LOG_INFO(L"Suspending the application because the system is going to sleep");
        // A download cut by the sleep starts again on wake.
        mResumeUpgradeDownload = mIsDownloadingUpgrade;
        // Cancelled before the engine stops, while mIsDownloadingUpgrade still tells whether one
        // ran.
        cancelUpgradeDownload();
        mEngine.stop();
        mIsSuspended = true;
        QCL_LOG_INFO(L"Application suspended");
    }
    else if (isResume(event) && mIsSuspended)
    {
        QCL_LOG_INFO(L"Resuming the application because the system woke up");
        try
        {
            startEngine();
            QCL_LOG_INFO(L"Application resumed");
            if (mResumeUpgradeDownload)
                startUpgradeDownload();
        }
        catch (...)
        {
            // Nothing would synchronise from here on: say so and end, rather than sit in the tray doing
            // nothing.
            const std::wstring message = qcl::currentExceptionMessage();
            QCL_LOG_ERROR(L"Cannot resume the application: " << message);
            mNotifyIcon.Hide();
            mExitCode = 1;
            mDesktop.showError(
                L"Quillmere Wayfold could not resume after the computer woke up and has stopped "
                L"synchronising. Start it again to go on.",
                message);
            postClose();
        }
    }
    // While suspended the icon shows offline.
    updateNotifyIcon();
}

void CMainFrame::LoadConfigurationAndStart(bool afterPasswordFailure)
{
    // Loops only when the user chooses to retry a missing folder; every other outcome returns.
    // afterPasswordFailure asks for the password again instead of running a full initialise.
    for (;;)
    {
        try
        {
            const bool configured = afterPasswordFailure ? mEngine.reenterPassword() : mEngine.initialise();
            // mListening makes this run once; it comes before the mClosing test so it runs even
            // when a close arrived during a dialog.
            listenForHandOver();
            // A close can arrive while a dialog runs, from the Exit command or the end of the
            // session, and then nothing starts.
            if (mClosing)
                return;
            if (!configured)
            {
                postClose();
                return;
            }
            startEngine();
            updateNotifyIcon();
            // The icon is added on the first start, or after stopForRestart hid it; failures kept
            // while it was hidden are shown then.
            if (!mNotifyIcon.isAdded())
            {
                mNotifyIcon.AddIconToTaskbar();
                mFailures.showKept();
            }
            return;
        }
        catch (const Mediator::OtherInstanceAlreadyRunning& error)
        {
            QCL_LOG_INFO(error.what());
            // Handed over to the running instance, this one closes without setting an error code.
            if (!mDesktop.handOverToRunningInstance())
            {
                failToStart(L"Quillmere Wayfold is already running, but it did not answer. End it, or wait "
                            L"for it to answer, and start Quillmere Wayfold again.");
                return;
            }
            postClose();
            return;
        }
        catch (const StartFailure& failure)
        {
            failToStart(failure.message());
            return;
        }
        catch (const Mediator::MissingFolder& error)
        {
            // Also called on this path, since the call inside the try was skipped when the throw
            // came first.
            listenForHandOver();
            QCL_LOG_ERROR(error.message());
            if (mClosing)
                return;
            if (!retryAfterMissingFolder(error.folder()))
                return;
        }
        catch (...)
        {
            failAndClose(qcl::currentExceptionMessage());
            return;
        }
    }
}

bool CMainFrame::retryAfterMissingFolder(const std::wstring& folder)
{
    // Returns true only for Retry while not closing; Exit posts the close.
    switch (mDesktop.askAboutMissingFolder(folder))
    {
    case TrayDesktop::MissingFolderChoice::Retry:
        QCL_LOG_INFO(L"User chose to retry");
        return !mClosing;
    case TrayDesktop::MissingFolderChoice::Unlink:
        QCL_LOG_INFO(L"User chose to unlink");
        if (!mClosing)
            mEngine.unlink(); // its end configures and starts again
        return false;
    case TrayDesktop::MissingFolderChoice::Exit:
        QCL_LOG_INFO(L"User chose to exit");
        postClose();
        return false;
    }
    return false;
}

void CMainFrame::listenForHandOver()
{
    // Listening for hand-over starts at most once over the program's life.
    if (mListening)
        return;
    mListening = true;
    mDesktop.listenForHandOver();
}

void CMainFrame::OnMenuOpenWayfoldFolder()
{
    QCL_LOG_INFO(L"Menu > Open Wayfold Folder");
    // While the engine is stopped, the item only brings an open configuration dialog to the front
    // instead.
    if (mEngine.isRunning())
    {
        const std::wstring folder = mEngine.wayfoldFolder();
        QCL_LOG_DEBUG(L"Opening Wayfold Folder in Windows explorer: " << qcl::string::escaped(folder));
        if (!mDesktop.openPath(folder))
            mDesktop.showError(qcl::format(L"Cannot open folder '%1%'", folder), openFailedDetails);
    }
    else if (mConfigurationDialog)
    {
        QCL_LOG_TRACE(L"Bringing existing configuration dialog to the front");
        mDesktop.bringToFront(TrayDesktop::Dialog::Configuration);
    }
}

void CMainFrame::OnMenuGoToWayfoldWebSite()
{
    QCL_LOG_INFO(L"Menu > Go To Wayfold Website");
    // Without a running engine there is no server address, and nothing opens.
    if (mEngine.isRunning())
        LaunchWebBrowser(mEngine.serverBaseUrl());
}

void CMainFrame::OnMenuGoToSupport()
{
    QCL_LOG_INFO(L"Menu > Support");
    LaunchWebBrowser(supportSearchUrl());
}

void CMainFrame::OnMenuUnlink()
{
    QCL_LOG_INFO(L"Menu > Unlink");
    // mUnlinkDialog blocks a second confirmation while one is open; the scoped guard clears it
    // however confirmUnlink returns.
    if (mUnlinkDialog)
    {
        QCL_LOG_TRACE(L"Bring the existing unlink confirmation dialog to the front");
        mDesktop.bringToFront(TrayDesktop::Dialog::Unlink);
        return;
    }
    bool confirmed = false;
    {
        mUnlinkDialog = true;
        qcl::scope::Guard clear([this] { mUnlinkDialog = false; });
        QCL_LOG_TRACE(L"Displaying unlink confirmation dialog...");
        confirmed = mDesktop.confirmUnlink();
    }
    // A close that came while the dialog was open wins over its answer.
    if (mClosing)
        return;
    if (!confirmed)
    {
        QCL_LOG_TRACE(L"User dismissed unlink confirmation dialog");
        return;
    }
    QCL_LOG_INFO(L"User indicated that he wants to unlink");
    // The icon is hidden, the engine stopped and the upgrade download cancelled before unlinking;
    // onUnlinkCompleted then configures and starts again.
    stopForRestart();
    mEngine.unlink();
}

void CMainFrame::OnMenuUpgrade()
{
    QCL_LOG_INFO(L"Menu > Upgrade");
    // Nothing happens while a download runs, or before any version has been offered.
    if (mIsDownloadingUpgrade || mUpgradeUrl.empty())
        return;
    // Downloaded already, and still there: it is shown again rather than downloaded once more.
    if (mDownloadedInstaller && mDownloadedInstaller->first == mNewVersion &&
        Paths::isFile(mDownloadedInstaller->second))
    {
        showInstallerFolder(mDownloadedInstaller->second);
        return;
    }
    startUpgradeDownload();
    // The balloon appears only while the icon is shown.
    if (mNotifyIcon.isAdded())
        mNotifyIcon.ShowBalloon(text(IDS_DOWNLOADING), text(IDS_APP_TITLE), ui::BalloonLevel::Information);
}

void CMainFrame::startUpgradeDownload()
{
    // ChangeUpgradeMenuItem(0) shows 0 percent with the item disabled before the download starts.
    // mDownloadingVersion holds the version being fetched, because mNewVersion can change
    // meanwhile.
    mResumeUpgradeDownload = false;
    ChangeUpgradeMenuItem(0);
    mIsDownloadingUpgrade = true;
    mDownloadingVersion = mNewVersion;
    mEngine.startUpgradeDownload(mUpgradeUrl);
}

void CMainFrame::cancelUpgradeDownload()
{
    // Its failure report, still to come, finds no download running and shows nothing.
    mEngine.waitForUpgradeDownload();
    // The item offers mNewVersion again only when a download was running.
    if (mIsDownloadingUpgrade)
    {
        mIsDownloadingUpgrade = false;
        ChangeUpgradeMenuItem(std::nullopt);
    }
}

// Same as the dialog's version, but the error box goes through the desktop with a fixed
// explanation.
void CMainFrame::LaunchWebBrowser(const std::string& url)
{
    QCL_LOG_DEBUG(L"Launching Web Browser with URL " << qcl::string::escaped(url));
    if (!mDesktop.openUrl(url))
        mDesktop.showError(qcl::format(L"Cannot open URL '%1%'", url), openFailedDetails);
}

void CMainFrame::showUnexpectedError(const std::wstring& details)
{
    // Opens the support page before showing the error.
    LaunchWebBrowser(supportAskUrl());
    mDesktop.showError(text(IDS_UNEXPECTED_ERROR), details);
}

void CMainFrame::failToStart(const std::wstring& message)
{
    // Hides the icon, sets exit code 1, shows the start failure, then posts the close.
    mNotifyIcon.Hide();
    mExitCode = 1;
    mDesktop.showStartFailure(message);
    postClose();
}

void CMainFrame::failAndClose(const std::wstring& details)
{
    // Like failToStart, but with the unexpected-error message and the support page.
    mNotifyIcon.Hide();
    mExitCode = 1;
    showUnexpectedError(details);
    postClose();
}

void CMainFrame::stopForRestart()
{
    // Leaves the program running with no icon and no engine, ready for LoadConfigurationAndStart;
    // mIsSuspended is cleared so a later resume event does not start the engine.
    mNotifyIcon.Hide();
    mEngine.stop();
    cancelUpgradeDownload();
    mIsSuspended = false;
}

void CMainFrame::startEngine()
{
    // The engine reports its server's availability and its synchronising afresh after every start, and only
    // when they change: it begins from "available, idle", and so does the icon.
    mIsServerAvailable = true;
    mIsSynchronising = false;
    mEngine.start();
    // Cleared only after start returns; a throwing start leaves it as it was.
    mIsSuspended = false;
}

void CMainFrame::postBalloon(const std::wstring& text, ui::BalloonLevel level)
{
    post(
        [this, text, level]
        {
            // Dropped when the icon is hidden by the time the runnable runs.
            if (mNotifyIcon.isAdded())
                mNotifyIcon.ShowBalloon(text, loadString(IDS_APP_TITLE), level);
        });
}

void CMainFrame::postFailureBalloon(const FailureBalloons::Item& item, const std::wstring& text,
                                    std::function<bool()> goesOn)
{
    // The report runs on the queue, where FailureBalloons is kept.
    post([this, item, text, goesOn = std::move(goesOn)] { mFailures.report(item, text, goesOn); });
}

void CMainFrame::postSuccess(const FailureBalloons::Item& item)
{
    post([this, item] { mFailures.succeeded(item); });
}

void CMainFrame::updateNotifyIcon()
{
    // Offline wins over synchronising: while the server is unavailable or the program is
    // suspended, both the picture and the status read offline.
    const bool online = mIsServerAvailable && !mIsSuspended;
    const std::wstring server = mEngine.serverDisplayName();
    const std::wstring status = online ? text(mIsSynchronising ? IDS_SYNCHRONISING : IDS_CONNECTED, server)
                                       : text(IDS_SERVER_UNAVAILABLE_STATUS, server);
    mNotifyIcon.setPicture(!online            ? ui::TrayPicture::Offline
                           : mIsSynchronising ? ui::TrayPicture::Synchronising
                                              : ui::TrayPicture::Online);
    // The tooltip is the title and the version, with the status on a second line.
    mNotifyIcon.SetToolTip(
        qcl::format(L"%1% %2%\n%3%", text(IDS_APP_TITLE), programVersion.toWString(), status));
}

void CMainFrame::ChangeUpgradeMenuItem(std::optional<int> downloadPercent)
{
    // A percentage shows the download's progress with the item disabled, and nullopt offers the
    // update to mNewVersion with the item enabled. The whole menu is handed to the icon again
    // after each change.
    ui::MenuItem* item = mMenu.find(ID_CONTEXTMENU_UPGRADE);
    if (!item)
        return;
    if (downloadPercent)
        *item = {ID_CONTEXTMENU_UPGRADE,
                 text(IDS_DOWNLOADING_PERCENT, static_cast<unsigned>(*downloadPercent)), false};
    else
        *item = {ID_CONTEXTMENU_UPGRADE, text(IDS_UPDATE_TO_VERSION, mNewVersion.toWString()), true};
    mNotifyIcon.setContextMenu(mMenu);
}

std::wstring CMainFrame::getReasonText(const std::error_code& code, const std::wstring& message)
{
    // Server errors 1 to 10 map to consecutive strings after IDS_SERVER_ERROR_REASON_BASE, so code
    // 3 gives BASE + 3.
    if (code.category() == serverErrorCategory() && code.value() >= 1 && code.value() <= 10)
        return text(IDS_SERVER_ERROR_REASON_BASE + static_cast<unsigned>(code.value()));
    // Other messages get a closing full stop unless they are empty or already end in one: "Disk
    // full" becomes "Disk full.".
    if (message.empty() || message.back() == L'.')
        return message;
    return message + L".";
}

// Worker notifications: copy what is shown, then hand it to the main thread.

void CMainFrame::onFileTooBig(const std::wstring& path, std::uint64_t, std::uint64_t maximumSize)
{
    // Filed by path only; the balloon names the file and the largest size allowed.
    postFailureBalloon(itemAt(path),
                       balloon(IDS_FILE_TOO_BIG, {lastComponent(path), qcl::formatByteCount(maximumSize)}));
}

void CMainFrame::onServerUnavailable(const url::Error&)
{
    // The flag change is posted before the balloon.
    post(
        [this]
        {
            mIsServerAvailable = false;
            updateNotifyIcon();
        });
    postBalloon(text(IDS_SERVER_UNAVAILABLE), ui::BalloonLevel::Warning);
}

void CMainFrame::onServerAvailable()
{
    post(
        [this]
        {
            mIsServerAvailable = true;
            updateNotifyIcon();
        });
    postBalloon(text(IDS_SERVER_AVAILABLE), ui::BalloonLevel::Information);
}

void CMainFrame::setSynchronising(bool synchronising)
{
    post(
        [this, synchronising]
        {
            mIsSynchronising = synchronising;
            updateNotifyIcon();
        });
}

void CMainFrame::onThreadError(qcl::NamedThread& thread)
{
    // Works only while an exception is current, which the bare throw rethrows; with none it
    // returns.
    if (!std::current_exception())
        return;
    try
    {
        throw;
    }
    catch (const url::HttpAuthenticationError&)
    {
        // A rejected login stops everything and asks for the password again.
        post(
            [this]
            {
                stopForRestart();
                LoadConfigurationAndStart(true);
            });
    }
    catch (const url::NotAcceptableError&)
    {
        // An outdated client hides the icon, explains, opens the downloads page when there is one,
        // and closes with exit code 1.
        post(
            [this]
            {
                mNotifyIcon.Hide();
                mExitCode = 1;
                mDesktop.showError(text(IDS_OLD_VERSION), text(IDS_PLEASE_UPGRADE));
                const std::string downloads = mEngine.downloadsUrl();
                if (!downloads.empty())
                    LaunchWebBrowser(downloads);
                postClose();
            });
    }
    catch (...)
    {
        // Any other error ends the program through the unexpected-error path, naming the thread.
        const std::wstring message =
            qcl::format(L"Error in thread '%1%': %2%", thread.name(), qcl::currentExceptionMessage());
        post([this, message] { failAndClose(message); });
    }
}

void CMainFrame::onDocumentDownloaded(const Tree::File& file, const Tree::Directory& share)
{
    // A download clears the item's failures, then announces the document and its folder.
    postSuccess(itemOf(file));
    postBalloon(balloon(IDS_DOCUMENT_DOWNLOADED, {file.name(), parentPathOf(file, share)}),
                ui::BalloonLevel::Information);
}

void CMainFrame::onDocumentDownloadFailed(const std::wstring& name, const std::wstring& folderPath,
                                          const std::wstring& reason)
{
    // Filed by the joined path, since the item has no ids yet.
    postFailureBalloon(itemAt(Tree::Node::joinPath(folderPath, name)),
                       balloonWithReason(IDS_DOCUMENT_DOWNLOAD_FAILED_BECAUSE, IDS_DOCUMENT_DOWNLOAD_FAILED,
                                         reason, {name, folderPath}));
}

void CMainFrame::onFolderDownloadFailed(const std::wstring& name, const std::wstring& parentPath,
                                        const std::wstring& reason)
{
    postFailureBalloon(itemAt(Tree::Node::joinPath(parentPath, name)),
                       balloonWithReason(IDS_FOLDER_DOWNLOAD_FAILED_BECAUSE, IDS_FOLDER_DOWNLOAD_FAILED,
                                         reason, {name, parentPath}));
}

void CMainFrame::onLocalRemovalFailed(const Tree::Node& node, const Tree::Directory& share,
                                      const std::wstring&)
{
    // The failed item is the share itself when it is the same object as the share.
    const std::wstring text = &node == &share ? balloon(IDS_SHARE_REMOVAL_FAILED, {share.name()})
                                              : balloon(node.asDirectory() ? IDS_FOLDER_REMOVAL_FAILED
                                                                           : IDS_DOCUMENT_REMOVAL_FAILED,
                                                        {node.name(), share.name()});
    const FailureBalloons::Item item = itemOf(node);
    // It goes on while the same item is still at its path, checked when its hour is over.
    postFailureBalloon(item, text, [item] { return isStillThere(item); });
}

void CMainFrame::onLocalUpdateBlocked(const Tree::Node& node, const Tree::Directory& share,
                                      const std::wstring& reason)
{
    // Without a cause, another program has the item open.
    const std::wstring text =
        &node == &share ? balloonWithReason(IDS_SHARE_UPDATE_BLOCKED_BECAUSE, IDS_SHARE_UPDATE_BLOCKED,
                                            reason, {share.name()})
                        : balloonWithReason(IDS_NODE_UPDATE_BLOCKED_BECAUSE, IDS_NODE_UPDATE_BLOCKED, reason,
                                            {node.name(), share.name()});
    postFailureBalloon(itemOf(node), text);
}

void CMainFrame::onDocumentCreationFailed(const std::wstring& path, const Tree::Directory& share,
                                          const std::error_code& code, const std::wstring& message)
{
    // The string after IDS_DOCUMENT_CREATION_FAILED is the one without a reason; the folder, share
    // and upload strings below follow the same pattern.
    postFailureBalloon(itemAt(path),
                       balloonWithReason(IDS_DOCUMENT_CREATION_FAILED, IDS_DOCUMENT_CREATION_FAILED + 1,
                                         getReasonText(code, message), {lastComponent(path), share.name()}));
}

void CMainFrame::onFolderCreationFailed(const std::wstring& path, const Tree::Directory& share,
                                        const std::error_code& code, const std::wstring& message)
{
    postFailureBalloon(itemAt(path),
                       balloonWithReason(IDS_FOLDER_CREATION_FAILED, IDS_FOLDER_CREATION_FAILED + 1,
                                         getReasonText(code, message), {lastComponent(path), share.name()}));
}

void CMainFrame::onShareCreationFailed(const std::wstring& path, const std::error_code& code,
                                       const std::wstring& message)
{
    postFailureBalloon(itemAt(path), balloonWithReason(IDS_SHARE_CREATION_FAILED, IDS_SHARE_CREATION_FAILED + 1,
                                               getReasonText(code, message), {lastComponent(path)}));
}

void CMainFrame::onDocumentUploadFailed(const Tree::File& file, const Tree::Directory& share,
                                        const std::error_code& code, const std::wstring& message)
{
    postFailureBalloon(itemOf(file),
                       balloonWithReason(IDS_DOCUMENT_UPLOAD_FAILED, IDS_DOCUMENT_UPLOAD_FAILED + 1,
                                         getReasonText(code, message), {file.name(), share.name()}));
}

void CMainFrame::onDocumentUploaded(const Tree::File& file, const Tree::Directory&)
{
    // An upload clears the item's failures without a balloon.
    postSuccess(itemOf(file));
}

void CMainFrame::onItemUnreadable(const Tree::Node& item, const Tree::Directory& share, const std::wstring& reason)
{
    const FailureBalloons::Item failed = itemOf(item);
    // It goes on only while the same item is there and opening it for reading is still denied.
    postFailureBalloon(failed,
                       balloon(item.asDirectory() ? IDS_FOLDER_UNREADABLE : IDS_DOCUMENT_UNREADABLE,
                               {item.name(), share.name(), reason}),
                       [failed] { return isStillThere(failed) && cannotBeRead(failed.path); });
}

void CMainFrame::onOtherName(const Tree::File& name, const Tree::Directory& share, const std::wstring& syncedPath)
{
    const FailureBalloons::Item item = itemOf(name);
    // It goes on while the same file is there and still has more than one hard link.
    postFailureBalloon(item, balloon(IDS_OTHER_NAME, {name.name(), share.name(), syncedPath}),
                       [item] { return isStillThere(item) && hasOtherNames(item.path); });
}

void CMainFrame::onItemNotSeen(const Tree::Node& item, const Tree::Directory& share, UnseenBecause because)
{
    // The reason's enum value offsets the string id, so each UnseenBecause value has its own
    // string for a share and for a node; it is a plain warning, not a remembered failure.
    const auto reason = static_cast<unsigned>(because);
    postBalloon(&item == &share ? balloon(IDS_SHARE_NOT_SEEN_BASE + reason, {share.name()})
                                : balloon(IDS_NODE_NOT_SEEN_BASE + reason, {item.name(), share.name()}),
                ui::BalloonLevel::Warning);
}

void CMainFrame::onCopyRestored(const RestoredCopy& copy)
{
    // copy.kind offsets the place string.
    const std::wstring place = text(IDS_RESTORED_PLACE_BASE + copy.kind, copy.name, copy.share);
    if (copy.outdated.empty())
    {
        postBalloon(balloon(IDS_COPY_LACKED_ITEMS, {place}), ui::BalloonLevel::Warning);
        return;
    }
    // Named below the copy, where the user looks for them.
    std::wstring first = copy.outdated.front();
    if (!copy.path.empty() && first.starts_with(copy.path + L'/'))
        first.erase(0, copy.path.size() + 1);
    const std::wstring documents = copy.outdated.size() == 1
                                       ? text(IDS_OLDER_DOCUMENT, first)
                                       : text(IDS_OLDER_DOCUMENTS, first, std::to_wstring(copy.outdated.size()));
    postBalloon(balloon(IDS_COPY_HELD_OLDER_DOCUMENTS, {place, documents}), ui::BalloonLevel::Warning);
}

void CMainFrame::onFormerVersionKept(const std::wstring& documentPath, const std::wstring& keptPath)
{
    // Only the file names are shown, not their folders.
    postBalloon(balloon(IDS_FORMER_VERSION_KEPT, {lastComponent(documentPath), lastComponent(keptPath)}),
                ui::BalloonLevel::Warning);
}

void CMainFrame::onRemovalKept(const Tree::Node& item, const Tree::Directory& share)
{
    const unsigned id = &item == &share ? IDS_SHARE_REMOVAL_KEPT
                        : item.asFile() ? IDS_DOCUMENT_REMOVAL_KEPT
                                        : IDS_FOLDER_REMOVAL_KEPT;
    postBalloon(balloon(id, {item.name(), share.name()}), ui::BalloonLevel::Warning);
}

void CMainFrame::onWayfoldFolderMissing(const std::wstring& folder)
{
    // Stops everything and asks the user; Retry starts over, and for Unlink the unlink's
    // completion starts over instead.
    post(
        [this, folder]
        {
            stopForRestart();
            if (retryAfterMissingFolder(folder))
                LoadConfigurationAndStart(false);
        });
}

void CMainFrame::onUnlinkCompleted()
{
    post(
        [this]
        {
            // The device is unregistered and the database and configuration cleared before
            // configuring again.
            mEngine.onDeviceUnregistered();
            mEngine.clearDatabaseAndConfiguration();
            LoadConfigurationAndStart(false);
        });
}

bool CMainFrame::runConfigurationDialog(Configuration& configuration, WayfoldApi& api,
                                        const ServerList& servers, bool passwordOnly)
{
    // mConfigurationDialog, set for the dialog's life by the scoped guard, lets the Open menu item
    // bring it to the front.
    listenForHandOver();
    mConfigurationDialog = true;
    qcl::scope::Guard clear([this] { mConfigurationDialog = false; });
    return mDesktop.editConfiguration(configuration, api, servers, passwordOnly);
}

bool CMainFrame::editConfiguration(Configuration& configuration, WayfoldApi& api, const ServerList& servers)
{
    QCL_LOG_INFO(L"Displaying configuration dialog...");
    if (!runConfigurationDialog(configuration, api, servers, false))
    {
        QCL_LOG_INFO(L"User dismissed configuration dialog");
        return false;
    }
    QCL_LOG_INFO(L"User correctly configured application");
    // After a successful configuration the new folder is opened; whether it opened is not checked.
    const std::wstring folder = Paths::wayfoldFolder(configuration.wayfoldFolderLocation);
    QCL_LOG_TRACE(L"Opening Wayfold Folder in Windows explorer: " << qcl::string::escaped(folder));
    mDesktop.openPath(folder);
    return true;
}

bool CMainFrame::editPassword(Configuration& configuration, WayfoldApi& api, const ServerList& servers)
{
    QCL_LOG_INFO(L"Displaying password dialog...");
    if (!runConfigurationDialog(configuration, api, servers, true))
    {
        QCL_LOG_INFO(L"User dismissed password dialog");
        return false;
    }
    QCL_LOG_INFO(L"User correctly entered password");
    return true;
}

void CMainFrame::createWayfoldShortcutInFavorites(const std::wstring& folder)
{
    try
    {
        // A bookmark that cannot be made is only logged.
        mDesktop.addFolderBookmark(folder);
    }
    catch (const qcl::basic_runtime_error<wchar_t>& error)
    {
        QCL_LOG_ERROR(L"Cannot create link '" << qcl::string::escaped(folder) << L"': " << error.message());
    }
}

void CMainFrame::onNewVersionAvailable(const Version& version, const std::string& installerUrl)
{
    post(
        [this, version, installerUrl]
        {
            // The version and the URL are stored even during a download, but the menu item keeps
            // showing progress until the download ends.
            mNewVersion = version;
            mUpgradeUrl = installerUrl;
            if (mIsDownloadingUpgrade)
                return;
            ChangeUpgradeMenuItem(std::nullopt);
            // The checker offers it again at every check and after every wake; the user hears of it once.
            if (mNotifyIcon.isAdded() && mOfferedVersions.insert(version).second)
                mNotifyIcon.ShowBalloon(text(IDS_NEW_VERSION), text(IDS_APP_TITLE),
                                        ui::BalloonLevel::Information);
        });
}

void CMainFrame::onUpgradeDownloadProgress(int percent)
{
    post(
        [this, percent]
        {
            // Progress that arrives after a cancel is ignored.
            if (mIsDownloadingUpgrade)
                ChangeUpgradeMenuItem(percent);
        });
}

void CMainFrame::onUpgradeDownloadFinished(const std::wstring& installerPath)
{
    QCL_LOG_INFO(L"An upgrade installer has been downloaded and is ready to be installed");
    // Logged on the worker thread; the rest runs from the queue.
    post([this, installerPath] { showUpgradeInstaller(installerPath); });
}

void CMainFrame::showUpgradeInstaller(const std::wstring& installerPath)
{
    // Waits for the download worker, then records the installer under the version that was being
    // fetched, so OnMenuUpgrade shows it again instead of downloading it anew.
    mEngine.waitForUpgradeDownload();
    mIsDownloadingUpgrade = false;
    mDownloadedInstaller.emplace(mDownloadingVersion, installerPath);
    ChangeUpgradeMenuItem(std::nullopt);
    showInstallerFolder(installerPath);
    if (mNotifyIcon.isAdded())
        mNotifyIcon.ShowBalloon(
            balloon(IDS_UPGRADE_DOWNLOADED, {installerPath, mDownloadingVersion.toWString()}),
            text(IDS_APP_TITLE), ui::BalloonLevel::Information);
}

void CMainFrame::showInstallerFolder(const std::wstring& installerPath)
{
    // The file is neither run nor handed to an opener (which would pick a program by the file's content, so
    // the server would choose what runs): the user finds it in its folder and installs it, and this program
    // runs on meanwhile.
    const std::wstring folder = parentFolderOf(installerPath);
    QCL_LOG_INFO(L"Showing the folder of upgrade installer '" << qcl::string::escaped(installerPath) << L"'");
    if (!mDesktop.openPath(folder))
        QCL_LOG_WARN(L"Cannot open folder " << qcl::string::escaped(folder, L'\''));
}

void CMainFrame::onUpgradeDownloadFailed(const std::wstring& reason)
{
    post(
        [this, reason]
        {
            if (!mIsDownloadingUpgrade)
                return; // ended on purpose (sleep, unlink, password): nothing went wrong
            // Waits for the worker, clears the download state and the menu item, and gives the
            // reason; an empty reason picks the string without one.
            mEngine.waitForUpgradeDownload();
            mIsDownloadingUpgrade = false;
            ChangeUpgradeMenuItem(std::nullopt);
            if (mNotifyIcon.isAdded())
                mNotifyIcon.ShowBalloon(balloonWithReason(IDS_UPGRADE_FAILED_BECAUSE, IDS_UPGRADE_FAILED,
                                                          getReasonText({}, reason), {}),
                                        text(IDS_APP_TITLE), ui::BalloonLevel::Error);
        });
}
} // namespace dwl
