// Local changes sent to the server: the tree delta's callbacks and the upload of documents.

#include "sync/CommandProcessor.h"

#include "compat/LastError.h"
#include "qcl/Format.h"
#include "qcl/LocalFileNames.h"
#include "qcl/Log.h"
#include "qcl/qcl_scope.h"
#include "sync/CommandProcessorFiles.h"

#include <mutex>

namespace dwl
{
using namespace commandprocessor;

namespace
{
// "(share/asset)" for log lines.
std::wstring idsOf(const Tree::Node& node)
{
    std::wostringstream text;
    text << L"(" << node.shareId() << L"/" << node.assetId() << L")";
    return text.str();
}

// Marks the directories of the snapshot whose local id is in `folders` as not to be compared yet.
void markUnsettled(Tree::Directory& directory, const std::set<std::uint64_t>& folders)
{
    if (folders.contains(directory.localId()))
        directory.setContentUnsettled();
    for (Tree::Node& child : directory.children())
        if (Tree::Directory* folder = child.asDirectory())
            markUnsettled(*folder, folders);
}

std::wstring quoted(const std::wstring& name)
{
    std::wostringstream text;
    text << qcl::string::escaped(name, L'\'');
    return text.str();
}

// Not-found-or-forbidden and bad-request answers count as the server refusing the request: callers
// then make the tree follow the disk and go on, while any other url::Error is rethrown with
// context and ends this attempt at the delta.
bool isRefusal(const url::Error& error)
{
    return dynamic_cast<const url::NotFoundOrForbiddenError*>(&error) ||
           dynamic_cast<const url::BadRequestError*>(&error);
}
} // namespace

// Returns true once the snapshot has been compared and applied, or given up on; returns false when
// a newer pending snapshot stopped it through StoppedTreeDelta.
bool CommandProcessor::processNewSnapShot(std::unique_ptr<Tree::Directory> snapshot, const ScanWindow& window)
{
    QCL_LOG_DEBUG(L">>> Processing snapshot");
    // A comparison stopped by a newer snapshot leaves its window to that one.
    if (mUnjudgedWindow)
        mUnjudgedWindow->append(window);
    else
        mUnjudgedWindow = window;
    mScanNotes.settle(tree(), *snapshot,
                      {[this](const Tree::Node& folder, const Tree::Directory& share, const std::wstring& reason)
                       { mCallback.onItemUnreadable(folder, share, reason); },
                       [this](const Tree::File& name, const Tree::Directory& share, const std::wstring& syncedPath)
                       { mCallback.onOtherName(name, share, syncedPath); }});
    // mUnsettledFolders holds the folders whose downloads settleDownloads postponed; the
    // snapshot's copies of them are marked so their content is not compared until those downloads
    // are settled.
    if (!mUnsettledFolders.empty())
        markUnsettled(*snapshot, mUnsettledFolders);
    try
    {
        // runTreeDelta returns false only when the server could not be reached; the same snapshot
        // is then retried after a wait, which a pending newer snapshot cuts short, so that the
        // next callback's checkIfMustStopTreeDelta throws StoppedTreeDelta.
        bool done = runTreeDelta(*snapshot);
        while (!done)
        {
            checkInterruption();
            waitBeforeRetryingSnapshot();
            done = runTreeDelta(*snapshot);
        }
        settleDoubts();
        mKeptRemovals.clear();
        QCL_LOG_DEBUG(L"<<< Processed snapshot");
        return true;
    }
    catch (const StoppedTreeDelta&)
    {
        QCL_LOG_DEBUG(L"<<< Stopped processing snapshot because a more recent snapshot is available");
        return false;
    }
}

void CommandProcessor::settleDoubts()
{
    // mSettlingScans counts consecutive finished snapshots that left items in doubt. Each one
    // requests a rescan until kMostSettlingScans requests in a row have been made; after that, no
    // more are requested until a snapshot with nothing in doubt resets the count to 0.
    const bool inDoubt = mAbsenceRule.leftItemsInDoubt();
    mAbsenceRule.commit();
    // The next snapshot starts its own window.
    mUnjudgedWindow.reset();
    if (!inDoubt)
        mSettlingScans = 0;
    else if (mSettlingScans < kMostSettlingScans)
    {
        ++mSettlingScans;
        QCL_LOG_DEBUG(L"Items of the snapshot are in doubt: the folder is scanned again");
        mCallback.requestRescan();
    }
}

// Returns false only on a url::Error, so the caller waits and retries. It returns true when the
// delta finished, and also when it cannot be finished, so that a snapshot which will never succeed
// is not retried forever.
bool CommandProcessor::runTreeDelta(Tree::Directory& snapshot)
{
    // A node left behind by an interrupted change may claim a local id that now belongs to another item; each
    // round drops such nodes, so a few rounds settle it.
    for (int round = 0; round < 8; ++round)
    {
        // Each attempt starts with its caches cleared. For example, serverChildren reads each
        // folder listing again rather than trusting one that an earlier attempt read before a
        // failure.
        mServerChildren.clear();
        mPropertiesRead.clear();
        mMessagesAheadRead = false;
        try
        {
            // The rule is told whether this is the first snapshot processed since start.
            mAbsenceRule.begin(*mUnjudgedWindow, !mFirstSnapshotProcessed);
            determineTreeDelta(*this, tree(), snapshot, mAbsenceRule);
            return true;
        }
        catch (const url::Error& error)
        {
            onServerUnavailable(error);
            return false;
        }
        catch (const Tree::DuplicatedLocalIdError& error)
        {
            QCL_LOG_WARN(error.message());
            // The node of the error may be gone with an addition that was undone: the id is read from the
            // text.
            const auto localId = localIdOf(error);
            // When no node of that id could be dropped, another round would only meet the same
            // error, so the snapshot is given up.
            const bool dropped = localId && dropStaleNodesOfLocalId(*localId);
            if (!dropped)
            {
                QCL_LOG_ERROR(L"Cannot process snapshot: " << error.message());
                return true;
            }
        }
    }
    // Eight rounds, each dropping stale nodes of one id, did not clear the duplicates; true stops
    // the caller from retrying.
    QCL_LOG_ERROR(L"Cannot process snapshot: local IDs are still duplicated");
    return true;
}

// Sleeps up to mSnapshotRetryInterval on mCondition under mMutex, waking early when a snapshot is
// pending. It checks for interruption at each wake-up and once more before returning.
void CommandProcessor::waitBeforeRetryingSnapshot()
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(mSnapshotRetryInterval).count();
    QCL_LOG_DEBUG(L">>> Waiting for " << seconds << L" seconds before retrying processing the snapshot");
    const auto start = Clock::now();
    const auto deadline = start + mSnapshotRetryInterval;
    {
        std::unique_lock lock(mMutex);
        // wait_until may return without a notification, so both the pending flag and the clock are
        // tested again on each pass.
        while (!mPendingSnapshot && Clock::now() < deadline)
        {
            checkInterruption();
            mCondition.wait_until(lock, deadline);
        }
        checkInterruption();
    }
    QCL_LOG_DEBUG(L"<<< Woke up after "
                  << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count()
                  << L" seconds to retry processing the snapshot");
}

