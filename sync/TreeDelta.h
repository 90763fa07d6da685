#pragma once
// The comparison of the synchronised tree (old) with a fresh snapshot of the folder (new). Nodes are
// matched by local id inside each Share, so renames and moves are seen as such. Every difference is
// reported to the callbacks, which bring the old tree in line as they go. A snapshot directory whose content
// the scan could not read (Tree::Directory::isContentKnown) may still be moved or renamed, but what lies
// below its old counterpart is neither compared nor removed, and a new one is not added. What the snapshot lacks
// is removed only as the AbsenceRule says.

#include "sync/AbsenceRule.h"
#include "sync/Tree.h"

namespace dwl
{
// Old nodes belong to the synchronised tree, new ones to the snapshot. A callback may change the old tree
// and may throw to abandon the comparison.
class TreeDeltaCallbacks
{
public:
    virtual ~TreeDeltaCallbacks() = default;

    virtual void onShareRenamed(Tree::Directory* oldShare, Tree::Directory* newShare) = 0;
    // Returns the Share directory now in the old tree, or null to skip the new Share and its content.
    virtual Tree::Directory* onShareAdded(Tree::Directory* newShare) = 0;
    virtual void onShareRemoved(Tree::Directory* oldShare) = 0;
    virtual void onNodeRenamed(Tree::Directory* oldShare, Tree::Node* oldNode, Tree::Node* newNode) = 0;
    virtual void onNodeMoved(Tree::Directory* oldShare, Tree::Node* oldNode, Tree::Node* newNode,
                             Tree::Directory* oldDestination) = 0;
    // Returns the directory now in the old tree, or null to skip the new directory and its content.
    virtual Tree::Directory* onDirectoryAdded(Tree::Directory* oldShare, Tree::Directory* newDirectory,
                                              Tree::Directory* oldDestination) = 0;
    virtual void onFileAdded(Tree::Directory* oldShare, Tree::File* newFile, Tree::Directory* oldDestination) = 0;
    virtual void onFileModified(Tree::Directory* oldShare, Tree::File* oldFile, Tree::File* newFile) = 0;
    virtual void onNodeRemoved(Tree::Directory* oldShare, Tree::Node* oldNode) = 0;
    // A recorded item that a copy of its folder lacks (restored from a backup, or moved to another disk, and found at
    // the first comparison after a start): not known to have been removed; it is forgotten and comes down again.
    virtual void onShareNotRestored(Tree::Directory* oldShare) = 0;
    virtual void onNodeNotRestored(Tree::Directory* oldShare, Tree::Node* oldNode) = 0;
    // A file of such a copy that is older than the recorded version: no edit. It is the recorded file now (it takes
    // the new file's local id); the server's version comes down again, and the older content is kept aside.
    virtual void onFileOutdated(Tree::Directory* oldShare, Tree::File* oldFile, Tree::File* newFile) = 0;
    // A recorded item that is not synchronised though it is not removed (see AbsenceRule), named once. `oldShare`
    // is the item itself for a Share.
    virtual void onNodeNotSeen(Tree::Directory* oldShare, const Tree::Node* oldNode, UnseenBecause because) = 0;
    // Once the comparison is through: a copy it found that lacked items or held older documents, named once.
    virtual void onCopyRestored(const RestoredCopy& copy) = 0;
};

// Compares the Shares (the directories directly under each root; files there take no part), builds the
// local-id index of each Share in both trees, and reports: per matched Share its rename, then top-down moves,
// renames, modifications and additions, then what the snapshot lacks, as the rule judges it. An item of the
// snapshot under the recorded name of a missing one of its kind may be that item with a new identity (saved through
// a new file, made again, restored from a copy): the rule decides, and a folder that may not be it yet is left for a
// later snapshot. Throws Tree::DuplicatedLocalIdError when a Share holds a local id twice.
void determineTreeDelta(TreeDeltaCallbacks& callbacks, Tree::Directory& oldRoot, Tree::Directory& newRoot,
                        AbsenceRule& rule);
// With a rule that has seen no moves: what the snapshot lacks is removed.
void determineTreeDelta(TreeDeltaCallbacks& callbacks, Tree::Directory& oldRoot, Tree::Directory& newRoot);

// Compares the children of `newDirectory` with the old tree, `oldDestination` being where they belong.
void determineTreeDeltaForDestinationNode(TreeDeltaCallbacks& callbacks, Tree::Directory& oldShare,
                                          Tree::Directory& oldDestination, Tree::Directory& newShare,
                                          Tree::Directory& newDirectory);

// Reports the nodes below `oldDirectory` whose local id is no longer in `newShare`, deepest first.
void determineRemovedNodes(TreeDeltaCallbacks& callbacks, Tree::Directory& oldDirectory, Tree::Directory& oldShare,
                           Tree::Directory& newShare);
} // namespace dwl
