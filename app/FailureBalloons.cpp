#include "app/FailureBalloons.h"

#include "qcl/Log.h"

#include <algorithm>
#include <vector>

namespace dwl
{
namespace
{
constexpr std::chrono::minutes kTick{1};
constexpr unsigned kRepeatMinutes = std::chrono::minutes(FailureBalloons::kRepeatTime) / kTick;
} // namespace

bool FailureBalloons::Item::isSameAs(const Item& other) const
{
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
    const auto known = std::find_if(mFailures.begin(), mFailures.end(),
                                    [&](const Failure& failure)
                                    { return failure.text == text && failure.item.isSameAs(item); });
    if (known != mFailures.end())
    {
        if (known->state == State::Kept && mIcon.isAdded())
            offer(*known);
        return;
    }
    // One the engine reports again is told once the icon is back.
    if (!mIcon.isAdded() && !goesOn)
        return;
    if (mFailures.size() >= kMaxRemembered)
    {
        // The oldest shown goes: shown again should it be reported again.
        const auto oldest =
            std::find_if(mFailures.begin(), mFailures.end(),
                         [](const Failure& failure) { return failure.state == State::Shown; });
        if (oldest == mFailures.end())
        {
            QCL_LOG_INFO(L"Too many problems waiting for a balloon of their own: "
                         << qcl::string::escaped(text));
            if (mIcon.isAdded())
                mIcon.addToSummary(mTitle, ui::BalloonLevel::Error);
            return;
        }
        mFailures.erase(oldest);
    }
    mFailures.push_back({++mNextId, item, text, std::move(goesOn), State::Kept});
    if (mIcon.isAdded())
        offer(mFailures.back());
}

void FailureBalloons::succeeded(const Item& item)
{
    std::erase_if(mFailures, [&](const Failure& failure) { return failure.item.isSameAs(item); });
}

void FailureBalloons::showKept()
{
    revisit([](const Failure& failure) { return failure.state == State::Kept; });
}

std::list<FailureBalloons::Failure>::iterator FailureBalloons::find(unsigned id)
{
    return std::find_if(mFailures.begin(), mFailures.end(),
                        [&](const Failure& failure) { return failure.id == id; });
}

void FailureBalloons::revisit(const std::function<bool(const Failure&)>& picked)
{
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
        if (!failure->goesOn || !failure->goesOn())
            mFailures.erase(failure);
        else if (mIcon.isAdded())
            offer(*failure);
        else
            dueLater(*failure);
    }
}

void FailureBalloons::offer(Failure& failure)
{
    failure.state = State::Offered;
    mIcon.ShowBalloon(failure.text, mTitle, ui::BalloonLevel::Error,
                      [this, id = failure.id](bool onScreen) { onSeen(id, onScreen); });
}

void FailureBalloons::onSeen(unsigned id, bool onScreen)
{
    const auto failure = find(id);
    if (failure == mFailures.end())
        return; // its item succeeded meanwhile
    if (!onScreen && !failure->goesOn)
    {
        mFailures.erase(failure); // told again by the engine
        return;
    }
    failure->state = onScreen ? State::Shown : State::Kept;
    dueLater(*failure);
}

void FailureBalloons::dueLater(Failure& failure)
{
    failure.dueMinute = mMinute + kRepeatMinutes;
    tick();
}

void FailureBalloons::tick()
{
    if (mTicking || !mSchedule)
        return;
    mTicking = true;
    mSchedule(kTick,
              [this]
              {
                  mTicking = false;
                  ++mMinute;
                  revisit([this](const Failure& failure)
                          { return failure.state != State::Offered && failure.dueMinute <= mMinute; });
                  if (std::any_of(mFailures.begin(), mFailures.end(),
                                  [](const Failure& failure) { return failure.state != State::Offered; }))
                      tick();
              });
}
} // namespace dwl
