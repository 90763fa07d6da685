#pragma once
// The failures the tray window shows in balloons: each is shown once, however often the engine reports it,
// and again after an hour only while it goes on. A failure counts as shown once its balloon is on screen; one
// whose balloon never got there (the icon was hidden for a restart first) comes again when it is reported
// again, or, for the kind the engine reports only once, as soon as the icon is back. What is remembered is
// bounded: beyond kMaxRemembered failures the oldest shown is forgotten (and shown again should it be
// reported again), or, when none has been shown yet, the new one is only counted in the icon's summary of
// further problems. Main thread only.

#include "app/NotifyIcon.h"
#include "qcl/Uint128.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>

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

    // Without a scheduler nothing is shown again: a failure is shown once until its item succeeds.
    FailureBalloons(win32::NotifyIcon& icon, win32::Scheduler schedule, std::wstring title);

    // A failure of `item`. Without `goesOn`, the engine reports it again while it goes on: a report after
    // kRepeatTime shows it again, and it ends when the engine stops reporting it. With `goesOn`, the engine
    // reports it once: it is shown again each kRepeatTime for as long as `goesOn` (run then) says it goes on.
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
    };
    struct Failure
    {
        unsigned id;
        Item item;
        std::wstring text;
        std::function<bool()> goesOn;
        State state;
        unsigned dueMinute = 0; // when it is looked at again, for Shown and Kept
    };

    std::list<Failure>::iterator find(unsigned id);
    void offer(Failure& failure);
    void onSeen(unsigned id, bool onScreen);
    void dueLater(Failure& failure);
    // Each picked failure that goes on is shown again (or kept for the icon); the others are forgotten.
    void revisit(const std::function<bool(const Failure&)>& picked);
    // One timer for all: a tick each minute while a failure waits for its time.
    void tick();

    win32::NotifyIcon& mIcon;
    win32::Scheduler mSchedule;
    std::wstring mTitle;
    std::list<Failure> mFailures;
    unsigned mNextId = 0;
    unsigned mMinute = 0;
    bool mTicking = false;
};
} // namespace dwl
