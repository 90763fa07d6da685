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
    mCopiesTold.clear();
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

const Tree::Node* AbsenceRule::copyHolding(const Tree::Node& recorded) const
{
    if (mCopies.empty())
        return nullptr;
    for (const Tree::Node* node = recorded.parent(); node; node = node->parent())
        if (mCopies.contains(node->localId()))
            return node;
    return nullptr;
}

AbsenceRule::Takeover AbsenceRule::takeover(const Tree::Node& recorded)
{
    if (copyHolding(recorded))
        return Takeover::TakeAsCopy;
    // At a start, a folder under its recorded name is a copy of it (restored from a backup, or moved to another disk),
    // unless it was made since the start: then it is the user's, as later.
    if (mFirstComparison && !madeInWindow(recorded.getPath()))
        return Takeover::TakeAsCopy;
    if (isInSnapshot(recorded.localId()))
        return Takeover::Take; // moved into another Share: what it held is removed from this one
    // Only a move seen holds it back: waiting for folders without watches would leave the new one unknown to the
    // server meanwhile (kept, not removed, should the server remove the recorded one).
    return staysInDoubt(recorded, false) ? Takeover::Wait : Takeover::Take;
}

bool AbsenceRule::madeInWindow(const std::wstring& path) const
{
    return std::any_of(mWindow.madeFolders.begin(), mWindow.madeFolders.end(),
                       [&](const std::wstring& made) { return isAtOrBelow(path, made); });
}

bool AbsenceRule::mayTakeOverFile(const Tree::Node& recorded)
{
    if (copyHolding(recorded) || isInSnapshot(recorded.localId()))
        return true;
    return !staysInDoubt(recorded, false);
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
    if (const Tree::Node* copy = copyHolding(recorded))
    {
        forget(localId);
        // A copy of the whole Wayfold folder is named by the Shares it lacks.
        const Tree::Node& named = copy->parent() ? *copy : recorded;
        return {Verdict::NotInCopy, UnseenBecause::OlderCopy, mustTellCopy(named) ? &named : nullptr};
    }
    if (isInSnapshot(localId))
    {
        forget(localId);
        return {Verdict::Removed};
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
