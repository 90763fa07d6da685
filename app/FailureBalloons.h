#pragma once
// The failures the tray window shows in balloons: each is shown once, however often the engine reports it,
// and again after an hour only while it goes on. A failure counts as shown once its balloon is on screen; one
// whose balloon never got there (the icon was hidden for a restart first) comes again when it is reported
// again, or, for the kind the engine reports only once, as soon as the icon is back.
// What is remembered is bounded: kMaxRemembered failures with their texts (to make room, the oldest one
// shown goes to the group below), and past them up to kMaxCounted more as one group that the icon's
// summary of further problems counts, each once, and again after an hour only when it is still reported. The
// log has each failure when it is first reported, and then at most once an hour with how many times it failed
// meanwhile. Main thread only.

#include "app/NotifyIcon.h"
#include "qcl/Uint128.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <utility>

namespace dwl
{
class FailureBalloons
{
public:
    // The item a failure is about: the same item when a known identity matches (the asset's on the server,
    // the file's on the disk), else when the path does.
    struct Item
    {
        qcl::uint128 assetId;
        std::uint64_t localId = 0;
        std::wstring path;

        bool isSameAs(const Item& other) const;
    };

    static constexpr std::chrono::hours kRepeatTime{1};
    static constexpr std::size_t kMaxRemembered = 100;
    static constexpr std::size_t kMaxCounted = 10000;

    // Without a scheduler nothing is shown again: a failure is shown once until its item succeeds.
    FailureBalloons(win32::NotifyIcon& icon, win32::Scheduler schedule, std::wstring title);

    // A failure of `item`. Without `goesOn`, the engine reports it again while it goes on: a report after
    // kRepeatTime shows it again, and it ends when the engine has not reported it for kRepeatTime. With
    // `goesOn`, the engine reports it once: it is shown again each kRepeatTime for as long as `goesOn` (run
    // then) says it goes on.
    void report(const Item& item, const std::wstring& text, std::function<bool()> goesOn = {});
    // The item succeeded: its failures are over.
    void succeeded(const Item& item);
    // The icon is shown again: the failures the engine will not report again, and that never reached the
    // screen, are shown now while they go on.
    void showKept();

private:
    enum class State
    {
        Offered, // handed to the icon, not yet on screen
        Shown,
        Kept, // not on screen; shown once the icon is back, or at its time
        Due,  // its hour is over: shown again when it is reported again
    };
    // The reports of a failure since the log last had it.
    struct Tally
    {
        unsigned loggedMinute = 0;
        unsigned reports = 0;
    };
    struct Failure
    {
        unsigned id;
        Item item;
        std::wstring text;
        std::function<bool()> goesOn;
        State state;
        unsigned dueMinute = 0; // when it is looked at again, for Shown and Kept
        unsigned lastReportMinute = 0;
        Tally tally;
    };
    // A failure past kMaxRemembered: only counted.
    struct Counted
    {
        unsigned toldMinute = 0;
        unsigned lastReportMinute = 0;
        Tally tally;
    };
    using CountedKey = std::pair<std::size_t, std::size_t>; // of its item, of its text
    static CountedKey keyOf(const Item& item, const std::wstring& text);

    std::list<Failure>::iterator find(unsigned id);
    void offer(Failure& failure);
    void onSeen(unsigned id, bool onScreen);
    void dueLater(Failure& failure);
    // A failure past kMaxRemembered: counted in the summary when it is new, or again after its hour.
    void count(const CountedKey& key, const std::wstring& path, const std::wstring& text);
    // Writes a new failure to the log, and one reported again once its hour since the last line is over.
    void log(const std::wstring& path, const std::wstring& text, Tally& tally, bool isNew);
    bool isStale(unsigned lastReportMinute) const;
    // Each picked failure that goes on is shown again (or kept for the icon); the others are forgotten.
    void revisit(const std::function<bool(const Failure&)>& picked);
    // One timer for all: a tick each minute while a failure is remembered or counted.
    void tick();

    win32::NotifyIcon& mIcon;
    win32::Scheduler mSchedule;
    std::wstring mTitle;
    std::list<Failure> mFailures;
    std::map<CountedKey, Counted> mCounted;
    unsigned mNextId = 0;
    unsigned mMinute = 0;
    bool mTicking = false;
};
} // namespace dwl
