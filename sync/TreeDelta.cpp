#include "sync/TreeDelta.h"

#include "sync/TreeIndex.h"

#include "qcl/Log.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace dwl
{
namespace
{
void changeLocalId(Tree::Node& node, std::uint64_t localId)
{
    const wchar_t* const kind = !node.parent()           ? L"Wayfold folder "
                                : node.asFile()           ? L"file "
                                : node.parent()->parent() ? L"folder "
                                                          : L"Share ";
    QCL_LOG_DEBUG(L"Changing local ID of " << kind << qcl::string::escaped(node.name(), L'\'') << L" from "
                                           << Tree::formatLocalId(node.localId()) << L" to "
                                           << Tree::formatLocalId(localId));
    node.setLocalId(localId);
}

// The node of the old tree at the full path, of the kind of `like`; null when none.
Tree::Node* recordedAt(Tree::Directory& root, const std::wstring& path, const Tree::Node& like)
{
    const std::wstring& top = root.name();
    if (path.size() <= top.size() || path.compare(0, top.size(), top) != 0 || path[top.size()] != L'/')
        return nullptr;
    Tree::Directory* directory = &root;
    std::size_t start = top.size() + 1;
    for (std::size_t slash; (slash = path.find(L'/', start)) != std::wstring::npos; start = slash + 1)
        if (!(directory = Tree::findDirectoryByName(directory, path.substr(start, slash - start))))
            return nullptr;
    const std::wstring name = path.substr(start);
    return like.asFile() ? static_cast<Tree::Node*>(Tree::findFileByName(directory, name))
                         : Tree::findDirectoryByName(directory, name);
}

std::vector<Tree::Directory*> sharesByLocalId(Tree::Directory& root)
{
    std::vector<Tree::Directory*> shares;
    for (Tree::Node& child : root.children())
        if (Tree::Directory* share = child.asDirectory())
            shares.push_back(share);
    std::stable_sort(shares.begin(), shares.end(),
                     [](const Tree::Directory* a, const Tree::Directory* b) { return a->localId() < b->localId(); });
    return shares;
}

// Forwards to the caller's callbacks and counts the calls: while the count stands still the old tree is
// as the walk last saw it, so pointers into it are still good.
class CountingCallbacks : public TreeDeltaCallbacks
{
public:
    explicit CountingCallbacks(TreeDeltaCallbacks& target) : mTarget(target) {}

    std::uint64_t calls() const { return mCalls; }

    void onShareRenamed(Tree::Directory* oldShare, Tree::Directory* newShare) override
    {
        ++mCalls;
        mTarget.onShareRenamed(oldShare, newShare);
    }
    Tree::Directory* onShareAdded(Tree::Directory* newShare) override
    {
        ++mCalls;
        return mTarget.onShareAdded(newShare);
    }
    void onShareRemoved(Tree::Directory* oldShare) override
    {
        ++mCalls;
        mTarget.onShareRemoved(oldShare);
    }
    void onNodeRenamed(Tree::Directory* oldShare, Tree::Node* oldNode, Tree::Node* newNode) override
    {
        ++mCalls;
        mTarget.onNodeRenamed(oldShare, oldNode, newNode);
    }
    void onNodeMoved(Tree::Directory* oldShare, Tree::Node* oldNode, Tree::Node* newNode,
                     Tree::Directory* oldDestination) override
    {
        ++mCalls;
        mTarget.onNodeMoved(oldShare, oldNode, newNode, oldDestination);
    }
    Tree::Directory* onDirectoryAdded(Tree::Directory* oldShare, Tree::Directory* newDirectory,
                                      Tree::Directory* oldDestination) override
    {
        ++mCalls;
        return mTarget.onDirectoryAdded(oldShare, newDirectory, oldDestination);
    }
    void onFileAdded(Tree::Directory* oldShare, Tree::File* newFile, Tree::Directory* oldDestination) override
    {
        ++mCalls;
        mTarget.onFileAdded(oldShare, newFile, oldDestination);
    }
    void onFileModified(Tree::Directory* oldShare, Tree::File* oldFile, Tree::File* newFile) override
    {
        ++mCalls;
        mTarget.onFileModified(oldShare, oldFile, newFile);
    }
    void onNodeRemoved(Tree::Directory* oldShare, Tree::Node* oldNode) override
    {
        ++mCalls;
        mTarget.onNodeRemoved(oldShare, oldNode);
    }
    void onShareNotRestored(Tree::Directory* oldShare) override
    {
        ++mCalls;
        mTarget.onShareNotRestored(oldShare);
    }
    void onNodeNotRestored(Tree::Directory* oldShare, Tree::Node* oldNode) override
    {
        ++mCalls;
        mTarget.onNodeNotRestored(oldShare, oldNode);
    }
    void onFileOutdated(Tree::Directory* oldShare, Tree::File* oldFile, Tree::File* newFile) override
    {
        ++mCalls;
        mTarget.onFileOutdated(oldShare, oldFile, newFile);
    }
    // Changes nothing in the tree: not counted.
    void onNodeNotSeen(Tree::Directory* oldShare, const Tree::Node* oldNode, UnseenBecause because) override
    {
        mTarget.onNodeNotSeen(oldShare, oldNode, because);
    }
    void onCopyRestored(const RestoredCopy& copy) override { mTarget.onCopyRestored(copy); }

private:
    TreeDeltaCallbacks& mTarget;
    std::uint64_t mCalls = 0;
};

// The user is told of a recorded item that is not seen, once (the rule says when).
void tell(TreeDeltaCallbacks& callbacks, Tree::Directory& share, const AbsenceRule::Judgment& judgment)
{
    if (judgment.tell)
        callbacks.onNodeNotSeen(&share, judgment.tell, judgment.because);
}

// The comparison of one Share. Each new node is matched by local id through the old Share's index, but the
// old node is most often simply the next sibling of the one matched before, which is checked first; and when
// every old node was matched without a single callback, nothing can be missing.
class ShareWalk
{
public:
    ShareWalk(CountingCallbacks& callbacks, Tree::Directory& oldShare, Tree::Directory& newShare, AbsenceRule& rule)
        : mCallbacks(callbacks), mOldShare(oldShare), mNewShare(newShare), mRule(rule)
    {
    }

    void compareChildren(Tree::Directory& oldDestination, Tree::Directory& newDirectory);
    // What lies below the old directory and the new Share lacks, judged top-down: what is removed is reported
    // deepest first.
    void reportMissingBelow(Tree::Directory& oldDirectory);
    // Whether every node below the old Share found its match and the old tree is untouched since.
    bool allMatchedUntouched(std::uint64_t callsBefore) const
    {
        return mCallbacks.calls() == callsBefore && mOldShare.hasLocalIdIndex() &&
               mMatched + 1 == mOldShare.localIdIndexSize();
    }
    // Whether the recorded node takes the identity of `newNode` (of its name and kind, or, `movedHere`, where the
    // moves brought it), now; false when that is left for later, or settled already.
    bool takeOver(Tree::Node& recorded, Tree::Node& newNode, bool movedHere);

private:
    Tree::Node* matchOf(const Tree::Node& newNode, Tree::Node* expected) const
    {
        if (expected && expected->localId() == newNode.localId() && mOldShare.hasLocalIdIndex())
            return expected; // a node below the Share, so the one its index holds under this id
        return mOldShare.findNodeByLocalId(newNode.localId());
    }
    bool replaceNodeOfOtherKind(Tree::Node& oldNode, Tree::Directory& oldDestination);
    // The old node of `newNode`'s name and kind whose local id the new Share lacks; null when none.
    Tree::Node* recordedUnderName(Tree::Directory& oldDestination, const Tree::Node& newNode) const;
    // The old node whose item the moves seen while the snapshot was made brought to `newNode`'s place, where
    // another item of its kind took its place (renamed, then saved through a new file); null when none.
    Tree::Node* movedHereAndReplaced(const Tree::Node& newNode) const;
    void compareMatchedNode(Tree::Node* oldNode, Tree::Directory& oldDestination, Tree::Node& newNode);
    void compareFiles(Tree::File& oldFile, Tree::File& newFile);
    void reportRemoved(Tree::Node& node);

    CountingCallbacks& mCallbacks;
    Tree::Directory& mOldShare;
    Tree::Directory& mNewShare;
    AbsenceRule& mRule;
    std::size_t mMatched = 0;
};

// A local id that is a file on one side and a directory on the other: the old node is reported removed, so
// that the new one is then an addition. Returns whether the old node is gone.
bool ShareWalk::replaceNodeOfOtherKind(Tree::Node& oldNode, Tree::Directory& oldDestination)
{
    const std::uint64_t localId = oldNode.localId();
    if (details::isAtOrBelow(oldDestination, oldNode))
    {
        QCL_LOG_WARN(L"Local ID " << Tree::formatLocalId(localId) << L" changed its kind above "
                                  << qcl::string::escaped(oldDestination.getPath(), L'\'')
                                  << L"; left for later");
        return false;
    }
    mCallbacks.onNodeRemoved(&mOldShare, &oldNode);
    return mOldShare.findNodeByLocalId(localId) == nullptr;
}

// The old node that matches `newNode`, compared field by field; the lookup is repeated after each callback,
// which may have changed the old tree.
void ShareWalk::compareMatchedNode(Tree::Node* oldNode, Tree::Directory& oldDestination, Tree::Node& newNode)
{
    const std::uint64_t localId = newNode.localId();
    mRule.forget(localId);
    if (oldNode->parent() != &oldDestination)
    {
        mCallbacks.onNodeMoved(&mOldShare, oldNode, &newNode, &oldDestination);
        if (!(oldNode = mOldShare.findNodeByLocalId(localId)))
            return;
    }
    if (oldNode->name() != newNode.name())
    {
        mCallbacks.onNodeRenamed(&mOldShare, oldNode, &newNode);
        if (!(oldNode = mOldShare.findNodeByLocalId(localId)))
            return;
    }
    if (Tree::File* newFile = newNode.asFile())
        compareFiles(*oldNode->asFile(), *newFile);
    else
        compareChildren(*oldNode->asDirectory(), *newNode.asDirectory());
}

// Size and modification time decide an edit. The change time also moves with metadata alone (a mode, an owner,
// an extended attribute, a link made anywhere), so it takes no part here: it only tells, when the engine replaces
// or removes the file, whether the file is provably still the version recorded (see LocalFolder).
void ShareWalk::compareFiles(Tree::File& oldFile, Tree::File& newFile)
{
    if (oldFile.size() != newFile.size() || oldFile.lastModificationTime() != newFile.lastModificationTime())
        mCallbacks.onFileModified(&mOldShare, &oldFile, &newFile);
}

Tree::Node* ShareWalk::recordedUnderName(Tree::Directory& oldDestination, const Tree::Node& newNode) const
{
    Tree::Node* sameName = newNode.asFile()
                               ? static_cast<Tree::Node*>(Tree::findFileByName(&oldDestination, newNode.name()))
                               : Tree::findDirectoryByName(&oldDestination, newNode.name());
    // Still in the Share elsewhere: it moved, and the new one is another item.
    if (!sameName || mNewShare.findNodeByLocalId(sameName->localId()))
        return nullptr;
    return sameName;
}

Tree::Node* ShareWalk::movedHereAndReplaced(const Tree::Node& newNode) const
{
    const auto origin = mRule.originOf(newNode.getPath());
    if (!origin)
        return nullptr;
    Tree::Node* moved = recordedAt(*mOldShare.parent(), *origin, newNode);
    if (!moved || moved == &mOldShare || !details::isAtOrBelow(*moved, mOldShare) ||
        mRule.isInSnapshot(moved->localId()))
        return nullptr;
    return moved;
}

// A new item under the name of a missing recorded one of its kind: a file saved through a new file put in its
// place, a folder or Share made again, or any of them restored from a copy. The rule says whether it is the
// recorded one; the recorded node then takes the new local id and is compared as a match.
bool ShareWalk::takeOver(Tree::Node& recorded, Tree::Node& newNode, bool movedHere)
{
    const AbsenceRule::Takeover takeover = movedHere ? AbsenceRule::Takeover::Take : mRule.takeOver(recorded, newNode);
    switch (takeover)
    {
    case AbsenceRule::Takeover::Wait:
        QCL_LOG_DEBUG(L"Left for a later snapshot: " << qcl::string::escaped(newNode.getPath(), L'\'')
                                                     << L", while the recorded item of its name may have moved");
        return false;
    case AbsenceRule::Takeover::Outdated:
        mCallbacks.onFileOutdated(&mOldShare, recorded.asFile(), newNode.asFile());
        return false; // compared: it is the recorded file now
    case AbsenceRule::Takeover::TakeAsCopy:
        // What the copy lacks is not restored; forgotten before the folder takes the copy's identity, so that
        // nothing of it is taken for removed if the comparison is cut short.
        for (Tree::Node* lacked : mRule.lackedByCopy(*recorded.asDirectory(), *newNode.asDirectory()))
            mCallbacks.onNodeNotRestored(&mOldShare, lacked);
        [[fallthrough]];
    case AbsenceRule::Takeover::Take:
        changeLocalId(recorded, newNode.localId());
        return true;
    }
    return false;
}

void ShareWalk::compareChildren(Tree::Directory& oldDestination, Tree::Directory& newDirectory)
{
    if (!newDirectory.isContentKnown())
        return;
    Tree::Node* expected = nullptr; // the old node that likely matches the next new child
    auto& children = newDirectory.children();
    for (auto next = children.begin(); next != children.end();)
    {
        Tree::Node& child = *next++;
        Tree::Node* oldNode = matchOf(child, expected);
        expected = nullptr;
        const std::uint64_t callsBefore = mCallbacks.calls();
        if (oldNode && (oldNode->asFile() == nullptr) != (child.asFile() == nullptr))
        {
            if (!replaceNodeOfOtherKind(*oldNode, oldDestination))
                continue;
            oldNode = nullptr;
        }

        if (oldNode)
        {
            ++mMatched;
            compareMatchedNode(oldNode, oldDestination, child);
            // Only while nothing changed the old tree is the matched node known to be alive and in place.
            if (mCallbacks.calls() == callsBefore)
            {
                auto after = std::next(oldDestination.children().iterator_to(*oldNode));
                expected = after == oldDestination.children().end() ? nullptr : &*after;
            }
        }
        else if (Tree::Node* recorded = recordedUnderName(oldDestination, child))
        {
            if (!takeOver(*recorded, child, false))
                continue; // left for later, or settled already
            ++mMatched;
            compareMatchedNode(recorded, oldDestination, child);
        }
        else if (Tree::Node* moved = movedHereAndReplaced(child))
        {
            takeOver(*moved, child, true);
            ++mMatched;
            compareMatchedNode(moved, oldDestination, child);
        }
        else if (Tree::Directory* newDirectoryChild = child.asDirectory())
        {
            if (!newDirectoryChild->isContentKnown())
                continue; // made on the server once it can be read
            Tree::Directory* added =
                mCallbacks.onDirectoryAdded(&mOldShare, newDirectoryChild, &oldDestination);
            if (added)
                compareChildren(*added, *newDirectoryChild);
            else
                child.detach();
        }
        else
        {
            mCallbacks.onFileAdded(&mOldShare, child.asFile(), &oldDestination);
        }
    }
}

void ShareWalk::reportRemoved(Tree::Node& node)
{
    if (Tree::Directory* directory = node.asDirectory())
    {
        auto& children = directory->children();
        for (auto next = children.begin(); next != children.end();)
        {
            Tree::Node& child = *next++;
            if (!mNewShare.findNodeByLocalId(child.localId()))
                reportRemoved(child);
        }
    }
    mRule.forget(node.localId());
    mCallbacks.onNodeRemoved(&mOldShare, &node);
}

void ShareWalk::reportMissingBelow(Tree::Directory& oldDirectory)
{
    auto& children = oldDirectory.children();
    for (auto next = children.begin(); next != children.end();)
    {
        Tree::Node& child = *next++;
        if (const Tree::Node* counterpart = mNewShare.findNodeByLocalId(child.localId()))
        {
            // What lies in a folder that the scan could not read is not known, so nothing of it is missing.
            const Tree::Directory* folder = counterpart->asDirectory();
            if (child.asDirectory() && folder && folder->isContentKnown())
                reportMissingBelow(*child.asDirectory());
            continue;
        }
        const AbsenceRule::Judgment judgment = mRule.judge(child);
        tell(mCallbacks, mOldShare, judgment);
        switch (judgment.verdict)
        {
        case AbsenceRule::Verdict::Removed:
            reportRemoved(child);
            break;
        case AbsenceRule::Verdict::NotInCopy:
            mCallbacks.onNodeNotRestored(&mOldShare, &child);
            break;
        case AbsenceRule::Verdict::NotSeen:
        case AbsenceRule::Verdict::InDoubt:
            break;
        }
    }
    mRule.compared(oldDirectory);
}

std::function<bool(std::uint64_t)> lookupIn(const std::vector<Tree::Directory*>& newShares)
{
    return [&newShares](std::uint64_t localId)
    {
        return std::any_of(newShares.begin(), newShares.end(), [&](const Tree::Directory* share)
                           { return share->localId() == localId || share->findNodeByLocalId(localId); });
    };
}
} // namespace

void determineTreeDelta(TreeDeltaCallbacks& target, Tree::Directory& oldRoot, Tree::Directory& newRoot)
{
    AbsenceRule rule;
    rule.begin({}, false);
    determineTreeDelta(target, oldRoot, newRoot, rule);
}

void determineTreeDelta(TreeDeltaCallbacks& target, Tree::Directory& oldRoot, Tree::Directory& newRoot,
                        AbsenceRule& rule)
{
    CountingCallbacks callbacks(target);
    std::vector<Tree::Directory*> oldShares = sharesByLocalId(oldRoot);
    const std::vector<Tree::Directory*> newShares = sharesByLocalId(newRoot);
    for (Tree::Directory* share : newShares)
        share->buildLocalIdIndex();
    rule.lookIn(lookupIn(newShares));
    // The Wayfold folder itself restored or moved: its root has a new identity, taken once the walk is through.
    const std::uint64_t oldRootId = oldRoot.localId();
    const bool rootRenewed = oldRootId != 0 && oldRootId != newRoot.localId();
    if (rootRenewed)
        rule.rootRenewed(oldRoot);

    // A Share under the name of a recorded one whose id no Share has may be that Share with a new identity.
    std::unordered_set<std::uint64_t> waiting; // new Shares left for a later snapshot
    for (Tree::Directory* newShare : newShares)
    {
        const auto known = std::find_if(oldShares.begin(), oldShares.end(), [&](const Tree::Directory* share)
                                        { return share->localId() == newShare->localId(); });
        Tree::Directory* recorded = Tree::findDirectoryByName(&oldRoot, newShare->name());
        if (known != oldShares.end() || !recorded ||
            std::any_of(newShares.begin(), newShares.end(),
                        [&](const Tree::Directory* share) { return share->localId() == recorded->localId(); }))
            continue;
        recorded->buildLocalIdIndex(); // what a copy lacks is looked up in it
        if (!ShareWalk(callbacks, *recorded, *newShare, rule).takeOver(*recorded, *newShare, false))
            waiting.insert(newShare->localId());
    }
    oldShares = sharesByLocalId(oldRoot);

    std::size_t o = 0;
    std::size_t n = 0;
    while (o < oldShares.size() || n < newShares.size())
    {
        if (o == oldShares.size() || (n < newShares.size() && newShares[n]->localId() < oldShares[o]->localId()))
        {
            Tree::Directory* newShare = newShares[n++];
            if (!newShare->isContentKnown() || waiting.contains(newShare->localId()))
                continue; // made on the server once it can be read, or once the rule allows
            Tree::Directory* share = callbacks.onShareAdded(newShare);
            if (!share)
            {
                newShare->detach();
                continue;
            }
            share->buildLocalIdIndex();
            ShareWalk(callbacks, *share, *newShare, rule).compareChildren(*share, *newShare);
        }
        else if (n == newShares.size() || oldShares[o]->localId() < newShares[n]->localId())
        {
            Tree::Directory* oldShare = oldShares[o++];
            const AbsenceRule::Judgment judgment = rule.judge(*oldShare);
            tell(callbacks, *oldShare, judgment);
            if (judgment.verdict == AbsenceRule::Verdict::Removed)
                callbacks.onShareRemoved(oldShare);
            else if (judgment.verdict == AbsenceRule::Verdict::NotInCopy)
                callbacks.onShareNotRestored(oldShare);
        }
        else
        {
            Tree::Directory* oldShare = oldShares[o++];
            Tree::Directory* newShare = newShares[n++];
            rule.forget(oldShare->localId());
            if (oldShare->name() != newShare->name())
                callbacks.onShareRenamed(oldShare, newShare);
            oldShare->buildLocalIdIndex();
            ShareWalk walk(callbacks, *oldShare, *newShare, rule);
            const std::uint64_t callsBefore = callbacks.calls();
            walk.compareChildren(*oldShare, *newShare);
            if (!newShare->isContentKnown())
                continue;
            if (!walk.allMatchedUntouched(callsBefore))
                walk.reportMissingBelow(*oldShare);
            rule.compared(*oldShare);
        }
    }
    if (rootRenewed)
    {
        rule.compared(oldRoot);
        changeLocalId(oldRoot, newRoot.localId());
    }
    for (const RestoredCopy& copy : rule.copiesToTell())
        callbacks.onCopyRestored(copy);
}

void determineTreeDeltaForDestinationNode(TreeDeltaCallbacks& target, Tree::Directory& oldShare,
                                          Tree::Directory& oldDestination, Tree::Directory& newShare,
                                          Tree::Directory& newDirectory)
{
    CountingCallbacks callbacks(target);
    AbsenceRule rule;
    ShareWalk(callbacks, oldShare, newShare, rule).compareChildren(oldDestination, newDirectory);
}

void determineRemovedNodes(TreeDeltaCallbacks& target, Tree::Directory& oldDirectory,
                           Tree::Directory& oldShare, Tree::Directory& newShare)
{
    CountingCallbacks callbacks(target);
    AbsenceRule rule;
    ShareWalk(callbacks, oldShare, newShare, rule).reportMissingBelow(oldDirectory);
}
} // namespace dwl