// Called at the start of each tree delta callback. The throw unwinds the delta up to
// processNewSnapShot, which returns false and leaves the newer snapshot to be processed.
void CommandProcessor::checkIfMustStopTreeDelta()
{
    checkInterruption();
    std::lock_guard lock(mMutex);
    if (mPendingSnapshot)
        throw StoppedTreeDelta();
}

// An empty optional means no blacklist. regex_match needs the whole name to match: the pattern
// "~.*" matches "~a.txt" but not "b~a.txt".
bool CommandProcessor::isBlacklisted(const std::optional<std::wregex>& blacklist,
                                     const std::wstring& name) const
{
    return blacklist && std::regex_match(name, *blacklist);
}

void CommandProcessor::onShareRenamed(Tree::Directory* oldSharePointer, Tree::Directory* newSharePointer)
{
    Tree::Directory& oldShare = *oldSharePointer;
    Tree::Directory& newShare = *newSharePointer;
    checkIfMustStopTreeDelta();
    setSynchronising(true);
    try
    {
        mApi.renameFolder({oldShare.shareId(), oldShare.assetId()}, newShare.name());
        onServerAvailable();
        oldShare.setName(newShare.name());
    }
    catch (const url::Error& error)
    {
        // Not found: the Share is gone and the name is only followed locally. Refused: the name is
        // followed and the Share is resynchronised. Any other error is rethrown with context,
        // leaving the old name recorded.
        const bool notFound = dynamic_cast<const url::NotFoundError*>(&error);
        if (!notFound && !isRefusal(error))
            rethrowWithContext(qcl::format(L"Cannot rename Share '%1%' (%2%) to '%3%'", oldShare.name(),
                                           oldShare.shareId(), newShare.name()));
        onServerAvailable();
        QCL_LOG_INFO(L"Cannot rename Wayfold Share " << quoted(oldShare.name()) << L" (" << oldShare.shareId()
                                                     << L") to " << quoted(newShare.name()) << L": "
                                                     << error.message());
        // The tree follows the disk, so that messages about this Share pass the consistency check; when the
        // server refused, bringing the Share down puts its server name back.
        oldShare.setName(newShare.name());
        if (!notFound)
            forceShareResynchronisation(oldShare);
    }
}

