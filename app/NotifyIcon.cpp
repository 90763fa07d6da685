/*
 * Implements the tray icon declared in NotifyIcon.h. Each balloon goes through ShowBalloon, which
 * shows it at once, shows it and holds the slot, queues it in mWaitingFailures, or counts it in
 * mSummary. When a hold or summary rest ends, showNext picks the next waiting failure, then the
 * summary, then the held-back information balloon. Holds and rests are numbered, so a scheduled
 * end that is no longer current does nothing, and Hide cancels them by raising the numbers. Each
 * failure's Seen callbacks are kept in mUnsettled under the balloon's ticket until
 * onBalloonSettled, an overflow or a refused show resolves them.
 */
#include "app/NotifyIcon.h"

#include "qcl/Log.h"

#include <algorithm>
#include <iterator>
#include <thread>

namespace win32
{
namespace
{
// 50 retries 100 ms apart, plus the first attempt, make the roughly five seconds that
// AddIconToTaskbar promises.
constexpr int maxRetries = 50;
constexpr std::chrono::milliseconds addRetryWait{100};
// Longer than any desktop's double-click interval.
constexpr std::chrono::milliseconds doubleClickTime{1000};
// The notification area reports on each balloon within seconds; more than this many unreported is a fault.
constexpr std::size_t maxUnsettledBalloons = 8;
} // namespace

// The first attempt runs without waiting, so there are at most 51 calls. A zero wait retries back
// to back without sleeping.
bool trySeveralTimes(std::chrono::milliseconds wait, const std::function<bool()>& operation,
                     const Sleeper& sleep)
{
    if (operation())
        return true;
    for (int retry = 0; retry < maxRetries; ++retry)
    {
        if (wait.count() > 0)
        {
            if (sleep)
                sleep(wait);
            else
                std::this_thread::sleep_for(wait);
        }
        QCL_LOG_TRACE(L"Operation failed. Trying again...");
        if (operation())
        {
            QCL_LOG_TRACE(L"Operation finally succeeded.");
            return true;
        }
    }
    QCL_LOG_TRACE(L"Operation failed. Giving up.");
    return false;
}

std::wstring cutText(const std::wstring& text, std::size_t units)
{
    if (text.size() <= units)
        return text;
    std::size_t end = units;
    // When `units` is 0, last is 0 and nothing is dropped. Example: with units 4 and a high
    // surrogate at index 3, end becomes 3 and three units are kept.
    const auto last = end > 0 ? static_cast<std::uint32_t>(text[end - 1]) : 0;
    if (last >= 0xD800 && last <= 0xDBFF)
        --end; // keep the pair whole: drop its first half too
    return text.substr(0, end);
}

NotifyIcon::NotifyIcon(dwl::ui::NotificationArea& area, Sleeper sleep, Scheduler schedule)
    : mArea(area), mSleep(std::move(sleep)), mSchedule(std::move(schedule))
{
}

NotifyIcon::~NotifyIcon()
{
    // Nobody is left to hear what became of the balloons.
    mWaitingFailures.clear();
    mSummary.reset();
    mUnsettled.clear();
    // The queues were emptied just above, so Hide tells no Seen callback anything during
    // destruction; it only removes the icon if it was added.
    Hide();
}

void NotifyIcon::setContextMenu(const dwl::ui::ContextMenu& menu)
{
    mMenu = menu;
    mArea.setContextMenu(mMenu);
}

void NotifyIcon::AddIconToTaskbar()
{
    mAdded = true;
    const bool added = trySeveralTimes(
        addRetryWait,
        [this]
        {
            QCL_LOG_DEBUG(L"Registering task bar notification icon");
            return mArea.add(mPicture, mToolTip);
        },
        mSleep);
    if (!added)
        QCL_LOG_ERROR(L"Cannot register task bar notification icon");
}

void NotifyIcon::SetToolTip(const std::wstring& text)
{
    mToolTip = cutText(text, maxToolTip);
    // Before the icon is added only the stored tip changes, and the next add shows it.
    if (mAdded && !mArea.modify(mPicture, mToolTip))
        QCL_LOG_ERROR(L"Cannot set icon and tool tip to " << qcl::string::escaped(mToolTip));
}

void NotifyIcon::ShowBalloon(const std::wstring& text, const std::wstring& title, dwl::ui::BalloonLevel level,
                             Seen seen)
{
    Balloon balloon{text, title, level, {}};
    if (seen)
        balloon.seen.push_back(std::move(seen));
    // Information balloons never hold the slot. During a hold each one replaces the earlier
    // held-back one, so only the latest is shown later.
    if (level == dwl::ui::BalloonLevel::Information)
    {
        if (mHolding)
            mHeldBack = std::move(balloon);
        else
            show(std::move(balloon), ++mLastTicket);
        return;
    }
    // While a summary is pending or resting, every failure is counted even if the slot is free.
    // Example: during a hold with five failures already waiting, a sixth goes to the summary.
    if (!mSchedule)
        show(std::move(balloon), ++mLastTicket);
    else if (!mHolding && !isFlooded())
        showAndHold(std::move(balloon));
    else if (!isFlooded() && mWaitingFailures.size() < kMaxWaitingFailures)
        mWaitingFailures.push_back(std::move(balloon));
    else
    {
        // The log has it already, from where it was found.
        QCL_LOG_DEBUG(L"Too many problems at once for a balloon of its own: " << qcl::string::escaped(text));
        addToSummary(std::move(balloon));
    }
}

void NotifyIcon::addToSummary(const std::wstring& title, dwl::ui::BalloonLevel level)
{
    if (!mSchedule || !mAdded)
        return;
    addToSummary(Balloon{{}, title, level, {}});
    if (!mHolding)
        showNext();
}

void NotifyIcon::addToSummary(Balloon balloon)
{
    // The summary keeps the title of the first failure it counts, and its level rises to the
    // highest of them in the enum's order.
    if (!mSummary)
        mSummary = Balloon{{}, balloon.title, balloon.level, {}};
    mSummary->level = std::max(mSummary->level, balloon.level);
    for (Seen& seen : balloon.seen)
        mSummary->seen.push_back(std::move(seen));
    ++mSummaryCount;
}

void NotifyIcon::showAndHold(Balloon balloon)
{
    mHolding = true;
    // The ticket is kept so that onBalloonSettled can restart the hold when this balloon reaches
    // the screen.
    mHoldingTicket = ++mLastTicket;
    hold();
    show(std::move(balloon), mHoldingTicket);
}

void NotifyIcon::hold()
{
    // Each hold gets a new number, so restarting a hold or calling Hide makes any earlier
    // scheduled endHold a no-op.
    const unsigned hold = ++mHold;
    mSchedule(kFailureHoldTime, [this, hold] { endHold(hold); });
}

void NotifyIcon::endHold(unsigned hold)
{
    if (hold != mHold) // hidden, or held anew, meanwhile
        return;
    mHolding = false;
    showNext();
}

void NotifyIcon::showNext()
{
    if (!mWaitingFailures.empty())
    {
        Balloon next = std::move(mWaitingFailures.front());
        mWaitingFailures.pop_front();
        showAndHold(std::move(next));
    }
    else if (mSummary && !mSummaryResting)
    {
        // Taking the summary and resetting the count lets later failures start a new summary. That
        // summary is shown only after the rest, and if nothing was counted by then, the flood
        // ends.
        Balloon summary = std::move(*std::exchange(mSummary, std::nullopt));
        const unsigned count = std::exchange(mSummaryCount, 0);
        QCL_LOG_INFO(L"Showing the balloon of " << count << L" more problems");
        // Without setMoreProblemsText the summary balloon has an empty text.
        summary.text = mMoreProblemsText ? mMoreProblemsText(count) : std::wstring();
        mSummaryResting = true;
        const unsigned rest = ++mSummaryRest;
        mSchedule(kSummaryInterval,
                  [this, rest]
                  {
                      if (rest != mSummaryRest)
                          return;
                      mSummaryResting = false;
                      if (!mHolding)
                          showNext();
                  });
        showAndHold(std::move(summary));
    }
    else if (mHeldBack)
        show(std::move(*std::exchange(mHeldBack, std::nullopt)), ++mLastTicket);
}

void NotifyIcon::show(Balloon balloon, std::uint64_t ticket)
{
    const std::wstring shownText = cutText(balloon.text, maxBalloonText);
    const std::wstring shownTitle = cutText(balloon.title, maxBalloonTitle);
    // Noted before the area is asked: it may report at once.
    if (!balloon.seen.empty())
    {
        mUnsettled.emplace_back(ticket, std::move(balloon.seen));
        // Beyond eight, the oldest is settled as not seen, which also removes it from the deque.
        if (mUnsettled.size() > maxUnsettledBalloons)
            onBalloonSettled(mUnsettled.front().first, false);
    }
    if (!mArea.showBalloon(shownTitle, shownText, balloon.level, ticket))
    {
        QCL_LOG_ERROR(L"Cannot show balloon notification with title = "
                      << qcl::string::escaped(shownTitle) << L", text = " << qcl::string::escaped(shownText));
        // A refused balloon settles as not seen, but a hold begun in showAndHold still runs its
        // full time.
        onBalloonSettled(ticket, false);
    }
}

void NotifyIcon::onBalloonSettled(std::uint64_t ticket, bool onScreen)
{
    if (onScreen && mHolding && ticket == mHoldingTicket)
        hold();
    const auto unsettled = std::find_if(mUnsettled.begin(), mUnsettled.end(),
                                        [&](const auto& balloon) { return balloon.first == ticket; });
    if (unsettled == mUnsettled.end())
        return;
    // The entry is moved out and erased before the callbacks run, so a callback that shows or
    // settles another balloon cannot invalidate the iterator.
    const std::vector<Seen> seen = std::move(unsettled->second);
    mUnsettled.erase(unsettled);
    for (const Seen& told : seen)
        told(onScreen);
}

void NotifyIcon::Hide()
{
    // What waits goes with the icon; what the notification area took is still reported by it.
    ++mHold;
    // Raising mHold here and mSummaryRest below makes pending endHold calls and rest ends return
    // without showing anything.
    mHolding = false;
    ++mSummaryRest;
    mSummaryResting = false;
    std::vector<Seen> notSeen;
    for (Balloon& waiting : mWaitingFailures)
        std::move(waiting.seen.begin(), waiting.seen.end(), std::back_inserter(notSeen));
    if (mSummary)
        std::move(mSummary->seen.begin(), mSummary->seen.end(), std::back_inserter(notSeen));
    mWaitingFailures.clear();
    mSummary.reset();
    mSummaryCount = 0;
    mHeldBack.reset();
    if (std::exchange(mAdded, false) && !mArea.remove())
        QCL_LOG_ERROR(L"Cannot hide taskbar notification icon");
    // The callbacks run only after all state is cleared and the icon is removed, so a callback
    // that shows a balloon starts from an empty queue.
    for (const Seen& told : notSeen)
        told(false);
}

void NotifyIcon::onActivated(Activation activation)
{
    // Most tray hosts here never deliver a double click, so a single click runs the default item too; those
    // that do deliver the double click's first click before it, and the gesture runs the item once. The
    // context menu is shown by the tray host itself.
    const auto now = std::chrono::steady_clock::now();
    // A click records its time and runs the default item. A double click runs it only when no
    // click came in the last second, e.g. a click at 0 ms followed by a double click at 300 ms
    // runs it once. Context and Other activations run nothing.
    if (activation == Activation::Click)
        mLastClick = now;
    else if (activation != Activation::DoubleClick || (mLastClick && now - *mLastClick < doubleClickTime))
        return;
    if (mMenu.defaultCommand && mPostCommand)
        mPostCommand(*mMenu.defaultCommand);
}

void NotifyIcon::onTrayHostRestarted()
{
    // A hidden icon stays hidden; only one that counts as added is added again.
    if (mAdded)
        AddIconToTaskbar();
}
} // namespace win32
