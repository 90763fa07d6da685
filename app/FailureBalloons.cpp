/*
 * Decides when a reported failure is shown in a balloon on the tray icon, kept for later, only
 * counted in the icon's summary, or forgotten. Time is a minute counter, mMinute, that advances
 * only through a self-renewing one-minute schedule. report finds a remembered failure with the
 * same item and text, or files a new one in mFailures, or, past kMaxRemembered, counts it in
 * mCounted under hashes of its item and its text. offer hands a failure to the icon, and onSeen
 * records whether its balloon reached the screen. Each tick drops stale failures and counts and
 * revisits those whose hour is over.
 */
#include "app/FailureBalloons.h"

#include "qcl/Log.h"

#include <algorithm>
#include <vector>

namespace dwl
{
namespace
{
// One step of the scheduler; mMinute counts these steps.
constexpr std::chrono::minutes kTick{1};
// kRepeatTime in ticks: one hour gives 60.
constexpr unsigned kRepeatMinutes = std::chrono::minutes(FailureBalloons::kRepeatTime) / kTick;

// The keys an item is known by: its asset's id, its file's id, its path. A counted failure is filed under
// the first of them it has.
std::vector<std::size_t> keysOf(const FailureBalloons::Item& item)
{
    // The prefixes keep an asset id, a file id and a path with the same text apart before hashing.
    const std::hash<std::wstring> hash;
    std::vector<std::size_t> keys;
    if (!item.assetId.isNil())
        keys.push_back(hash(L"asset " + item.assetId.wstr()));
    if (item.localId != 0)
        keys.push_back(hash(L"file " + std::to_wstring(item.localId)));
    // The path key is always present, so keyOf's front() never sees an empty vector.
    keys.push_back(hash(L"path " + item.path));
    return keys;
}
} // namespace

FailureBalloons::CountedKey FailureBalloons::keyOf(const Item& item, const std::wstring& text)
{
    // The first key of the item (asset, else file, else path), paired with the hash of the text.
    return {keysOf(item).front(), std::hash<std::wstring>()(text)};
}

bool FailureBalloons::Item::isSameAs(const Item& other) const
{
    // With neither id, items match by path alone; otherwise a matching asset id or file id is
    // enough and the path is ignored, so a moved file still matches.
    if (assetId.isNil() && localId == 0)
        return path == other.path;
    return (!assetId.isNil() && assetId == other.assetId) || (localId != 0 && localId == other.localId);
}

FailureBalloons::FailureBalloons(win32::NotifyIcon& icon, win32::Scheduler schedule, std::wstring title)
    : mIcon(icon), mSchedule(std::move(schedule)), mTitle(std::move(title))
{
}

void FailureBalloons::report(const Item& item, const std::wstring& text, std::function<bool()> goesOn)
{
    // A failure is the same when both its text and its item match.
    const auto known = std::find_if(mFailures.begin(), mFailures.end(),
                                    [&](const Failure& failure)
                                    { return failure.text == text && failure.item.isSameAs(item); });
    if (known != mFailures.end())
    {
        // A remembered failure only updates its last report and its log tally. It is offered again
        // only when it is Kept or Due and the icon is shown; Offered and Shown ones stay silent
        // until their hour is over.
        known->lastReportMinute = mMinute;
        log(item.path, text, known->tally, false);
        if ((known->state == State::Kept || known->state == State::Due) && mIcon.isAdded())
            offer(*known);
        return;
    }
    // One the engine reports again is told once the icon is back.
    if (!mIcon.isAdded() && !goesOn)
        return;
    const CountedKey key = keyOf(item, text);
    // Room is made only for a failure not counted already. The first Shown or Due one in list
    // order moves to mCounted with its tally, and its toldMinute is taken as dueMinute minus an
    // hour: offered at 30 and due at 90, it counts as told at 30.
    if (!mCounted.contains(key) && mFailures.size() >= kMaxRemembered)
    {
        // The one shown longest ago is only counted from now on, and makes room.
        const auto oldest =
            std::find_if(mFailures.begin(), mFailures.end(),
                         [](const Failure& failure)
                         { return failure.state == State::Shown || failure.state == State::Due; });
        if (oldest != mFailures.end())
        {
            // When mCounted is full as well, the moved failure is not counted but still makes
            // room.
            if (mCounted.size() < kMaxCounted)
                mCounted[keyOf(oldest->item, oldest->text)] =
                    Counted{oldest->dueMinute - kRepeatMinutes, oldest->lastReportMinute, oldest->tally};
            mFailures.erase(oldest);
        }
    }
    // A failure already counted stays counted, and when no Shown or Due failure could make room,
    // the new one is counted too.
    if (mCounted.contains(key) || mFailures.size() >= kMaxRemembered)
    {
        count(key, item.path, text);
        return;
    }
    // A new failure starts Kept, with due minute 0 and its first report now. When the icon is
    // shown it is offered at once; otherwise the clock starts, so the next tick revisits it.
    mFailures.push_back({++mNextId, item, text, std::move(goesOn), State::Kept, 0, mMinute, {}});
    Failure& failure = mFailures.back();
    log(item.path, text, failure.tally, true);
    if (mIcon.isAdded())
        offer(failure);
    else
        tick();
}

void FailureBalloons::count(const CountedKey& key, const std::wstring& path, const std::wstring& text)
{
    // An existing count is refreshed, and it returns to the summary only after its hour since it
    // was last told, and only while the icon is shown.
    auto counted = mCounted.find(key);
    if (counted != mCounted.end())
    {
        counted->second.lastReportMinute = mMinute;
        log(path, text, counted->second.tally, false);
        // Told at minute 10, a report at minute 69 stays out of the summary and one at minute 70
        // adds it again.
        if (counted->second.toldMinute + kRepeatMinutes > mMinute || !mIcon.isAdded())
            return;
    }
    else
    {
        // A full map first drops the counts that are stale; if it is still full, the new failure
        // is only logged at debug level.
        if (mCounted.size() >= kMaxCounted)
            std::erase_if(mCounted,
                          [this](const auto& entry) { return isStale(entry.second.lastReportMinute); });
        if (mCounted.size() >= kMaxCounted)
        {
            QCL_LOG_DEBUG(L"Too many problems to count: " << qcl::string::escaped(text));
            return;
        }
        // A new count takes now as its told minute, so while the icon is hidden it waits an hour
        // before a report adds it to the summary.
        counted = mCounted.emplace(key, Counted{mMinute, mMinute, {}}).first;
        log(path, text, counted->second.tally, true);
        tick();
        if (!mIcon.isAdded())
            return;
    }
    counted->second.toldMinute = mMinute;
    mIcon.addToSummary(mTitle, ui::BalloonLevel::Error);
}

void FailureBalloons::log(const std::wstring& path, const std::wstring& text, Tally& tally, bool isNew)
{
    // A new failure is written at once. A repeated one adds to tally.reports and is written, with
    // that count, only when an hour has passed since the tally's last line; writing resets the
    // tally to now and zero.
    if (isNew)
        QCL_LOG_WARN(L"Failed at " << qcl::string::escaped(path, L'\'') << L": "
                                   << qcl::string::escaped(text));
    else
    {
        ++tally.reports;
        // Last written at minute 5, the report at minute 65 writes the next line.
        if (tally.loggedMinute + kRepeatMinutes > mMinute)
            return;
        QCL_LOG_WARN(L"Failed again " << tally.reports << L" times since it was last written here, at "
                                      << qcl::string::escaped(path, L'\'') << L": "
                                      << qcl::string::escaped(text));
    }
    tally = {mMinute, 0};
}

bool FailureBalloons::isStale(unsigned lastReportMinute) const
{
    // Stale once a full hour passes without a report: a failure last reported at minute 20 is
    // stale from minute 80.
    return lastReportMinute + kRepeatMinutes <= mMinute;
}

void FailureBalloons::succeeded(const Item& item)
{
    // Drops every remembered failure of the item, whatever its text.
    std::erase_if(mFailures, [&](const Failure& failure) { return failure.item.isSameAs(item); });
    for (const std::size_t key : keysOf(item))
        mCounted.erase(mCounted.lower_bound({key, 0}), mCounted.upper_bound({key, SIZE_MAX}));
}

void FailureBalloons::showKept()
{
    // Picks every Kept failure, whatever its due minute.
    revisit([](const Failure& failure) { return failure.state == State::Kept; });
}

std::list<FailureBalloons::Failure>::iterator FailureBalloons::find(unsigned id)
{
    // Lookup by id, because a failure may be erased between being offered and its callback.
    return std::find_if(mFailures.begin(), mFailures.end(),
                        [&](const Failure& failure) { return failure.id == id; });
}

void FailureBalloons::revisit(const std::function<bool(const Failure&)>& picked)
{
    // Ids are collected first because handling one failure can erase elements of the list; each
    // one is looked up and tested again before use.
    std::vector<unsigned> ids;
    for (const Failure& failure : mFailures)
        if (picked(failure))
            ids.push_back(failure.id);
    // Found anew each time: showing one may settle others.
    for (const unsigned id : ids)
    {
        const auto failure = find(id);
        if (failure == mFailures.end() || !picked(*failure))
            continue;
        // One the engine reports again is shown again when it is reported again.
        if (!failure->goesOn)
            failure->state = State::Due;
        else if (!failure->goesOn())
            mFailures.erase(failure);
        else if (mIcon.isAdded())
            offer(*failure);
        else
            dueLater(*failure);
    }
}

void FailureBalloons::offer(Failure& failure)
{
    // The hour to its next look starts when it is offered; the callback carries the id rather than
    // a reference, because the failure may be gone by then.
    failure.state = State::Offered;
    failure.dueMinute = mMinute + kRepeatMinutes;
    mIcon.ShowBalloon(failure.text, mTitle, ui::BalloonLevel::Error,
                      [this, id = failure.id](bool onScreen) { onSeen(id, onScreen); });
}

void FailureBalloons::onSeen(unsigned id, bool onScreen)
{
    const auto failure = find(id);
    if (failure == mFailures.end())
        return; // its item succeeded meanwhile
    // A balloon that did not reach the screen drops a failure without goesOn; one with goesOn goes
    // back to Kept and waits an hour, unless showKept brings it back sooner.
    if (!onScreen && !failure->goesOn)
    {
        mFailures.erase(failure); // told again by the engine
        return;
    }
    if (onScreen)
    {
        // Its hour runs from when it was offered, so that the failures of one poll come again together.
        failure->state = State::Shown;
        // A Shown failure keeps the due minute offer set, and the clock must run for it to come
        // round.
        tick();
    }
    else
    {
        failure->state = State::Kept;
        dueLater(*failure);
    }
}

void FailureBalloons::dueLater(Failure& failure)
{
    // Waits a full hour from now.
    failure.dueMinute = mMinute + kRepeatMinutes;
    tick();
}

void FailureBalloons::tick()
{
    // Only one schedule is pending at a time: mTicking stays true from scheduling until the
    // callback runs. Without a scheduler mMinute never advances.
    if (mTicking || !mSchedule)
        return;
    mTicking = true;
    mSchedule(kTick,
              [this]
              {
                  // Cleared before the work, so the renewing tick below can schedule again.
                  mTicking = false;
                  ++mMinute;
                  // One the engine no longer reports is over.
                  std::erase_if(mFailures,
                                [this](const Failure& failure) {
                                    // Offered failures are spared, because their onSeen is still
                                    // to come.
                                    return !failure.goesOn && failure.state != State::Offered &&
                                           isStale(failure.lastReportMinute);
                                });
                  std::erase_if(mCounted,
                                [this](const auto& entry) { return isStale(entry.second.lastReportMinute); });
                  revisit(
                      [this](const Failure& failure) {
                          return (failure.state == State::Shown || failure.state == State::Kept) &&
                                 failure.dueMinute <= mMinute;
                      });
                  // The clock stops when nothing is remembered or counted; the next report or
                  // balloon on screen starts it again.
                  if (!mFailures.empty() || !mCounted.empty())
                      tick();
              });
}
} // namespace dwl