// Returns the Share node added to the tree, or nullptr when the name is blacklisted or the server
// refused the creation; the caller then has no node to add the folder's content under.
Tree::Directory* CommandProcessor::onShareAdded(Tree::Directory* newSharePointer)
{
    Tree::Directory& newShare = *newSharePointer;
    checkIfMustStopTreeDelta();
    if (isBlacklisted(mFolderBlacklist, newShare.name()))
    {
        QCL_LOG_INFO(qcl::format(L"Ignored blacklisted directory '%1%'", newShare.getPath()));
        return nullptr;
    }
    setSynchronising(true);
    // Empty share and parent ids place the intent at the top level, where createShare looks for
    // intents noted by an earlier run (mIntents->inFolder({}, {})).
    const CreationIntent intent{{}, {}, newShare.name(), true, {}};
    try
    {
        const IdPair ids = createShare(intent);
        onServerAvailable();
        auto share = std::make_unique<Tree::Directory>(newShare.localId(), newShare.name());
        share->setShareId(ids.first);
        share->setAssetId(ids.second);
        // Its content comes from this folder, through the rest of this delta.
        share->setSynchronised(true);
        Tree::Directory* added = nullptr;
        // The node is added inside endWhenRecorded, so the intent that createShare noted ends
        // together with the recording of the new Share.
        mIntents->endWhenRecorded(intent, [&] { added = &tree().addChild(std::move(share)); });
        return added;
    }
    catch (const url::Error& error)
    {
        if (!isRefusal(error))
            rethrowWithContext(qcl::format(L"Cannot create Share '%1%'", newShare.name()));
        onServerAvailable();
        // A refused creation made nothing on the server, so the intent noted by createShare must
        // not be matched by a later run.
        mIntents->remove(intent);
        QCL_LOG_ERROR(qcl::format(L"Cannot create Share %1%: %2%", quoted(newShare.name()), error.message()));
        mCallback.onShareCreationFailed(newShare.getPath(), error.code, error.serverMessage);
        return nullptr;
    }
}

// Either keeps the Share for the server to bring down again, or removes it on the server. Its node
// is detached in both cases, unless an unexpected error is rethrown.
void CommandProcessor::onShareRemoved(Tree::Directory* oldSharePointer)
{
    Tree::Directory& oldShare = *oldSharePointer;
    checkIfMustStopTreeDelta();
    setSynchronising(true);
    if (keepsServerChanges(oldShare, oldShare))
    {
        // Brought down again whole: what it holds is not removed one by one, which would take it from the other
        // participants of a Share that this one only leaves.
        oldShare.detach();
        // The whole cloud data is marked as not synchronised, so that the kept Share comes down
        // again.
        setCloudDataSynchronised(false);
        return;
    }
    try
    {
        mApi.removeShare(oldShare.shareId());
        onServerAvailable();
    }
    catch (const url::NotFoundOrForbiddenError& error)
    {
        onServerAvailable();
        QCL_LOG_ERROR(L"Cannot delete Wayfold Share " << quoted(oldShare.name()) << L" ("
                                                      << oldShare.shareId() << L"): " << error.message());
    }
    catch (...)
    {
        // The rethrow skips the detach below, so the Share stays recorded and is met again by the
        // retried delta.
        rethrowWithContext(
            qcl::format(L"Cannot delete Share '%1%' (%2%)", oldShare.name(), oldShare.shareId()));
    }
    oldShare.detach();
}

