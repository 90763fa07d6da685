#pragma once
// The program's one icon in the desktop's notification area: added with retries while the tray host is not
// ready, its picture and tool tip, balloons, the context menu with its default item, and adding it again when
// the tray host restarts. Failures of the tray host are logged, never thrown. Main thread only.

#include "app/ui/NotificationArea.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace win32
{
using Sleeper = std::function<void(std::chrono::milliseconds)>;
// Runs `action` on the main thread once `delay` has passed, unless the program ends first.
using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> action)>;

// Runs `operation` until it returns true: once, then up to 50 more times, `wait` apart. False when every
// attempt failed. `sleep` replaces the real wait in tests.
bool trySeveralTimes(std::chrono::milliseconds wait, const std::function<bool()>& operation,
                     const Sleeper& sleep = {});

// `text` cut to at most `units` UTF-16 units, never inside a surrogate pair.
std::wstring cutText(const std::wstring& text, std::size_t units);

class NotifyIcon
{
public:
    static constexpr std::size_t maxToolTip = 127;
    static constexpr std::size_t maxBalloonText = 255;
    static constexpr std::size_t maxBalloonTitle = 63;

    enum class Activation
    {
        Context,
        Click,
        DoubleClick,
        Other,
    };

    // A warning or error balloon keeps the one balloon slot this long from when it is on screen. Those that
    // come meanwhile wait their turn, each to keep the slot as long; an information balloon that comes
    // meanwhile is shown once they all had theirs (only the last of them). So no failure is hidden by
    // another, nor by lesser news.
    static constexpr std::chrono::seconds kFailureHoldTime{10};
    // Failures beyond this many waiting are counted, and one balloon after the waiting ones says
    // how many more there are (see setMoreProblemsText). Such a flood goes on as that one summary, at most
    // one a minute: until a minute after a summary passes with nothing to count, every new failure is
    // counted.
    static constexpr std::size_t kMaxWaitingFailures = 5;
    static constexpr std::chrono::minutes kSummaryInterval{1};

    // What became of a failure's balloon, told once: true when it is on screen (the tray host or the
    // notification service took it, or the summary that counts it), false when it never will be (the icon was
    // hidden first, or the notification area dropped it).
    using Seen = std::function<void(bool onScreen)>;

    // Without a scheduler a warning or error holds nothing and nothing waits.
    explicit NotifyIcon(dwl::ui::NotificationArea& area, Sleeper sleep = {}, Scheduler schedule = {});
    ~NotifyIcon();
    NotifyIcon(const NotifyIcon&) = delete;
    NotifyIcon& operator=(const NotifyIcon&) = delete;

    // Where the default menu command goes when the icon is clicked (the owner posts it to itself).
    void setOwner(std::function<void(unsigned command)> postCommand)
    {
        mPostCommand = std::move(postCommand);
    }
    // The picture shown from the next add or SetToolTip on.
    void setPicture(dwl::ui::TrayPicture picture) { mPicture = picture; }
    dwl::ui::TrayPicture picture() const { return mPicture; }
    const std::wstring& toolTip() const { return mToolTip; }

    void setContextMenu(const dwl::ui::ContextMenu& menu);
    // The text of the balloon that stands for `count` failures that did not get one of their own.
    void setMoreProblemsText(std::function<std::wstring(unsigned count)> text)
    {
        mMoreProblemsText = std::move(text);
    }
    const dwl::ui::ContextMenu& contextMenu() const { return mMenu; }

    // Adds the icon, retrying for about five seconds. From then on the icon counts as added, even when the
    // tray host never took it, so that its restart brings the icon back.
    void AddIconToTaskbar();
    bool isAdded() const { return mAdded; }
    void SetToolTip(const std::wstring& text);
    // Shows the balloon now, or when the failures before it have had their time (see kFailureHoldTime).
    void ShowBalloon(const std::wstring& text, const std::wstring& title, dwl::ui::BalloonLevel level,
                     Seen seen = {});
    // A failure that gets no balloon of its own: only counted in the next summary.
    void addToSummary(const std::wstring& title, dwl::ui::BalloonLevel level);
    // What waits goes with the icon: each waiting failure is told it was not seen.
    void Hide();

    // Events from the tray host.
    void onActivated(Activation activation);
    void onTrayHostRestarted();
    // The notification area's report on the balloon it took as `ticket` (see NotificationArea::showBalloon).
    // A failure that reaches the screen late (the notification service left it unanswered) keeps the slot for
    // its whole time from then on.
    void onBalloonSettled(std::uint64_t ticket, bool onScreen);

private:
    struct Balloon
    {
        std::wstring text;
        std::wstring title;
        dwl::ui::BalloonLevel level;
        std::vector<Seen> seen; // of the failures it shows
    };

    void show(Balloon balloon, std::uint64_t ticket);
    void showAndHold(Balloon balloon);
    void hold();
    void endHold(unsigned hold);
    // Shows what comes next once the slot is free.
    void showNext();
    void addToSummary(Balloon balloon);
    bool isFlooded() const { return mSummary || mSummaryResting; }

    dwl::ui::NotificationArea& mArea;
    Sleeper mSleep;
    Scheduler mSchedule;
    unsigned mHold = 0; // the number of the last hold begun
    bool mHolding = false;
    std::uint64_t mLastTicket = 0;
    std::uint64_t mHoldingTicket = 0;
    // Failures' balloons that the notification area took and has not yet reported on; the oldest are given up
    // as not seen beyond a few.
    std::deque<std::pair<std::uint64_t, std::vector<Seen>>> mUnsettled;
    std::deque<Balloon> mWaitingFailures;
    std::optional<Balloon> mSummary; // its title and level, standing for mSummaryCount failures
    unsigned mSummaryCount = 0;
    bool mSummaryResting = false; // less than kSummaryInterval since the last summary
    unsigned mSummaryRest = 0;    // the number of the last rest begun
    std::function<std::wstring(unsigned)> mMoreProblemsText;
    std::optional<Balloon> mHeldBack; // the information balloon to show when the failures had their time
    std::function<void(unsigned)> mPostCommand;
    dwl::ui::TrayPicture mPicture = dwl::ui::TrayPicture::Offline;
    std::wstring mToolTip;
    dwl::ui::ContextMenu mMenu;
    bool mAdded = false;
    std::optional<std::chrono::steady_clock::time_point> mLastClick;
};
} // namespace win32
