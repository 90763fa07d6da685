#pragma once
// The one rule for a recorded item that a snapshot lacks. Taking it for removed deletes it on the server for every
// participant, so it is taken for removed only when the evidence says the user removed it:
// - Not there to be seen: something the scan leaves out (a link, a mount point, a hidden item) stands at its name,
//   or it lies in a copy of the folder found at the first comparison after a start (the Wayfold folder, a Share or
//   a folder under its recorded name with a new identity, not made since the start), which need not hold what was
//   made since. Nothing is removed; the user is told once; what a copy lacks comes down again.
// - In doubt: a move seen while the snapshot was made may have carried it (or a folder above it) from a folder
//   not read yet into one already read, records were lost, or folders lack watches. It waits for a later snapshot
//   that has no such doubt about it; where it may be is followed through each later move, so a second doubtful
//   snapshot that lacks it decides nothing, and moves elsewhere do not hold it. Where folders lack watches it waits
//   for a few snapshots in a row at most.
// - Removed: none of the above, and nothing that the snapshot does not hold stands at its name now.
// A snapshot holding the item in another Share is a move across Shares: a removal from the first (and an addition
// to the other, by the comparison).
//
// Where each rule must not fire (each is an action of the randomized check; most have a test of their own):
// - The copy: not for a folder made while the program runs (rm -rf X and mkdir X, X moved out of the Wayfold
//   folder or into another Share and made again): what X held was removed by the user. Not after the first
//   comparison, and not for a folder whose identity is found in another Share (a move).
// - Something standing at the name: not once nothing stands there any more; the item is removed then.
// - The doubt: not from a move in another folder, not from a second doubtful snapshot (it decides nothing either
//   way), and not for ever where folders lack watches, whatever other programs keep saving.
// - An older document: only a file with a new identity at the first comparison, or in a copy found then; never
//   one with a newer modification time (that is an edit).