void CommandProcessor::onNodeRenamed(Tree::Directory* oldSharePointer, Tree::Node* oldNodePointer,
                                     Tree::Node* newNodePointer)
{
    Tree::Directory& oldShare = *oldSharePointer;
    Tree::Node& oldNode = *oldNodePointer;
    Tree::Node& newNode = *newNodePointer;
    checkIfMustStopTreeDelta();
    // The node keeps its recorded name: settleDownloads, run before the next snapshot, decides
    // which file becomes the document's.
    if (isDownloadFileName(newNode.name()))
    {
        // A file displaced by a download that was not settled yet: it is settled before the next snapshot.
        QCL_LOG_INFO(qcl::format(L"Ignored the rename of '%1%' to a download's name", oldNode.getPath()));
        return;
    }
    takeUpChangeTime(oldNode, newNode);
    setSynchronising(true);
    try
    {
        // A folder and a document are renamed through different requests.
        if (oldNode.asDirectory())
            mApi.renameFolder({oldShare.shareId(), oldNode.assetId()}, newNode.name());
        else
            mApi.renameDocument({oldShare.shareId(), oldNode.assetId()}, newNode.name());
        onServerAvailable();
        oldNode.setName(newNode.name());
    }
    catch (const url::Error& error)
    {
        // The same split as onShareRenamed: not found only follows the disk; a refusal also
        // resynchronises the Share; any other error is rethrown and keeps the old name.
        const bool notFound = dynamic_cast<const url::NotFoundError*>(&error);
        if (!notFound && !isRefusal(error))
            rethrowWithContext(qcl::format(L"Cannot rename Asset '%1%' %2% to '%3%'", oldNode.name(),
                                           idsOf(oldNode), newNode.name()));
        onServerAvailable();
        QCL_LOG_INFO(L"Cannot rename Asset " << quoted(oldNode.name()) << L" " << idsOf(oldNode) << L" to "
                                             << quoted(newNode.name()) << L": " << error.message());
        oldNode.setName(newNode.name());
        if (!notFound)
            forceShareResynchronisation(oldShare);
    }
}

// Moves an asset to a folder within the same Share: only the destination's asset id is sent, with
// the old Share's id.
void CommandProcessor::onNodeMoved(Tree::Directory* oldSharePointer, Tree::Node* oldNodePointer,
                                   Tree::Node* newNode, Tree::Directory* oldDestinationPointer)
{
    Tree::Directory& oldShare = *oldSharePointer;
    Tree::Node& oldNode = *oldNodePointer;
    Tree::Directory& oldDestination = *oldDestinationPointer;
    checkIfMustStopTreeDelta();
    takeUpChangeTime(oldNode, *newNode);
    setSynchronising(true);
    try
    {
        mApi.moveAsset({oldShare.shareId(), oldNode.assetId()}, oldDestination.assetId());
        onServerAvailable();
        oldNode.moveTo(oldDestination);
    }
    catch (url::Error& error)
    {
        // The context is prepended before the refusal test, so both the log line and a rethrown
        // error carry it.
        error.prependMessage(
            qcl::format(L"Cannot move Asset '%1%' %2% from Folder '%3%' (%4%) to Folder '%5%' (%6%)",
                        oldNode.name(), idsOf(oldNode), oldNode.parent()->name(), oldNode.parent()->assetId(),
                        oldDestination.name(), oldDestination.assetId()));
        QCL_LOG_INFO(error.message());
        // The bare throw rethrows the same url::Error, now with its prefix; the catch (...) below
        // belongs to the same try and does not catch it.
        if (!isRefusal(error))
            throw;
        onServerAvailable();
        // A refused move is still followed locally, and the Share resynchronisation puts the
        // server's placement back.
        oldNode.moveTo(oldDestination);
        forceShareResynchronisation(oldShare);
    }
    catch (...)
    {
        rethrowWithContext(qcl::format(L"Cannot move Asset '%1%' %2% to Folder '%3%'", oldNode.name(),
                                       idsOf(oldNode), oldDestination.name()));
    }
}

