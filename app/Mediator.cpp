/*
 * Wires the application's workers to one Callback, to the stored configuration and to the tree
 * database. The workers are the command processor, the scanner and its folder monitor, the upgrade
 * checker and downloader, and the API sessions. initialise takes the instance lock, loads the
 * database, loads the server list and configuration, and shows the dialog if needed. It then
 * configures the API and processor, opens and checks the Wayfold folder, records the tree root and
 * configures the upgrade workers. Only after that should start, startScanner and stop be called.
 * Worker events reach the Callback through runningCallback, which forwards only while mRunning is
 * set, or through report, which forwards under mReportMutex until destruction begins.
 */
#include "app/Mediator.h"

#include "app/Blacklist.h"
#include "app/Paths.h"
#include "app/StartFailure.h"
#include "app/WayfoldFolder.h"
#include "compat/FileApi.h"
#include "compat/LastError.h"
#include "json_spirit/Reader.h"
#include "json_spirit/Value.h"
#include "qcl/File.h"
#include "qcl/Format.h"
#include "qcl/Log.h"
#include "qcl/qcl_scope.h"

#include <algorithm>
#include <limits>

namespace dwl
{
namespace
{
// Long enough to mean "never" without overflowing a clock's deadline.
constexpr std::uint64_t maxIntervalSeconds = 100ull * 365 * 24 * 3600;

// Clamps before converting, so a huge configured value cannot overflow milliseconds. For example,
// UINT64_MAX seconds becomes 3,153,600,000 s, which is 3,153,600,000,000 ms and fits easily.
std::chrono::milliseconds fromSeconds(std::uint64_t seconds)
{
    return std::chrono::seconds(std::min(seconds, maxIntervalSeconds));
}

// curl takes option flags such as CURLOPT_SSL_VERIFYPEER as a long, so the bool is widened here.
long flag(bool on)
{
    return on ? 1L : 0L;
}

// A file of the data folder; a data folder that cannot be made or used (it belongs to another user, say)
// stops the start.
std::wstring dataFile(std::wstring (*file)())
{
    try
    {
        return file();
    }
    catch (const qcl::basic_runtime_error<wchar_t>& error)
    {
        // Only wide runtime errors are turned into a StartFailure; any other exception passes
        // through unchanged.
        throw StartFailure(Paths::dataFolderFailure(error.message()));
    }
}

// Without a list that names at least one server, nothing can be configured. The list is the first of `places`
// that is there.
ServerList loadServerList(const std::vector<std::wstring>& places)
{
    // The order of `places` is the priority: the first path that is an existing file wins, and
    // later ones are not looked at.
    const auto found = std::find_if(places.begin(), places.end(), Paths::isFile);
    // With more than one place, the message names only the first two.
    if (found == places.end())
        throw StartFailure(
            places.size() == 1
                ? qcl::format(L"Cannot find the list of servers '%1%'.", places[0])
                : qcl::format(L"Cannot find the list of servers: there is no file '%1%' beside the "
                              L"program, nor '%2%'.",
                              places[0], places[1]));
    const std::wstring& path = *found;
    QCL_LOG_TRACE(L"File containing list of servers: " << qcl::string::escaped(path));
    bool namesServers = false;
    try
    {
        // Both a failed read and a failed parse land in the catches below, and so does a throw
        // from loadFromValue.
        const json_spirit::Value root = json_spirit::readFile(path);
        // A missing or false "Servers" member skips loading and falls through past the try to the
        // "names no server" failure.
        namesServers = static_cast<bool>(root["Servers"]);
        if (namesServers)
            return ServerList::loadFromValue(root);
    }
    catch (const qcl::SystemError& error)
    {
        // The path is named once: the system's text says what is wrong with it.
        throw StartFailure(Paths::sentence(
            qcl::format(L"Cannot read the list of servers '%1%': %2%", path, error.systemText())));
    }
    catch (...)
    {
        throw StartFailure(Paths::sentence(qcl::format(L"Cannot read the list of servers '%1%': %2%", path,
                                                       qcl::currentExceptionMessage())));
    }
    // Reached only when the file was read but its "Servers" member tested false.
    throw StartFailure(qcl::format(L"The list of servers '%1%' names no server.", path));
}
} // namespace

// Keeps the folder path in mFolder beside the formatted message, so a catcher can name the folder
// on its own.
Mediator::MissingFolder::MissingFolder(const std::wstring& folder)
    : basic_runtime_error(qcl::format(L"Cannot find folder '%1%'", folder)), mFolder(folder)
{
}

// Only wires callbacks; no worker thread is started until start or startScanner.
Mediator::Mediator() : mCommandProcessor(mApi, *this)
{
    mScanner.setSnapshotCallback(
        [this](Tree::Directory* root, const ScanWindow& window)
        {
            // The scanner keeps its own tree. The processor gets a deep copy whose ownership moves
            // from the Node pointer into a Directory pointer.
            std::unique_ptr<Tree::Node> copy = root->clone();
            mCommandProcessor.postSnapshot(std::unique_ptr<Tree::Directory>(copy.release()->asDirectory()), window);
        });
    // A folder error from the scanner goes to onWayfoldFolderMissing, which reports it at most
    // once per run.
    mScanner.setFolderErrorCallback([this](const std::wstring& message) { onWayfoldFolderMissing(message); });

    // One handler serves all four threads; onThreadError tells them apart by comparing the thread
    // pointer with the scanner and its monitor.
    const qcl::NamedThread::ErrorCallback threadError = [this](qcl::NamedThread* thread)
    { onThreadError(thread); };
    mCommandProcessor.setErrorCallback(threadError);
    mScanner.setErrorCallback(threadError);
    mScanner.folderMonitor().setErrorCallback(threadError);
    mUpgradeChecker.setErrorCallback(threadError);

    // Goes through report rather than runningCallback, so a new version is announced even while
    // threads are stopped, though never during destruction.
    mUpgradeChecker.setNewVersionHandler(
        [this](const Version& version, const std::string& installerUrl)
        { report([&](Callback& callback) { callback.onNewVersionAvailable(version, installerUrl); }); });
    // The downloader calls back into onUpgradeDownloadProgress, onUpgradeDownloadFinished and
    // onUpgradeDownloadFailed below.
    mUpgradeDownloader.setCallback(this);
}

Mediator::~Mediator()
{
    {
        // Set under the same mutex report takes. A report already running finishes first, and any
        // report after this sees mDestroying and does nothing.
        std::lock_guard lock(mReportMutex);
        mDestroying = true;
    }
    // stop can throw, and a destructor must not, so the failure is only logged.
    try
    {
        stop();
    }
    catch (...)
    {
        QCL_LOG_ERROR(L"Cannot cleanly stop the application: " << qcl::currentExceptionMessage());
    }
}

void Mediator::setApplicationVersion(const Version& version)
{
    // The version also gets stamped into the configuration when it is loaded, so it must be set
    // before initialise to be recorded there.
    mApplicationVersion = version;
    mUpgradeChecker.setCurrentVersion(version);
    mSerializer.setApplicationVersion(version.toWString());
}

void Mediator::setUserAgent(const std::string& userAgent)
{
    // The same user agent is given to the API session and to both upgrade sessions.
    for (url::Session* session : {&mApi.session(), &mUpgradeChecker.session(), &mUpgradeDownloader.session()})
        session->setOption(CURLOPT_USERAGENT, userAgent.c_str());
}

// Returns false only when the user cancels the configuration dialog; every other failure throws.
// Locking, loading the database and loading the configuration each skip work already done, so
// calling it again after a false return reuses them.
bool Mediator::initialise()
{
    lockInstance();
    loadDatabase();
    loadConfigurationFromFileIfNecessary();
    Configuration& configuration = *mConfiguration;
    // The proxy is set before the dialog, which is handed mApi, so the dialog reaches the server
    // through the same proxy.
    if (!configuration.proxy.empty())
        mApi.session().setOption(CURLOPT_PROXY, configuration.proxy.c_str());
    if (!showConfigurationDialogIfNecessary())
        return false;

    // Can still be null after the dialog if the configured server name is not in the list.
    const ServerList::Server* chosen = server();
    if (chosen == nullptr)
        throw qcl::basic_runtime_error<wchar_t>(
            qcl::format(L"Cannot find server '%1%' in the list of servers", configuration.server));
    configureApi(*chosen);
    configureCommandProcessor(*chosen);

    // The folder must pass its checks before its identity is recorded in the tree and handed to
    // the scanner and the processor.
    openWayfoldFolder(wayfoldFolder());
    recordTreeRoot(mWayfoldFolder);
    mScanner.setFolder(mWayfoldFolder);
    mCommandProcessor.setFolder(mWayfoldFolder);
    // The value is clamped to 3,153,600,000 before the signed cast, so it cannot turn negative.
    mScanner.setRescanInterval(
        static_cast<std::int64_t>(std::min(configuration.rescanIntervalInSeconds, maxIntervalSeconds)));
    configureUpgradeWorkers(*chosen);
    return true;
}

void Mediator::lockInstance()
{
    // The lock is taken once and kept across further initialise calls.
    if (!mLock.isHeld())
        mLock.lock(dataFile(&Paths::lockFile));
}

void Mediator::loadDatabase()
{
    // The database is loaded at most once; later calls keep the tree already in memory.
    if (mTree)
        return;
    mSerializer.open(dataFile(&Paths::databaseFile));
    std::unique_ptr<Tree::Directory> tree = mSerializer.loadTree();
    if (!tree)
    {
        // An empty database gets a root with local ID 0 and no name, saved at once. Local ID 0 is
        // what isRecordedFolder and recordTreeRoot read as "no folder recorded yet".
        tree = std::make_unique<Tree::Directory>(0, L"");
        mSerializer.saveTree(*tree);
    }
    mTree = std::move(tree);
    // The processor works on this same tree object, takes creation intents from the serializer,
    // and resumes message numbering from the stored value.
    mCommandProcessor.setTree(*mTree);
    mCommandProcessor.setCreationIntents(mSerializer);
    mCommandProcessor.setNextServerMessageNumber(mSerializer.getNextServerMessageNumber());
}

void Mediator::loadConfigurationFromFileIfNecessary()
{
    if (!mServerList)
    {
        // An explicit mServerListFile replaces the default search places entirely.
        mServerList = std::make_unique<ServerList>(loadServerList(
            mServerListFile.empty() ? Paths::serverListFiles() : std::vector<std::wstring>{mServerListFile}));
    }
    if (!mConfiguration)
    {
        // Defaults come first and the file overwrites them. Any failure to load, such as no file
        // on a first run, forces the dialog.
        auto configuration = std::make_unique<Configuration>(Configuration::withDefaults());
        try
        {
            Configuration::load(*configuration, Paths::configurationFile());
        }
        catch (...)
        {
            QCL_LOG_DEBUG(L"Cannot load configuration file: " << qcl::currentExceptionMessage());
            configuration->mustShowConfigurationDialog = true;
        }
        // The loaded version is always overwritten with the running application's version.
        configuration->version = mApplicationVersion;
        mConfiguration = std::move(configuration);
    }
}

bool Mediator::showConfigurationDialogIfNecessary()
{
    Configuration& configuration = *mConfiguration;
    // The dialog is skipped only when it is not forced and the configured server is in the list.
    if (!configuration.mustShowConfigurationDialog && server() != nullptr)
        return true;

    // Copy taken before editing, so the account and folder can be compared with what the user
    // chose.
    const Configuration before = configuration;
    // A cancel returns at once, before any reset or save.
    if (!mCallback->editConfiguration(configuration, mApi, *mServerList))
        return false;
    const std::wstring folder = wayfoldFolder();
    mCallback->createWayfoldShortcutInFavorites(folder);

    // The same account in the same folder goes on where it was: emptying the picture of a folder that still
    // holds its files would send every one of them to the server again as new. The dialog accepted the
    // folder's content by the same test.
    const bool sameAccountAndFolder = isSameAccountAndFolder(
        before, configuration.server, configuration.userName, configuration.wayfoldFolderLocation);
    // A changed account or folder resets the tree, the message number and the device ID. So does
    // an empty tree: with no children the reset loses nothing, and a stale message number or
    // device ID cannot outlive it.
    if (!sameAccountAndFolder || mTree->children().empty())
    {
        if (!mTree->children().empty())
        {
            QCL_LOG_WARN(L"Clearing the database because the configuration has been modified");
            mTree->removeAllChildren();
        }
        // The processor and the stored value are both set to zero so they stay in step.
        mCommandProcessor.setNextServerMessageNumber(0);
        mSerializer.setNextServerMessageNumber(0);
        // The nil device ID reaches the API and the processor through configureApi and
        // configureCommandProcessor.
        configuration.deviceId = qcl::uint128();
    }
    configuration.mustShowConfigurationDialog = false;
    // Saved with the flag cleared, so the next start skips the dialog while the server stays in
    // the list.
    Configuration::save(configuration, Paths::configurationFile());
    return true;
}

void Mediator::configureApi(const ServerList::Server& chosen)
{
    const Configuration& configuration = *mConfiguration;
    mApi.setServerUrl(chosen.restUrl);
    mApi.setCheckForGenuineServer(chosen.checkForGenuineServer);
    // Certificate checking is chosen per server, and the upgrade sessions get the same flag in
    // configureUpgradeWorkers.
    mApi.session().setOption(CURLOPT_SSL_VERIFYPEER, flag(chosen.checkCertificate));
    mApi.setCredentials(configuration.userName, configuration.password);
    mApi.setUserId(configuration.userId);
    mApi.setDeviceId(configuration.deviceId);
}

void Mediator::configureCommandProcessor(const ServerList::Server& chosen)
{
    const Configuration& configuration = *mConfiguration;
    mCommandProcessor.setDeviceId(configuration.deviceId);
    // A negative size is clamped before the unsigned cast. For example, -1 becomes 0 rather than
    // 18446744073709551615.
    mCommandProcessor.setMaxUploadSize(
        static_cast<std::uint64_t>(std::max<std::int64_t>(chosen.maxUploadSize, 0)));
    mCommandProcessor.setPollingInterval(fromSeconds(chosen.messagePollingIntervalInSeconds));
    // A blacklist set in the configuration replaces the server list's default entirely; the two
    // are not merged.
    mCommandProcessor.setDocumentBlacklist(
        joinBlacklist(configuration.documentBlackList.value_or(mServerList->documentBlackList())));
    mCommandProcessor.setFolderBlacklist(
        joinBlacklist(configuration.folderBlackList.value_or(mServerList->folderBlackList())));
    // Without a scanner no snapshot ever comes, and the server must not wait for one.
    mCommandProcessor.setFirstSnapshotAwaited(configuration.mustMonitorFolder);
}

void Mediator::openWayfoldFolder(const std::wstring& folder)
{
    // The folder is opened twice, as a handle and as a pinned identity; the file-ID test below
    // ties the two together.
    qcl::Handle handle;
    PinnedFolder pinned;
    try
    {
        // Throws FolderOpenToOthers when others can reach the folder, and a SystemError when it
        // cannot be opened.
        handle = openUsersOwnFolder(folder);
        pinned = PinnedFolder::of(folder);
    }
    catch (const FolderOpenToOthers& error)
    {
        // Nothing of it may reach the server under this user's account until the user mends it.
        throw StartFailure(error.cause() + L"\n\n" + error.remedy(true));
    }
    catch (const qcl::SystemError&)
    {
        // Any system error while opening counts as the folder being missing.
        throw MissingFolder(folder);
    }
    // Both opens must have met the folder that was checked to be the user's own.
    if (qcl::File::getFileId(handle.get()) != pinned.localId() || !isRecordedFolder(pinned))
        throw MissingFolder(folder);
    // The handle stays open while running; stop closes it.
    mFolderHandle = std::move(handle);
    mWayfoldFolder = pinned;
}

// Another folder than the one the tree was recorded from is taken only when it holds some of the recorded Shares: a
// folder restored from a copy, or moved to another disk (its items are then known again by their names). An empty
// folder in its place (a mount point whose disk is not mounted, a folder made anew) is the Wayfold folder missing,
// not the removal of every Share.
bool Mediator::isRecordedFolder(const PinnedFolder& folder) const
{
    // A fresh tree (local ID 0), or a folder with the recorded ID, is accepted without looking
    // inside.
    const std::uint64_t recorded = mTree->localId();
    if (recorded == 0 || recorded == folder.localId())
        return true;
    std::size_t shares = 0;
    try
    {
        const compat::at::Descriptor opened = folder.open();
        // Only directory children count as Shares; files at the root are skipped. The first Share
        // found by name accepts the folder.
        for (const Tree::Node& child : mTree->children())
        {
            if (!child.asDirectory())
                continue;
            ++shares;
            if (PinnedFolder::holdsFolder(opened, child.name()))
            {
                QCL_LOG_INFO(L"The Wayfold folder " << qcl::string::escaped(folder.path(), L'\'')
                                                    << L" is not the folder it was (local ID "
                                                    << Tree::formatLocalId(folder.localId()) << L" instead of "
                                                    << Tree::formatLocalId(recorded)
                                                    << L"), but holds its Shares: taken as restored or moved");
                return true;
            }
        }
    }
    catch (const PinnedFolder::Lost&)
    {
        // A folder lost while being opened or probed is not the recorded one.
        return false;
    }
    // A tree without Shares has nothing that could be wrongly removed, so any folder is accepted.
    // By contrast, recorded ID 42 against folder 57 with three Shares, none present, is logged and
    // rejected.
    if (shares == 0)
        return true;
    QCL_LOG_ERROR(L"The folder at " << qcl::string::escaped(folder.path(), L'\'')
                                    << L" is not the Wayfold folder (local ID " << Tree::formatLocalId(folder.localId())
                                    << L" instead of " << Tree::formatLocalId(recorded) << L") and holds none of its "
                                    << shares << L" Shares");
    return false;
}

void Mediator::recordTreeRoot(const PinnedFolder& folder)
{
    // Raises the changes that the database's listener stores. A folder restored or moved takes its new identity
    // once the engine has compared it with the tree: what it lacks was then not restored rather than removed.
    mTree->setName(folder.path());
    // The name always follows the current path, but a recorded local ID is kept even when the
    // folder's ID differs.
    if (mTree->localId() == 0)
        mTree->setLocalId(folder.localId());
}

void Mediator::configureUpgradeWorkers(const ServerList::Server& chosen)
{
    const Configuration& configuration = *mConfiguration;
    // Each interval is clamped through fromSeconds, so 0 means no wait and a huge value means
    // about a century.
    mUpgradeChecker.setDelayBeforeCheck(fromSeconds(chosen.delayBeforeCheckingForUpgradeInSeconds));
    mUpgradeChecker.setPollingInterval(fromSeconds(chosen.upgradeInfoPollingIntervalInSeconds));
    mUpgradeChecker.setRetryInterval(fromSeconds(chosen.upgradeInfoRetryIntervalInSeconds));
    mUpgradeChecker.setUpgradeInfoUrl(chosen.upgradeInfoUrl);
    // The API session got its proxy and certificate flag in initialise; the upgrade sessions get
    // theirs here.
    for (url::Session* session : {&mUpgradeChecker.session(), &mUpgradeDownloader.session()})
    {
        session->setOption(CURLOPT_SSL_VERIFYPEER, flag(chosen.checkCertificate));
        if (!configuration.proxy.empty())
            session->setOption(CURLOPT_PROXY, configuration.proxy.c_str());
    }
}

bool Mediator::reenterPassword()
{
    Configuration& configuration = *mConfiguration;
    // A cancel leaves the saved configuration and the API credentials untouched.
    if (!mCallback->editPassword(configuration, mApi, *mServerList))
        return false;
    Configuration::save(configuration, Paths::configurationFile());
    // Only the API gets the new credentials; nothing else is told.
    mApi.setCredentials(configuration.userName, configuration.password);
    return true;
}

void Mediator::start()
{
    QCL_LOG_INFO(L">>> Starting application threads");
    // Set before threads start, so events they raise at once reach the Callback through
    // runningCallback.
    mRunning.exchange(true);
    // Lets a missing folder be reported again, once, in this run.
    mFolderMissingReported = false;
    mCommandProcessor.forgetReportedStates();
    // The scanner is not started here; startScanner does that separately.
    mCommandProcessor.start();
    mUpgradeChecker.start();
    QCL_LOG_INFO(L"<<< Started application threads");
}

void Mediator::stop()
{
    // Calling stop when not running only waits for a pending unlink.
    if (!mRunning.load())
    {
        // Not running, yet an unlink may be under way: closing ends it too.
        if (mUnlinkTask.valid())
        {
            qcl::scope::Guard allowSockets([this] { mApi.setMustCloseSocket(false); });
            // Forces the API's open socket closed so the unlink request ends; the guard clears the
            // flag after the wait so later requests work.
            mApi.setMustCloseSocket(true);
            mUnlinkTask.wait();
        }
        return;
    }
    QCL_LOG_INFO(L">>> Stopping application threads");
    // Cleared first, so events raised while threads wind down are no longer forwarded.
    mRunning.exchange(false);
    // Runs on every exit, including a throw from the stop calls below.
    qcl::scope::Guard cleanUp(
        [this]
        {
            mApi.setMustCloseSocket(false);
            mFolderHandle.close();
        });
    mApi.setMustCloseSocket(true);
    // The task's result stays in the future after wait, for onDeviceUnregistered to read.
    if (mUnlinkTask.valid())
        mUnlinkTask.wait();
    // Joins a thread that ended by itself too, so that it can be started again.
    mCommandProcessor.stop();
    // The scanner is left running; stopScanner stops it.
    mUpgradeChecker.stop();
    QCL_LOG_INFO(L"<<< Stopped application threads");
}

void Mediator::unlink()
{
    // Captured by value before the task starts, so the task never reads the configuration. A nil
    // ID, or no configuration, sends no request.
    const qcl::uint128 deviceId = mConfiguration ? mConfiguration->deviceId : qcl::uint128();
    // Assigning over a previous std::async future blocks until that earlier task has finished.
    mUnlinkTask =
        std::async(std::launch::async,
                   [this, deviceId]
                   {
                       // Reports completion on every exit. If unregisterDevice throws, the
                       // exception stays in the future and get rethrows it in
                       // onDeviceUnregistered.
                       qcl::scope::Guard completed(
                           [this] { report([](Callback& callback) { callback.onUnlinkCompleted(); }); });
                       if (!deviceId.isNil())
                           mApi.unregisterDevice(deviceId);
                       return deviceId;
                   });
}

void Mediator::onDeviceUnregistered()
{
    // get consumes the future, so a second call finds it invalid and returns at once.
    if (!mUnlinkTask.valid())
        return;
    try
    {
        const qcl::uint128 deviceId = mUnlinkTask.get();
        if (!deviceId.isNil())
            QCL_LOG_INFO(L"Unregistered device: " << deviceId);
    }
    catch (const qcl::basic_runtime_error<wchar_t>& error)
    {
        // Only wide runtime errors are caught; any other exception from the task propagates to the
        // caller.
        QCL_LOG_WARN(L"Cannot unregister Device: " << error.message());
    }
}

void Mediator::clearDatabaseAndConfiguration()
{
    QCL_LOG_INFO(L"Erasing configuration and clearing the Tree database");
    Configuration& configuration = *mConfiguration;
    // The folder location goes back to the default rather than being emptied, and the forced
    // dialog asks for the rest.
    configuration.wayfoldFolderLocation = Paths::defaultFolderLocation();
    configuration.server.clear();
    configuration.userName.clear();
    configuration.password.clear();
    configuration.mustShowConfigurationDialog = true;
    configuration.deviceId = qcl::uint128();
    configuration.userId = qcl::uint128();
    Configuration::save(configuration, Paths::configurationFile());

    // Only the children are removed; the root keeps its name and local ID.
    mTree->removeAllChildren();
    mCommandProcessor.setDeviceId(qcl::uint128());
    mCommandProcessor.setNextServerMessageNumber(0);
    mSerializer.setNextServerMessageNumber(0);
    mApi.setDeviceId(qcl::uint128());
}

const ServerList::Server* Mediator::server() const
{
    // Null before the list or configuration is loaded, or when the configured name is not in the
    // list.
    if (!mServerList || !mConfiguration)
        return nullptr;
    return mServerList->find(mConfiguration->server);
}

std::string Mediator::serverBaseUrl() const
{
    const ServerList::Server* chosen = server();
    return chosen != nullptr ? chosen->baseUrl : std::string();
}

std::wstring Mediator::wayfoldFolder() const
{
    return mConfiguration ? Paths::wayfoldFolder(mConfiguration->wayfoldFolderLocation) : std::wstring();
}

Mediator::Callback* Mediator::runningCallback() const
{
    // Null when stopped, so every forwarder below drops its event.
    return mRunning.load() ? mCallback : nullptr;
}

template <class Call> void Mediator::report(Call&& call)
{
    std::lock_guard lock(mReportMutex);
    // Unlike runningCallback, this forwards whether or not threads run, and the call is made while
    // the mutex is held.
    if (!mDestroying && mCallback != nullptr)
        call(*mCallback);
}

void Mediator::onThreadError(qcl::NamedThread* thread)
{
    // The scanner and its monitor fail to start on a folder that has gone since the last scan: that is the
    // folder's loss, not a fault of the program.
    const bool watchesFolder = thread == &mScanner || thread == &mScanner.folderMonitor();
    // A scanner or monitor failure counts as a lost folder only when the folder is no longer at
    // its path; otherwise it is a plain thread error.
    if (watchesFolder && !mWayfoldFolder.isStillAtPath())
    {
        onWayfoldFolderMissing(qcl::currentExceptionMessage());
        return;
    }
    if (Callback* callback = runningCallback())
        callback->onThreadError(*thread);
}

void Mediator::onWayfoldFolderMissing(const std::wstring& reason)
{
    Callback* callback = runningCallback();
    // The exchange lets the first caller of a run report and silences the rest. When not running,
    // the flag stays clear, so a later run can still report.
    if (callback == nullptr || mFolderMissingReported.exchange(true))
        return;
    QCL_LOG_ERROR(Paths::sentence(reason) << L" Nothing is synchronised until it is back.");
    callback->onWayfoldFolderMissing(wayfoldFolder());
}

void Mediator::onDeviceRegistered(const qcl::uint128& deviceId)
{
    // The new ID is kept by the API and saved in the configuration at once, so it survives a
    // restart.
    mApi.setDeviceId(deviceId);
    mConfiguration->deviceId = deviceId;
    Configuration::save(*mConfiguration, Paths::configurationFile());
}

void Mediator::onFileTooBig(const std::wstring& path, std::uint64_t size, std::uint64_t maximumSize)
{
    if (Callback* callback = runningCallback())
        callback->onFileTooBig(path, size, maximumSize);
}

void Mediator::onServerUnavailable(const url::Error& error)
{
    if (Callback* callback = runningCallback())
        callback->onServerUnavailable(error);
}

void Mediator::onServerAvailable()
{
    if (Callback* callback = runningCallback())
        callback->onServerAvailable();
}

void Mediator::setSynchronising(bool synchronising)
{
    if (Callback* callback = runningCallback())
        callback->setSynchronising(synchronising);
}

void Mediator::setNextServerMessageNumber(std::uint64_t number)
{
    // Only the stored number is updated; the processor keeps its own count.
    mSerializer.setNextServerMessageNumber(number);
}

void Mediator::onDocumentDownloaded(const Tree::File& file, const Tree::Directory& share)
{
    if (Callback* callback = runningCallback())
        callback->onDocumentDownloaded(file, share);
}

void Mediator::onDocumentDownloadFailed(const std::wstring& name, const std::wstring& folderPath,
                                        const std::wstring& reason)
{
    if (Callback* callback = runningCallback())
        callback->onDocumentDownloadFailed(name, folderPath, reason);
}

void Mediator::onFolderDownloadFailed(const std::wstring& name, const std::wstring& parentPath,
                                      const std::wstring& reason)
{
    if (Callback* callback = runningCallback())
        callback->onFolderDownloadFailed(name, parentPath, reason);
}

void Mediator::onLocalRemovalFailed(const Tree::Node& node, const Tree::Directory& share,
                                    const std::wstring& reason)
{
    if (Callback* callback = runningCallback())
        callback->onLocalRemovalFailed(node, share, reason);
}

void Mediator::onLocalUpdateBlocked(const Tree::Node& node, const Tree::Directory& share,
                                    const std::wstring& reason)
{
    if (Callback* callback = runningCallback())
        callback->onLocalUpdateBlocked(node, share, reason);
}

void Mediator::onDocumentCreationFailed(const std::wstring& path, const Tree::Directory& share,
                                        const std::error_code& code, const std::wstring& message)
{
    if (Callback* callback = runningCallback())
        callback->onDocumentCreationFailed(path, share, code, message);
}

void Mediator::onFolderCreationFailed(const std::wstring& path, const Tree::Directory& share,
                                      const std::error_code& code, const std::wstring& message)
{
    if (Callback* callback = runningCallback())
        callback->onFolderCreationFailed(path, share, code, message);
}

void Mediator::onShareCreationFailed(const std::wstring& path, const std::error_code& code,
                                     const std::wstring& message)
{
    if (Callback* callback = runningCallback())
        callback->onShareCreationFailed(path, code, message);
}

void Mediator::onDocumentUploadFailed(const Tree::File& file, const Tree::Directory& share,
                                      const std::error_code& code, const std::wstring& message)
{
    if (Callback* callback = runningCallback())
        callback->onDocumentUploadFailed(file, share, code, message);
}

void Mediator::onDocumentUploaded(const Tree::File& file, const Tree::Directory& share)
{
    if (Callback* callback = runningCallback())
        callback->onDocumentUploaded(file, share);
}

void Mediator::onItemUnreadable(const Tree::Node& item, const Tree::Directory& share, const std::wstring& reason)
{
    if (Callback* callback = runningCallback())
        callback->onItemUnreadable(item, share, reason);
}

void Mediator::onOtherName(const Tree::File& name, const Tree::Directory& share, const std::wstring& syncedPath)
{
    if (Callback* callback = runningCallback())
        callback->onOtherName(name, share, syncedPath);
}

void Mediator::onItemNotSeen(const Tree::Node& item, const Tree::Directory& share, UnseenBecause because)
{
    if (Callback* callback = runningCallback())
        callback->onItemNotSeen(item, share, because);
}

void Mediator::onCopyRestored(const RestoredCopy& copy)
{
    if (Callback* callback = runningCallback())
        callback->onCopyRestored(copy);
}

void Mediator::requestRescan()
{
    // Only asks the scanner; whether it acts depends on its running state.
    mScanner.requestRescan();
}

void Mediator::onFormerVersionKept(const std::wstring& documentPath, const std::wstring& keptPath)
{
    if (Callback* callback = runningCallback())
        callback->onFormerVersionKept(documentPath, keptPath);
}

void Mediator::onRemovalKept(const Tree::Node& item, const Tree::Directory& share)
{
    if (Callback* callback = runningCallback())
        callback->onRemovalKept(item, share);
}

void Mediator::startScanner()
{
    // With monitoring disabled, the scanner is never started, matching the processor being told
    // not to await a first snapshot.
    if (!mConfiguration->mustMonitorFolder)
    {
        QCL_LOG_WARN(L"Cannot start Wayfold folder scanner because it is disabled by configuration.");
        return;
    }
    mScanner.start();
}

void Mediator::stopScanner()
{
    mScanner.stop();
}

void Mediator::onUpgradeDownloadProgress(int percent)
{
    // Upgrade download events go through report, so they reach the Callback even while the threads
    // are stopped.
    report([&](Callback& callback) { callback.onUpgradeDownloadProgress(percent); });
}

void Mediator::onUpgradeDownloadFinished(const std::wstring& installerPath)
{
    report([&](Callback& callback) { callback.onUpgradeDownloadFinished(installerPath); });
}

void Mediator::onUpgradeDownloadFailed(const std::wstring& reason)
{
    report([&](Callback& callback) { callback.onUpgradeDownloadFailed(reason); });
}
} // namespace dwl
