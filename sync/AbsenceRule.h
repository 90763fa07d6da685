#pragma once
// The one rule for a recorded item that a snapshot lacks, or that another item of its name and kind may be. Taking
// an item for removed deletes it on the server for every participant, so it is taken for removed only when the
// evidence says the user removed it:
// - Moved: the snapshot holds its identity, in this Share or another. A move across Shares is a removal from the
//   first (and an addition to the other, by the comparison). This is looked at before anything else.
// - Not there to be seen: something the scan leaves out (a link, a mount point, a hidden item) stands at its name.
//   Nothing is removed; the user is told once.
// - Not in a copy: it lies in a copy of its folder found at the first comparison after a start, which need not hold
//   what was made since. Nothing is removed; what the copy lacks comes down again. A copy is the Wayfold folder
//   under a new identity, or a Share or folder under its recorded name with a new identity, not made since the
//   start, that shows it is one: it holds a document under its recorded name with its recorded size and
//   modification time (as a copy with times kept does) but another identity. A document of such a copy older than
//   the recorded version is no edit: the server's version comes down, and the user is told once per copy which.
// - In doubt: a move seen while the snapshot was made may have carried it (or a folder above it) from a folder
//   not read yet into one already read, records were lost, or folders lack watches. It waits for a later snapshot
//   that has no such doubt about it; where it may be is followed through each later move, so a second doubtful
//   snapshot that lacks it decides nothing, and moves elsewhere do not hold it. Where folders lack watches it waits
//   for a few snapshots in a row at most.
// - Removed: none of the above, and nothing that the snapshot does not hold stands at its name now.
// An item of the snapshot under the recorded name, of another identity, is the recorded item (saved through a new
// file, made again, restored) unless its identity is in doubt.
//
// Where each rule must not fire (each is an action of the randomized check; most have a test of their own):
// - The copy: not for a folder made while the program runs, nor for one that shows no sign of being a copy at a
//   start (rm -rf X and mkdir X, another folder moved in under the name, a git checkout, a copy without its times):
//   what X held and no longer holds was removed by the user, and what it holds now is sent as it is, as while the
//   program runs. Not after the first comparison, and not for an item whose identity the snapshot holds (a move).
// - An older document: only in a copy. A single document with a new identity and an older time (restored on
//   purpose, or saved after the clock went back) is an edit, and is sent.
// - Something standing at the name: not once nothing stands there any more; the item is removed then.
// - The doubt: not from a move in another folder, not from a second doubtful snapshot (it decides nothing either
//   way), and not for ever where folders lack watches, whatever other programs keep saving.

#include "sync/ScanWindow.h"
#include "sync/Tree.h"

#include <cstdint>
#include <functional>
#include <map>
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
};

// A folder restored from a copy while the program was stopped, that lacked items or held older documents: what the
// user is told of it, once.
struct RestoredCopy
{
    enum Kind
    {
        WayfoldFolder,
        Share,
        Folder,
    } kind = Folder;
    std::wstring name;  // of the folder or Share; empty for the Wayfold folder
    std::wstring share; // the Share it lies in
    std::wstring path;  // below the Wayfold folder, "/" between names; empty for the Wayfold folder
    // Documents whose server version replaces the copy's older one, by path below the Wayfold folder.
    std::vector<std::wstring> outdated;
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
        // The item to name to the user, once: none when told already.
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
    // Where the item whose place the full path `path` is was recorded before the window's moves brought it there
    // (and perhaps took it out of the Wayfold folder again, so that what stands there now took its place); none
    // when no move brought one, or when what they brought moved on within the folder.
    std::optional<std::wstring> originOf(const std::wstring& path) const;

    // The Wayfold folder under a new identity (restored, or moved to another disk): a copy, whatever it holds, so
    // that a guess never removes every Share at once.
    void rootRenewed(const Tree::Directory& recordedRoot);
    // An item of the snapshot, `found`, under the name of the recorded `recorded` of its kind, whose local id the
    // snapshot's Share does not hold: whether it is the recorded one now (Take: the recorded node takes the new
    // id), a copy of a folder (TakeAsCopy: the same, and what it lacks is not removed), an older document of a
    // copy (Outdated: the recorded node takes the new id, and the server's version comes down), or whether the
    // recorded one may still be elsewhere (Wait).
    enum class Takeover
    {
        Take,
        TakeAsCopy,
        Outdated,
        Wait,
    };
    Takeover takeOver(const Tree::Node& recorded, const Tree::Node& found);
    // The children of `recorded`, just taken over as a copy by `copy`, that the copy lacks by name and the
    // snapshot lacks anywhere: not restored, so they come down again.
    std::vector<Tree::Node*> lackedByCopy(Tree::Directory& recorded, const Tree::Directory& copy);

    // A recorded item that the snapshot lacks; its parent is in the snapshot, or it is a Share.
    Judgment judge(const Tree::Node& recorded);
    // The removal pass below the recorded folder ran: what it lacks from now on is not a copy's.
    void compared(const Tree::Node& folder);
    // The copies that the comparison found and that lacked items or held older documents, to be told once.
    std::vector<RestoredCopy> copiesToTell() const;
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
    struct Copy
    {
        std::uint64_t localId = 0; // the outermost copy's new local id
        RestoredCopy told;
        bool lacks = false;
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
    // The copy that the recorded node lies in, at the first comparison after the start (the outermost, as the user
    // restored it); null when none.
    Copy* copyHolding(const Tree::Node& recorded);
    // A folder found as a copy, by its new local id: a copy of its own, or part of the one it lies in.
    void addCopy(const Tree::Node& recorded, std::uint64_t newLocalId);

    Probe mProbe;
    ScanWindow mWindow;
    bool mFirstComparison = false;
    bool mLeftInDoubt = false;
    std::function<bool(std::uint64_t)> mInSnapshot;
    std::unordered_map<std::uint64_t, Doubt> mItems;   // by local id, as of the start of the window
    std::unordered_map<std::uint64_t, Doubt> mPending; // as this window leaves them
    std::unordered_map<std::uint64_t, UnseenBecause> mTold;
    // Folders found as copies, by their new local id, with the local id of the outermost copy they lie in, where
    // what the user is told is gathered. Kept until a comparison goes through, so that one cut short and tried
    // again knows them still.
    std::unordered_map<std::uint64_t, std::uint64_t> mCopies;
    std::map<std::uint64_t, Copy> mOutermostCopies;
    static constexpr int kLackingSnapshotsWithoutWatches = 3;
};
} // namespace dwl