// Like onShareAdded, but through createAsset, which may take an asset made by an earlier request
// of this Device in place of a new one. createAsset fills `download` only for documents, so it
// stays empty here.
Tree::Directory* CommandProcessor::onDirectoryAdded(Tree::Directory* oldSharePointer,
                                                    Tree::Directory* newDirectoryPointer,
                                                    Tree::Directory* oldDestinationPointer)
{
    Tree::Directory& oldShare = *oldSharePointer;
    Tree::Directory& newDirectory = *newDirectoryPointer;
    Tree::Directory& oldDestination = *oldDestinationPointer;
    checkIfMustStopTreeDelta();
    if (isBlacklisted(mFolderBlacklist, newDirectory.name()))
    {
        QCL_LOG_INFO(qcl::format(L"Ignored blacklisted directory '%1%'", newDirectory.getPath()));
        return nullptr;
    }
    setSynchronising(true);
    const CreationIntent intent{oldShare.shareId(), oldDestination.assetId(), newDirectory.name(), true, {}};
    try
    {
        std::optional<CreationIntent> download;
        const qcl::uint128 folderId = createAsset(intent, newDirectory, download);
        onServerAvailable();
        auto directory = std::make_unique<Tree::Directory>(newDirectory.localId(), newDirectory.name());
        directory->setShareId(oldShare.shareId());
        directory->setAssetId(folderId);
        directory->setSynchronised(true);
        Tree::Directory* added = nullptr;
        mIntents->endWhenRecorded(intent, [&] { added = &oldDestination.addChild(std::move(directory)); });
        return added;
    }
    catch (const url::Error& error)
    {
        // Logged before the refusal test, so errors that are rethrown are logged as well.
        QCL_LOG_ERROR(qcl::format(L"Cannot create Folder %1% in Folder %2% %3%: %4%",
                                  quoted(newDirectory.name()), quoted(oldDestination.name()),
                                  idsOf(oldDestination), error.message()));
        if (!isRefusal(error))
            rethrowWithContext(qcl::format(L"Cannot create Folder '%1%' in Folder '%2%' %3%",
                                           newDirectory.name(), oldDestination.name(),
                                           idsOf(oldDestination)));
        onServerAvailable();
        mIntents->remove(intent);
        mCallback.onFolderCreationFailed(newDirectory.getPath(), oldShare, error.code, error.serverMessage);
        return nullptr;
    }
}

// Sends a new file as a document. It skips blacklisted names, download names, and files that
// openFileForUpload will not hand over. It then creates or adopts the asset, records the node, and
// uploads the content unless the file is an unchanged download.
void CommandProcessor::onFileAdded(Tree::Directory* oldSharePointer, Tree::File* newFilePointer,
                                   Tree::Directory* oldDestinationPointer)
{
    Tree::Directory& oldShare = *oldSharePointer;
    Tree::File& newFile = *newFilePointer;
    Tree::Directory& oldDestination = *oldDestinationPointer;
    checkIfMustStopTreeDelta();
    if (isBlacklisted(mDocumentBlacklist, newFile.name()))
    {
        QCL_LOG_INFO(qcl::format(L"Ignored blacklisted file '%1%'", newFile.getPath()));
        return;
    }
    // Files under a download's name belong to settleDownloads, which places or removes them;
    // uploading one would make a duplicate document.
    if (isDownloadFileName(newFile.name()))
    {
        QCL_LOG_DEBUG(
            qcl::format(L"Ignored the download left by an interrupted run '%1%'", newFile.getPath()));
        return;
    }
    // The file is opened before anything is created, so a file that changed identity, is too big
    // or cannot be read makes no document on the server.
    qcl::Handle content = openFileForUpload(oldDestination, newFile);
    if (!content)
        return;
    setSynchronising(true);
    Tree::File* file = nullptr;
    const CreationIntent intent{oldShare.shareId(), oldDestination.assetId(), newFile.name(), false, {}};
    std::optional<CreationIntent> download;
    try
    {
        const qcl::uint128 documentId = createAsset(intent, newFile, download);
        onServerAvailable();
        // A download whose record was cut short has the version it brought, unless it was changed since; any
        // other new document has no content on the server until it is uploaded: size and time stay 0 until
        // then, so that a failed upload is tried again by the next snapshot.
        const bool unchanged = download && download->size == newFile.size() &&
                               download->lastModificationTime == newFile.lastModificationTime();
        // Its change time is not known to be the download's (it was settled after a stop): it proves nothing.
        auto created = unchanged ? std::make_unique<Tree::File>(newFile.localId(), newFile.name(), newFile.size(),
                                                                newFile.lastModificationTime())
                                 : std::make_unique<Tree::File>(newFile.localId(), newFile.name(), 0, 0);
        created->setShareId(oldShare.shareId());
        created->setAssetId(documentId);
        // The version the download brought is kept even when the file has changed since.
        if (download)
            created->setVersionNumber(download->versionNumber);
        // An adopted download ends the download's own intent, since createAsset noted no creation
        // intent for it.
        mIntents->endWhenRecorded(download ? *download : intent,
                                  [&] { file = &oldDestination.addChild(std::move(created)); });
        // An unchanged download is already the server's content: the handle is dropped without an
        // upload.
        if (unchanged)
        {
            QCL_LOG_INFO(L"Recorded the download of Asset " << documentId << L" found at '"
                                                            << qcl::string::escaped(newFile.getPath()) << L"'");
            return;
        }
    }
    catch (const url::Error& error)
    {
        QCL_LOG_ERROR(qcl::format(L"Cannot create Document %1% in Folder %2% %3%: %4%",
                                  quoted(newFile.name()), quoted(oldDestination.name()),
                                  idsOf(oldDestination), error.message()));
        if (!isRefusal(error))
            rethrowWithContext(qcl::format(L"Cannot create Document '%1%' in Folder '%2%' %3%",
                                           newFile.name(), oldDestination.name(), idsOf(oldDestination)));
        onServerAvailable();
        mIntents->remove(intent);
        mCallback.onDocumentCreationFailed(newFile.getPath(), oldShare, error.code, error.serverMessage);
        return;
    }
    try
    {
        // `file` points at the node just added. uploadFile records the size, time and version only
        // when the send succeeds and the file did not change during it.
        uploadFile(oldShare, *file, newFile, std::move(content));
    }
    catch (...)
    {
        rethrowWithContext(
            qcl::format(L"Cannot upload contents to Document '%1%' (%2%)", file->name(), file->assetId()));
    }
}

