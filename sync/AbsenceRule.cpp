#include "sync/AbsenceRule.h"

#include "qcl/Log.h"

#include <algorithm>

namespace dwl
{
namespace
{
bool isAtOrBelow(const std::wstring& path, const std::wstring& top)
{
    return path.size() >= top.size() && path.compare(0, top.size(), top) == 0 &&
           (path.size() == top.size() || path[top.size()] == L'/');
}

// The path of a recorded node below the Wayfold folder.
std::wstring pathBelowRoot(const Tree::Node& node)
{
    std::wstring path = node.name();
    for (const Tree::Node* above = node.parent(); above && above->parent(); above = above->parent())
        path = above->name() + L'/' + path;
    return path;
}

// Whether `found`, under the name of the recorded folder with another identity, shows that it is a copy of it: it
// holds, under a recorded name, a document of the recorded size and modification time but of another identity, as
// a copy or a restore with times kept makes. A folder made anew, another folder, a git checkout and a copy without
// times hold none.
bool showsCopy(const Tree::Directory& recorded, const Tree::Directory& found)
{
    for (const Tree::Node& child : recorded.children())
    {
        if (const Tree::File* file = child.asFile())
        {
            const Tree::File* copied = Tree::findFileByName(const_cast<Tree::Directory*>(&found), file->name());
            if (copied && copied->localId() != file->localId() && copied->size() == file->size() &&
                copied->lastModificationTime() == file->lastModificationTime())
                return true;
        }
        else if (const Tree::Directory* copied =
                     Tree::findDirectoryByName(const_cast<Tree::Directory*>(&found), child.name()))
        {
            if (showsCopy(*child.asDirectory(), *copied))
                return true;
        }
    }
    return false;
}

} // namespace

void AbsenceRule::begin(const ScanWindow& window, bool firstComparison)
{
    mWindow = window;
    mFirstComparison = firstComparison;
    mLeftInDoubt = false;
    mPending.clear();
}

void AbsenceRule::commit()
{
    // Items not judged this time (found, or not compared) may still have moved with the window.
    for (auto& [localId, doubt] : mItems)
    {
        if (mPending.contains(localId))
            continue;
        Doubt moved = doubt;
        if (followMoves(moved))
        {
            doubt.anywhere = doubt.anywhere || moved.anywhere;
            doubt.places.insert(doubt.places.end(), moved.places.begin(), moved.places.end());
        }
    }
    for (auto& [localId, doubt] : mPending)
        mItems[localId] = std::move(doubt);
    mPending.clear();
    mWindow = {};
    // What a copy lacked was settled by this comparison; what goes from now on is the user's doing.
    mCopies.clear();
    mOutermostCopies.clear();
}

AbsenceRule::Doubt AbsenceRule::doubtBefore(const Tree::Node& recorded) const
{
    if (const auto kept = mItems.find(recorded.localId()); kept != mItems.end())
        return kept->second;
    return Doubt{{{recorded.getPath(), false}}};
}

// A move during a scan hides the item it carries from a folder not read yet into one already read. The item is
// followed through the moves: it is in doubt while some move may have carried it to a place in the Wayfold folder.
bool AbsenceRule::followMoves(Doubt& doubt) const
{
    if (!mWindow.complete)
    {
        doubt.places.clear();
        doubt.anywhere = true;
        return true;
    }
    // After a time without a monitor, any move may have carried it.
    const bool anywhere = doubt.anywhere || !mWindow.continuous;
    std::vector<Place> places = anywhere ? std::vector<Place>{} : doubt.places;
    bool moved = false;
    bool lost = false; // carried where no watch reports
    const auto carry = [&](const ScanWindow::Move& move, std::wstring to, bool orBelow, std::vector<Place>& into)
    {
        moved = true;
        if (!move.to.empty())
            into.push_back({std::move(to), orBelow});
        lost = lost || move.toUnknown; // else it left the Wayfold folder
    };
    for (const ScanWindow::Move& move : mWindow.moves)
    {
        std::vector<Place> next;
        for (Place& place : places)
        {
            if (isAtOrBelow(place.path, move.from))
                carry(move, move.to.empty() ? L"" : move.to + place.path.substr(move.from.size()), place.orBelow,
                      next);
            else
            {
                const bool fromInside = place.orBelow && isAtOrBelow(move.from, place.path);
                next.push_back(std::move(place));
                if (fromInside)
                    carry(move, move.to, true, next);
            }
        }
        if (anywhere)
            carry(move, move.to, true, next);
        places = std::move(next);
    }
    if (!moved || (places.empty() && !lost))
        return false;
    doubt.places = std::move(places);
    doubt.anywhere = lost;
    return true;
}

bool AbsenceRule::staysInDoubt(const Tree::Node& recorded, bool countWatchless)
{
    Doubt doubt = doubtBefore(recorded);
    bool inDoubt = followMoves(doubt);
    // Where folders lack watches a move there is never seen: a few snapshots in a row must lack the item.
    if (countWatchless && !mWindow.watchesEverything)
    {
        if (doubt.lastSerial != mWindow.serial)
            ++doubt.lackingSnapshots;
        doubt.lastSerial = mWindow.serial;
        inDoubt = inDoubt || doubt.lackingSnapshots < kLackingSnapshotsWithoutWatches;
    }
    if (inDoubt)
        mPending[recorded.localId()] = std::move(doubt);
    mLeftInDoubt = mLeftInDoubt || inDoubt;
    return inDoubt;
}

std::optional<std::wstring> AbsenceRule::originOf(const std::wstring& path) const
{
    if (mWindow.moves.empty())
        return std::nullopt;
    std::wstring place = path;
    for (auto move = mWindow.moves.rbegin(); move != mWindow.moves.rend(); ++move)
    {
        if (!move->to.empty() && isAtOrBelow(place, move->to))
            place = move->from + place.substr(move->to.size());
        // What stood there moved on within the folder: what stands there now is another item.
        else if (isAtOrBelow(place, move->from) && (!move->to.empty() || move->toUnknown))
            return std::nullopt;
    }
    if (place == path)
        return std::nullopt;
    return place;
}

AbsenceRule::Copy* AbsenceRule::copyHolding(const Tree::Node& recorded)
{
    if (mCopies.empty())
        return nullptr;
    for (const Tree::Node* node = recorded.parent(); node; node = node->parent())
        if (const auto copy = mCopies.find(node->localId()); copy != mCopies.end())
            return &mOutermostCopies.at(copy->second);
    return nullptr;
}

void AbsenceRule::addCopy(const Tree::Node& recorded, std::uint64_t newLocalId)
{
    if (const Copy* outer = copyHolding(recorded))
    {
        mCopies[newLocalId] = outer->localId;
        return;
    }
    Copy copy;
    copy.localId = newLocalId;
    if (!recorded.parent())
        copy.told.kind = RestoredCopy::WayfoldFolder;
    else
    {
        const Tree::Node* share = &recorded;
        while (share->parent()->parent())
            share = share->parent();
        copy.told = {share == &recorded ? RestoredCopy::Share : RestoredCopy::Folder, recorded.name(), share->name(),
                     pathBelowRoot(recorded), {}};
    }
    mCopies[newLocalId] = newLocalId;
    mOutermostCopies.emplace(newLocalId, std::move(copy));
}

void AbsenceRule::rootRenewed(const Tree::Directory& recordedRoot)
{
    addCopy(recordedRoot, recordedRoot.localId());
}

AbsenceRule::Takeover AbsenceRule::takeOver(const Tree::Node& recorded, const Tree::Node& found)
{
    // Found elsewhere in the snapshot: it moved (across Shares, as the comparison finds it in this one's index
    // else), and what stands under its name now is another item that takes its place here.
    if (isInSnapshot(recorded.localId()))
        return Takeover::Take;
    if (const Tree::File* file = found.asFile())
    {
        if (Copy* copy = copyHolding(recorded))
        {
            if (file->lastModificationTime() >= recorded.asFile()->lastModificationTime())
                return Takeover::Take;
            // Named once, also when a comparison cut short before the change took it is tried again.
            std::vector<std::wstring>& outdated = copy->told.outdated;
            std::wstring path = pathBelowRoot(recorded);
            if (std::find(outdated.begin(), outdated.end(), path) == outdated.end())
                outdated.push_back(std::move(path));
            return Takeover::Outdated;
        }
        return staysInDoubt(recorded, false) ? Takeover::Wait : Takeover::Take;
    }
    // At a start, a folder under its recorded name that shows it is a copy of it (restored from a backup, or moved
    // to another disk), unless it was made since the start: then it is the user's, as later.
    if (copyHolding(recorded) || (mFirstComparison && !madeInWindow(recorded.getPath()) &&
                                  showsCopy(*recorded.asDirectory(), *found.asDirectory())))
    {
        addCopy(recorded, found.localId());
        return Takeover::TakeAsCopy;
    }
    // Only a move seen holds it back: waiting for folders without watches would leave the new one unknown to the
    // server meanwhile (kept, not removed, should the server remove the recorded one).
    return staysInDoubt(recorded, false) ? Takeover::Wait : Takeover::Take;
}

std::vector<Tree::Node*> AbsenceRule::lackedByCopy(Tree::Directory& recorded, const Tree::Directory& copy)
{
    std::vector<Tree::Node*> lacked;
    auto* found = const_cast<Tree::Directory*>(&copy);
    for (Tree::Node& child : recorded.children())
    {
        const bool named = child.asFile() ? Tree::findFileByName(found, child.name()) != nullptr
                                          : Tree::findDirectoryByName(found, child.name()) != nullptr;
        if (!named && !isInSnapshot(child.localId()))
        {
            forget(child.localId());
            lacked.push_back(&child);
        }
    }
    if (!lacked.empty())
        if (const auto taken = mCopies.find(copy.localId()); taken != mCopies.end())
            mOutermostCopies.at(taken->second).lacks = true;
    return lacked;
}

bool AbsenceRule::madeInWindow(const std::wstring& path) const
{
    return std::any_of(mWindow.madeFolders.begin(), mWindow.madeFolders.end(),
                       [&](const std::wstring& made) { return isAtOrBelow(path, made); });
}

void AbsenceRule::compared(const Tree::Node& folder)
{
    if (!mCopies.empty())
        mCopies.erase(folder.localId());
}

std::vector<RestoredCopy> AbsenceRule::copiesToTell() const
{
    std::vector<RestoredCopy> told;
    for (const auto& [localId, copy] : mOutermostCopies)
        if (copy.lacks || !copy.told.outdated.empty())
            told.push_back(copy.told);
    return told;
}

AbsenceRule::Judgment AbsenceRule::judge(const Tree::Node& recorded)
{
    const std::uint64_t localId = recorded.localId();
    const Standing standing = mProbe ? mProbe(recorded) : Standing{};
    std::optional<UnseenBecause> unseen;
    switch (standing.kind)
    {
    case Standing::Link:
        unseen = UnseenBecause::Link;
        break;
    case Standing::MountPoint:
        unseen = UnseenBecause::MountPoint;
        break;
    case Standing::LeftOut:
        unseen = UnseenBecause::LeftOut;
        break;
    case Standing::Unknown:
        mLeftInDoubt = true;
        return {Verdict::InDoubt};
    case Standing::Item:
    case Standing::Nothing:
        break;
    }
    if (unseen)
    {
        const auto told = mTold.find(localId);
        const bool tell = told == mTold.end() || told->second != *unseen;
        mTold[localId] = *unseen;
        return {Verdict::NotSeen, *unseen, tell ? &recorded : nullptr};
    }
    if (isInSnapshot(localId))
    {
        forget(localId);
        return {Verdict::Removed}; // moved across Shares
    }
    if (Copy* copy = copyHolding(recorded))
    {
        forget(localId);
        copy->lacks = true;
        return {Verdict::NotInCopy};
    }
    // Made after the scan: the next snapshot tells what it is.
    if (standing.kind == Standing::Item && !isInSnapshot(standing.localId))
    {
        mLeftInDoubt = true;
        return {Verdict::InDoubt};
    }
    mTold.erase(localId);
    if (staysInDoubt(recorded, true))
        return {Verdict::InDoubt};
    forget(localId);
    return {Verdict::Removed};
}
} // namespace dwl
