// What the server changed since the tree recorded it, known before a local removal is sent: a removal never
// deletes on the server a version that another Device wrote and this one has not brought down.
//
// The server messages not yet applied name every asset changed since the last one applied. They are read once
// a delta attempt, at its first removal (one request when there are none), kept, and applied later from
// there, so that nothing is read twice. Only the assets they name are looked up, and documents through their
// folder's listing, which the delta attempt reads once.

#include "sync/CommandProcessor.h"

#include "qcl/Format.h"
#include "qcl/Log.h"
#include "sync/CommandProcessorFiles.h"
#include "sync/TreeIndex.h"

namespace dwl
{
using namespace commandprocessor;

namespace
{
// Messages of a change that may bring a version of a document, or an item, into a folder.
bool bringsContent(EventType type)
{
    switch (type)
    {
    case EventType::folderCreated:
    case EventType::folderUpdated:
    case EventType::documentCreated:
    case EventType::documentUpdated:
    case EventType::versionCreated:
        return true;
    default:
        return false;
    }
}

bool isMove(EventType type)
{
    return type == EventType::folderUpdated || type == EventType::documentUpdated;
}
} // namespace

bool CommandProcessor::keepsServerChanges(Tree::Node& node, Tree::Directory& share)
{
    bool keep = false;
    bool told = false;
    bool messagesRead = false;
    try
    {
        messagesRead = readMessagesAhead();
        if (const Tree::File* file = node.asFile())
            keep = (!messagesRead || isNamedAhead(file->assetId())) && isNewerOnServer(*file, share);
        else
        {
            // What it holds was judged before it: an item kept there holds the folder, and was told.
            told = std::any_of(mKeptRemovals.begin(), mKeptRemovals.end(),
                               [&](const auto& kept) { return kept.second.contains(node.assetId()); });
            keep = told || (messagesRead && holdsUnseenItems(*node.asDirectory(), share));
        }
    }
    catch (...)
    {
        rethrowWithContext(qcl::format(L"Cannot read what the server changed in '%1%' (%2%/%3%)",
                                       node.getPath(), share.shareId(), node.assetId()));
    }
    if (!keep)
        return false;
    QCL_LOG_WARN(
        L"'" << qcl::string::escaped(node.getPath()) << L"' (" << share.shareId() << L"/" << node.assetId()
             << L") was changed on the server since this Device recorded it: it is not deleted there, and "
                L"comes down again");
    std::set<qcl::uint128>& folders = mKeptRemovals[node.assetId()];
    for (const Tree::Node* folder = node.parent(); folder && folder != &tree(); folder = folder->parent())
        folders.insert(folder->assetId());
    if (!told)
        mCallback.onRemovalKept(node, share);
    // No message brings it down again: the Share is, at the next server check.
    if (!messagesRead)
        forceShareResynchronisation(share);
    return true;
}

bool CommandProcessor::isNewerOnServer(const Tree::File& file, Tree::Directory& share)
{
    for (const IWayfoldApi::Asset& asset : serverChildren({share.shareId(), file.parent()->assetId()}))
        if (asset.assetId == file.assetId())
            return asset.contentVersion > file.versionNumber();
    // Moved elsewhere on the server meanwhile, or gone.
    const auto& asset = propertiesOf(share.shareId(), file.assetId());
    return asset && asset->type == IWayfoldApi::Asset::Document &&
           asset->contentVersion > file.versionNumber();
}

bool CommandProcessor::holdsUnseenItems(const Tree::Directory& folder, Tree::Directory& share)
{
    const bool isShare = &folder == &share;
    for (const IWayfoldApi::ServerMessage& message : mMessagesAhead)
    {
        if (message.number < mNextServerMessageNumber || message.shareId != share.shareId() ||
            !bringsContent(message.type) || message.assetId == folder.assetId() ||
            mKeptRemovals.contains(message.assetId))
            continue;
        if (const Tree::Node* recorded = Tree::findNodeById(&share, message.assetId))
        {
            // The judgment of a Share's removal is not preceded by that of its documents.
            if (isShare)
            {
                if (recorded->asFile() && isNewerOnServer(*recorded->asFile(), share))
                    return true;
                continue;
            }
            // Only a move can bring a recorded item into the folder from elsewhere.
            if (details::isAtOrBelow(*recorded, folder) || !isMove(message.type))
                continue;
        }
        const auto& asset = propertiesOf(share.shareId(), message.assetId);
        if (asset &&
            (isShare || std::any_of(asset->ancestors.begin(), asset->ancestors.end(),
                                    [&](const auto& ancestor) { return ancestor.id == folder.assetId(); })))
            return true;
    }
    return false;
}

bool CommandProcessor::readMessagesAhead()
{
    if (mDeviceId.isNil() || mPollingInterval.count() == 0)
        return false;
    if (mMessagesAheadRead)
        return true;
    while (!mMessagesAhead.empty() && mMessagesAhead.front().number < mNextServerMessageNumber)
        mMessagesAhead.pop_front();
    std::uint64_t number =
        mMessagesAhead.empty() ? mNextServerMessageNumber : mMessagesAhead.back().number + 1;
    for (;;)
    {
        checkInterruption();
        std::optional<IWayfoldApi::ServerMessage> message;
        try
        {
            message = mApi.getServerMessage(number);
        }
        catch (const url::NotFoundError&)
        {
            // The server no longer knows the Device: the next server check registers a new one.
            onServerAvailable();
            return false;
        }
        onServerAvailable();
        if (!message)
            break;
        number = message->number + 1;
        mMessagesAhead.push_back(*message);
    }
    mMessagesAheadRead = true;
    return true;
}

bool CommandProcessor::isNamedAhead(const qcl::uint128& assetId) const
{
    return std::any_of(mMessagesAhead.begin(), mMessagesAhead.end(),
                       [&](const IWayfoldApi::ServerMessage& message)
                       {
                           return message.number >= mNextServerMessageNumber && message.assetId == assetId &&
                                  bringsContent(message.type);
                       });
}

const std::optional<IWayfoldApi::AssetProperties>& CommandProcessor::propertiesOf(const qcl::uint128& shareId,
                                                                                  const qcl::uint128& assetId)
{
    auto found = mPropertiesRead.find(assetId);
    if (found == mPropertiesRead.end())
        found = mPropertiesRead.emplace(assetId, getAssetProperties(shareId, assetId)).first;
    return found->second;
}

std::optional<IWayfoldApi::ServerMessage> CommandProcessor::nextServerMessage()
{
    while (!mMessagesAhead.empty() && mMessagesAhead.front().number < mNextServerMessageNumber)
        mMessagesAhead.pop_front();
    if (!mMessagesAhead.empty())
        return mMessagesAhead.front();
    return mApi.getServerMessage(mNextServerMessageNumber);
}

void CommandProcessor::forgetMessagesAhead()
{
    mMessagesAhead.clear();
    mMessagesAheadRead = false;
}
} // namespace dwl