// An empty handle from openFileForUpload makes uploadFile return without sending, leaving the
// recorded content as it was.
void CommandProcessor::onFileModified(Tree::Directory* oldSharePointer, Tree::File* oldFilePointer,
                                      Tree::File* newFilePointer)
{
    Tree::Directory& oldShare = *oldSharePointer;
    Tree::File& oldFile = *oldFilePointer;
    Tree::File& newFile = *newFilePointer;
    checkIfMustStopTreeDelta();
    setSynchronising(true);
    try
    {
        uploadFile(oldShare, oldFile, newFile, openFileForUpload(*oldFile.parent(), newFile));
    }
    catch (...)
    {
        rethrowWithContext(qcl::format(L"Cannot upload contents to Document '%1%' (%2%)", oldFile.name(),
                                       oldFile.assetId()));
    }
}

void CommandProcessor::onNodeRemoved(Tree::Directory* oldSharePointer, Tree::Node* oldNodePointer)
{
    Tree::Directory& oldShare = *oldSharePointer;
    Tree::Node& oldNode = *oldNodePointer;
    checkIfMustStopTreeDelta();
    setSynchronising(true);
    // Kept: the server messages, applied next, bring it down again (its folders made again where needed).
    if (keepsServerChanges(oldNode, oldShare))
    {
        oldNode.detach();
        return;
    }
    try
    {
        mApi.removeAsset({oldShare.shareId(), oldNode.assetId()});
        onServerAvailable();
        // The folder's listing, when read in this attempt, no longer holds it.
        if (auto listing = mServerChildren.find(oldNode.parent()->assetId()); listing != mServerChildren.end())
            std::erase_if(listing->second, [&](const IWayfoldApi::Asset& asset)
                          { return asset.assetId == oldNode.assetId(); });
    }
    catch (const url::Error& error)
    {
        // Not found means the asset is already gone. A refusal is followed locally and undone
        // through resynchronisation. Any other error is rethrown, so the node stays attached and
        // the removal is tried again.
        const bool notFound = dynamic_cast<const url::NotFoundError*>(&error);
        if (!notFound && !isRefusal(error))
            rethrowWithContext(qcl::format(L"Cannot delete Asset '%1%' %2%", oldNode.name(), idsOf(oldNode)));
        onServerAvailable();
        QCL_LOG_INFO(L"Cannot delete Asset " << quoted(oldNode.name()) << L" " << idsOf(oldNode) << L": "
                                             << error.message());
        // The item is gone from the disk either way; a refused deletion is undone by bringing the Share down.
        if (!notFound)
            forceShareResynchronisation(oldShare);
    }
    // Reached after a removal, a not-found answer or a refusal.
    oldNode.detach();
}

// What a copy of the folder lacks is forgotten and brought down again: removing it on the server would take it from
// every participant for the sake of an old copy.
void CommandProcessor::onShareNotRestored(Tree::Directory* oldSharePointer)
{
    // Nothing is removed on the server: the node is detached and the cloud data marked as not
    // synchronised, as for a Share kept in onShareRemoved.
    checkIfMustStopTreeDelta();
    QCL_LOG_WARN(L"The Wayfold folder, restored from a copy or moved, lacks the Share "
                 << quoted(oldSharePointer->name()) << L" (" << oldSharePointer->shareId()
                 << L"): it is brought down again");
    oldSharePointer->detach();
    setCloudDataSynchronised(false);
}