#include "sync/ScanWindow.h"
#include "sync/Tree.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace dwl
{
// Why a recorded item is not synchronised though it is not removed, as the user is told.
enum class UnseenBecause
{
    Link,       // a symbolic link stands at its name
    MountPoint, // another file system is mounted there
    LeftOut,    // a hidden, system or temporary item, or one that is no file or folder, stands there
    OlderCopy,  // it is a folder restored from a copy, which lacks items or holds older versions
};

class AbsenceRule
{
public:
    // What stands at a recorded item's name on disk at the moment it is judged.
    struct Standing
    {
        enum Kind
        {
            Nothing,
            Item,    // a file or folder the scan reads, of local id `localId`
            Unknown, // it could not be told (its folder is gone or elsewhere, or cannot be read)
            Link,
            MountPoint,
            LeftOut,
        } kind = Nothing;
        std::uint64_t localId = 0;
    };
    using Probe = std::function<Standing(const Tree::Node& recorded)>;

    enum class Verdict
    {
        Removed,
        InDoubt,
        NotSeen,   // something the scan leaves out stands at its name
        NotInCopy, // a copy lacks it
    };
    struct Judgment
    {
        Verdict verdict = Verdict::Removed;
        UnseenBecause because = UnseenBecause::LeftOut;
        // The item to name to the user, once: the item itself, or the copy that lacks it; none when told already.
        const Tree::Node* tell = nullptr;
    };

    // Without a probe, nothing is taken to stand at any name.
    void setProbe(Probe probe) { mProbe = std::move(probe); }

    // Before each comparison: the window of the snapshot (with those of the snapshots it replaced that were not
    // compared to their end), and whether this is the first comparison since the start (folders under their
    // recorded names with new identities may be copies).
    void begin(const ScanWindow& window, bool firstComparison);
    // Where the snapshot holds a local id (set by the comparison).
    void lookIn(std::function<bool(std::uint64_t)> inSnapshot) { mInSnapshot = std::move(inSnapshot); }
    bool isInSnapshot(std::uint64_t localId) const { return mInSnapshot && mInSnapshot(localId); }

    // A Share or folder of the snapshot under the name of the recorded `recorded`, whose local id the snapshot's
    // Share does not hold: whether it is the recorded one (rm -rf and made again, or restored from a copy; then the
    // recorded node takes the new id), or the recorded one may still be elsewhere.
    enum class Takeover
    {
        Take,
        TakeAsCopy,
        Wait,
    };
    Takeover takeover(const Tree::Node& recorded);
    // A file of the snapshot under the name of the recorded `recorded`, of another local id (saved through a new
    // file, or restored): whether it is the recorded one.
    bool mayTakeOverFile(const Tree::Node& recorded);
    // Whether the file found under the name of the recorded one, in a copy or at the first comparison, is older
    // than the recorded version: then it is no edit.
    bool isOlderCopy(const Tree::File& recorded, const Tree::File& found) const
    {
        return found.lastModificationTime() < recorded.lastModificationTime() &&
               (mFirstComparison || copyHolding(recorded));
    }
    // Where the item whose place the full path `path` is was recorded before the window's moves brought it there
    // (and perhaps took it out of the Wayfold folder again, so that what stands there now took its place); none
    // when no move brought one, or when what they brought moved on within the folder.
    std::optional<std::wstring> originOf(const std::wstring& path) const;
    bool sawMoves() const { return !mWindow.moves.empty(); }
    // The copy that the recorded node lies in, at the first comparison after the start; null when none.
    const Tree::Node* copyHolding(const Tree::Node& recorded) const;
    // The copy `copy` (see copyHolding) is named to the user once: whether it is still to be named.
    bool mustTellCopy(const Tree::Node& copy) { return mCopiesTold.insert(copy.localId()).second; }

    // A recorded item that the snapshot lacks; its parent is in the snapshot, or it is a Share.
    Judgment judge(const Tree::Node& recorded);
    // The comparison went through its removals: the window is spent, and where items in doubt may be now is kept.
    // A comparison that is tried again, or cut short, sees the same window again (with a later one after it).
    void commit();

    // Whether the comparison left an item in doubt, or a new one waiting: a later snapshot settles it.
    bool leftItemsInDoubt() const { return mLeftInDoubt; }

    // The recorded item was found in a snapshot, or is gone: what was held about it is dropped.
    void forget(std::uint64_t localId)
    {
        if (!mItems.empty() || !mPending.empty() || !mTold.empty())
        {
            mItems.erase(localId);
            mPending.erase(localId);
            mTold.erase(localId);
        }
    }
    // A Share or folder found as a copy took the new local id (the Wayfold folder too, whose new identity makes
    // all in it a copy's).
    void addCopy(std::uint64_t localId) { mCopies.insert(localId); }
    // The removal pass of the copy has run: what it lacks from now on is not a copy's.
    void copyCompared(std::uint64_t localId) { mCopies.erase(localId); }

private:
    // Where an item in doubt may be: at these paths (or below them), or anywhere.
    struct Place
    {
        std::wstring path;
        bool orBelow = false;
    };
    struct Doubt
    {
        std::vector<Place> places;
        bool anywhere = false;
        int lackingSnapshots = 0; // in a row, while folders lack watches
        std::uint64_t lastSerial = 0;
    };

    // The item's doubt before the window: as kept, or where it is recorded.
    Doubt doubtBefore(const Tree::Node& recorded) const;
    // Follows the item through the window's moves: whether one may have hidden it from the scan, and where it may
    // be after them.
    bool followMoves(Doubt& doubt) const;
    // Whether a folder at the path, or above it, was made during the window.
    bool madeInWindow(const std::wstring& path) const;
    // Whether the item stays in doubt through this window; the doubt after it goes to the pending ones.
    bool staysInDoubt(const Tree::Node& recorded, bool countWatchless);

    Probe mProbe;
    ScanWindow mWindow;
    bool mFirstComparison = false;
    bool mLeftInDoubt = false;
    std::function<bool(std::uint64_t)> mInSnapshot;
    std::unordered_map<std::uint64_t, Doubt> mItems;   // by local id, as of the start of the window
    std::unordered_map<std::uint64_t, Doubt> mPending; // as this window leaves them
    std::unordered_map<std::uint64_t, UnseenBecause> mTold;
    std::unordered_set<std::uint64_t> mCopies; // folders found as copies, by their new local id
    std::unordered_set<std::uint64_t> mCopiesTold;
    static constexpr int kLackingSnapshotsWithoutWatches = 3;
};
} // namespace dwl