void CommandProcessor::onNodeNotRestored(Tree::Directory* oldSharePointer, Tree::Node* oldNodePointer)
{
    checkIfMustStopTreeDelta();
    QCL_LOG_WARN(L"The folder restored from a copy or moved lacks " << quoted(oldNodePointer->getPath()) << L" "
                                                                    << idsOf(*oldNodePointer)
                                                                    << L": it is brought down again");
    // Only this node is forgotten; resynchronising its Share brings it down again.
    oldNodePointer->detach();
    forceShareResynchronisation(*oldSharePointer);
}

// The server's version comes down in place of the older copy, which the replace keeps aside: its recorded change
// time is unknown, so it is never taken for the recorded version. Size and time first, so that a stop between the
// two changes leaves no older file recorded as newer.
void CommandProcessor::onFileOutdated(Tree::Directory* oldSharePointer, Tree::File* oldFilePointer,
                                      Tree::File* newFilePointer)
{
    checkIfMustStopTreeDelta();
    Tree::File& file = *oldFilePointer;
    const Tree::File& older = *newFilePointer;
    QCL_LOG_WARN(L"The copy of " << quoted(file.getPath()) << L" " << idsOf(file)
                                 << L" is older than the version recorded: the server's version is brought down again");
    // The older copy's size and time are recorded, with change time 0 and version 0 (setContent
    // takes size, write time, change time and version, as in uploadFile), before its local id.
    file.setContent(older.size(), older.lastModificationTime(), 0, 0);
    file.setLocalId(older.localId());
    // Resynchronisation brings the server's version down over the older copy.
    forceShareResynchronisation(*oldSharePointer);
}

void CommandProcessor::onNodeNotSeen(Tree::Directory* oldSharePointer, const Tree::Node* nodePointer,
                                     UnseenBecause because)
{
    // Indexed by the value of UnseenBecause, so the order here must follow the enum's order, and
    // the enum has only three values these entries cover.
    static const wchar_t* const reasons[] = {L"a symbolic link stands in its place",
                                             L"another file system is mounted in its place",
                                             L"an item that is not synchronised stands in its place"};
    QCL_LOG_WARN(quoted(nodePointer->getPath()) << L" " << idsOf(*nodePointer) << L" is not synchronised, and nothing "
                                                << L"of it is removed on the server: "
                                                << reasons[static_cast<int>(because)]);
    mCallback.onItemNotSeen(*nodePointer, *oldSharePointer, because);
}

void CommandProcessor::onCopyRestored(const RestoredCopy& copy)
{
    // Any kind other than WayfoldFolder and Share is reported as a named item within its Share.
    const std::wstring what = copy.kind == RestoredCopy::WayfoldFolder ? L"The Wayfold folder"
                              : copy.kind == RestoredCopy::Share
                                  ? L"The folder of the Share " + quoted(copy.share)
                                  : quoted(copy.name) + L" in the Share " + quoted(copy.share);
    QCL_LOG_WARN(what << L" was restored from a copy: what it lacks comes down again, nothing of it is removed on "
                      << L"the server, and " << copy.outdated.size()
                      << L" older documents of it make way for the server's versions");
    mCallback.onCopyRestored(copy);
}

// Classifies what stands at the recorded node's path. Reparse points are tested before the hidden,
// system and temporary attributes, so a hidden link still counts as a Link. Only Item carries the
// file index, and a failed read gives Unknown, never Nothing, so it is not taken for an absence.
AbsenceRule::Standing CommandProcessor::standingAt(const Tree::Node& recorded)
{
    using Standing = AbsenceRule::Standing;
    try
    {
        const auto status = mFolder.statusOf(*recorded.parent(), recorded.name());
        if (!status)
            return {Standing::Nothing};
        if (status->attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return {status->reparseTag == IO_REPARSE_TAG_MOUNT_POINT ? Standing::MountPoint : Standing::Link};
        if (status->attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY))
            return {Standing::LeftOut};
        return {Standing::Item, status->fileIndex};
    }
    catch (const qcl::basic_runtime_error<wchar_t>& error)
    {
        QCL_LOG_DEBUG(L"Cannot tell what stands at " << quoted(recorded.getPath()) << L": " << error.message());
        return {Standing::Unknown};
    }
}

// ---- Upload
// ------------------------------------------------------------------------------------------------

qcl::Handle CommandProcessor::openFileForUpload(Tree::Directory& directory, const Tree::File& file)
{
    // Returns an empty handle whenever the file must not be sent: a different local id at the
    // name, too big, a mismatch found by the folder, or a system error.
    const std::wstring path = file.getPath();
    try
    {
        qcl::Handle handle = mFolder.openForUpload(directory, file.name());
        // Once the file can be opened, its earlier access-denied report is forgotten, so a later
        // denial is reported again.
        mUnreadableReported.erase({file.localId(), path});
        const FileFacts facts = readFileFacts(handle.get(), path);
        // A different file now stands at the name, for example one saved over it since the
        // snapshot; it is not sent under this node.
        if (facts.localId != file.localId())
        {
            QCL_LOG_DEBUG(L"File '" << qcl::string::escaped(path) << L"' has ID "
                                    << Tree::formatLocalId(facts.localId) << L" instead of expected ID "
                                    << Tree::formatLocalId(file.localId()));
            return {};
        }
        // A limit of 0 means no limit. With a limit of 1000 bytes, a file of 1000 bytes is sent
        // and one of 1001 bytes is reported as too big.
        if (isTooBigToUpload(facts.size))
        {
            QCL_LOG_TRACE(L"File '" << qcl::string::escaped(path)
                                    << L"' is too big to be uploaded: its size (" << facts.size
                                    << L" bytes) exceeds the maximum uploadable size (" << mMaxUploadSize
                                    << L" bytes)");
            mCallback.onFileTooBig(path, facts.size, mMaxUploadSize);
            return {};
        }
        return handle;
    }
    catch (const LocalFolder::Mismatch& error)
    {
        QCL_LOG_DEBUG(error.message());
        return {};
    }
    catch (const qcl::SystemError& error)
    {
        QCL_LOG_WARN(error.message());
        // Tried again with every snapshot that holds it, and so once its mode changes.
        if (error.code().value() == ERROR_ACCESS_DENIED && mUnreadableReported.emplace(file.localId(), path).second)
            mCallback.onItemUnreadable(file, shareOf(directory), error.systemText());
        return {};
    }
}

bool CommandProcessor::isTooBigToUpload(std::uint64_t size) const
{
    return mMaxUploadSize != 0 && size > mMaxUploadSize;
}

void CommandProcessor::uploadFile(Tree::Directory& share, Tree::File& file, const Tree::File& snapshotFile,
                                  qcl::Handle handle)
{
    // An empty handle means openFileForUpload refused the file, and nothing is sent.
    if (!handle)
        return;
    const std::wstring path = snapshotFile.getPath();
    auto report = [&](const std::exception& error)
    {
        return qcl::format(L"Cannot upload Document %1% %2% in Share %3%: %4%", quoted(file.name()),
                           idsOf(file), quoted(share.name()), reasonOf(error));
    };
    try
    {
        // The facts are read before sending, so the change time after the send can be compared
        // with the one before it.
        const FileFacts facts = readFileFacts(handle.get(), path);
        QCL_LOG_DEBUG(L"Uploading Wayfold Document '" << qcl::string::escaped(path) << L"' " << idsOf(file)
                                                      << L"...");
        // The server answers with the version the upload made.
        const std::uint64_t version = mApi.uploadContent({share.shareId(), file.assetId()}, handle.get());
        onServerAvailable();
        mRefusedUploads.erase(file.assetId());
        // A file written while it was sent may have gone out half-written: the node keeps its old size and
        // time, so that the next snapshot sends it again. (A save through a new file puts another local id
        // at the path, which the next snapshot sends anyway.)
        if (changeTimeOf(handle.get(), path) != facts.changeTime)
        {
            file.setVersionNumber(version);
            QCL_LOG_INFO(L"File '" << qcl::string::escaped(path)
                                   << L"' changed while it was uploaded: it is uploaded again");
            return;
        }
        // The order is size, write time, change time, then version, as read before the send began.
        file.setContent(facts.size, facts.lastModificationTime, facts.changeTime, version);
        mCallback.onDocumentUploaded(file, share);
    }
    catch (const url::NotFoundOrForbiddenError& error)
    {
        onServerAvailable();
        QCL_LOG_WARN(report(error));
        mRefusedUploads.insert(file.assetId());
        mCallback.onDocumentUploadFailed(file, share, error.code, error.serverMessage);
    }
    catch (const url::FileTooBig& error)
    {
        QCL_LOG_ERROR(report(error));
        mRefusedUploads.insert(file.assetId());
    }
    catch (const qcl::SystemError& error)
    {
        QCL_LOG_ERROR(report(error));
    }
}
} // namespace dwl
