/*
 * Drives the tray icon against a fake notification area and a fake clock, and checks what reaches
 * the area. It covers how failure balloons hold their slot and crowd out information, and how add
 * is retried and redone after a tray host restart. It also covers how texts are cut and how
 * activation runs the default menu item. The Tray fixture forwards every balloon the area settles
 * back to the icon at once, so a balloon's hold starts when it is shown unless a test clears that
 * report.
 */
#include "app/NotifyIcon.h"

#include "FakeNotificationArea.h"
#include "FakeScheduler.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace
{
// Shared by every test; a test notes lineCount() first and counts only the lines logged after it.
test::LogCapture logCapture;

// Members are built in declaration order, so sleeps, area and clock exist before icon takes them.
struct Tray
{
    Tray()
    {
        area.report = [this](std::uint64_t ticket, bool onScreen)
        { icon.onBalloonSettled(ticket, onScreen); };
    }
    int sleeps = 0;
    test::FakeNotificationArea area;
    test::FakeScheduler clock;
    // The sleep callback only counts, so add retries cost no time and can be counted.
    win32::NotifyIcon icon{area, [this](std::chrono::milliseconds) { ++sleeps; }, clock.scheduler()};
};

// Texts of every balloon handed to the area, in the order shown.
std::vector<std::wstring> texts(const Tray& tray)
{
    std::vector<std::wstring> shown;
    for (const test::Balloon& balloon : tray.area.balloons)
        shown.push_back(balloon.text);
    return shown;
}

TEST(NotifyIcon, NoBalloonTakesThePlaceOfAFailureBeforeItHadItsTime)
{
    using L = dwl::ui::BalloonLevel;
    using namespace std::chrono_literals;
    Tray tray;
    tray.icon.AddIconToTaskbar();
    tray.icon.ShowBalloon(L"y.txt could not be downloaded", L"T", L::Error);
    tray.icon.ShowBalloon(L"a.txt has been downloaded", L"T", L::Information);
    tray.icon.ShowBalloon(L"b.txt has been downloaded", L"T", L::Information);
    tray.clock.pass(5s);
    tray.icon.ShowBalloon(L"server unavailable", L"T", L::Warning); // waits its turn
    // Traced: the error was shown at 0 and is still alone at 10 s - 1 ms. The warning asked at 5 s
    // has waited, and a.txt and b.txt never reach the area at all.
    tray.clock.pass(5s - 1ms);
    EXPECT_EQ(texts(tray), std::vector<std::wstring>{L"y.txt could not be downloaded"});
    tray.clock.pass(1ms);
    tray.icon.ShowBalloon(L"c.txt has been downloaded", L"T", L::Information);
    tray.clock.pass(10s); // the last information comes once the failures have had their time
    EXPECT_EQ(texts(tray), (std::vector<std::wstring>{L"y.txt could not be downloaded", L"server unavailable",
                                                      L"c.txt has been downloaded"}));
    EXPECT_EQ(tray.area.balloons[1].level, L::Warning);
    EXPECT_EQ(tray.area.balloons[2].level, L::Information);

    // Shown late by the tray, after the notification service left it unanswered: its time starts then.
    tray.area.report = nullptr;
    // With no report, x is handed to the area but its hold starts only at the settle call 5 s
    // later, so v follows 15 s after the show, not 10 s.
    tray.icon.ShowBalloon(L"x.txt could not be downloaded", L"T", L::Error);
    tray.icon.ShowBalloon(L"v.txt could not be downloaded", L"T", L::Error);
    tray.clock.pass(5s);
    tray.icon.onBalloonSettled(tray.area.tickets.back(), true);
    tray.clock.pass(10s - 1ms);
    EXPECT_EQ(tray.area.balloons.back().text, L"x.txt could not be downloaded");
    tray.clock.pass(1ms);
    EXPECT_EQ(tray.area.balloons.back().text, L"v.txt could not be downloaded");
    tray.clock.pass(10s);

    tray.icon.ShowBalloon(L"z.txt could not be downloaded", L"T", L::Error);
    tray.icon.ShowBalloon(L"w.txt could not be downloaded", L"T", L::Error);
    tray.icon.ShowBalloon(L"d.txt has been downloaded", L"T", L::Information);
    tray.icon.Hide(); // what waits goes with the icon
    tray.clock.pass(1min);
    // A minute later z is still the last balloon: w and d were dropped with the icon.
    EXPECT_EQ(tray.area.balloons.back().text, L"z.txt could not be downloaded");
}

TEST(NotifyIcon, FailuresOfOnePassAreEachSeenForTheirTimeAndThoseBeyondTheLimitInOneBalloon)
{
    using namespace std::chrono_literals;
    const auto hold = win32::NotifyIcon::kFailureHoldTime;
    // The failure on screen and each waiting one get a balloon of their own; any beyond that are
    // summed up in one balloon, so ownBalloons + 3 failures end with "3 more".
    const std::size_t ownBalloons = 1 + win32::NotifyIcon::kMaxWaitingFailures;
    for (const std::size_t failures : {2u, 5u, 9u})
    {
        SCOPED_TRACE(failures);
        Tray tray;
        tray.icon.setMoreProblemsText([](unsigned count) { return std::to_wstring(count) + L" more"; });
        tray.icon.AddIconToTaskbar();
        std::vector<std::wstring> expected;
        for (std::size_t i = 0; i < failures; ++i)
        {
            const std::wstring text = L"failure " + std::to_wstring(i);
            // Odd failures are warnings, so every run mixes levels and the summary's level can be
            // checked.
            tray.icon.ShowBalloon(text, L"T",
                                  i % 2 ? dwl::ui::BalloonLevel::Warning : dwl::ui::BalloonLevel::Error);
            if (i < ownBalloons)
                expected.push_back(text);
        }
        if (failures > ownBalloons)
            expected.push_back(std::to_wstring(failures - ownBalloons) + L" more");
        // Each expected balloon must stay the last one for exactly hold: unchanged at hold - 1 ms,
        // followed by the next one at hold.
        for (std::size_t shown = 1; shown <= expected.size(); ++shown)
        {
            EXPECT_EQ(tray.area.balloons.size(), shown);
            tray.clock.pass(hold - 1ms);
            EXPECT_EQ(tray.area.balloons.size(), shown) << "the slot was kept for less than its time";
            tray.clock.pass(1ms);
        }
        EXPECT_EQ(texts(tray), expected);
        if (failures > ownBalloons)
        {
            EXPECT_EQ(tray.area.balloons.back().level,
                      dwl::ui::BalloonLevel::Error); // the highest it stands for
        }
    }
}

TEST(NotifyIcon, AddIsRetriedUntilTheTrayHostTakesItAndGivesUpAfterFiftyRetries)
{
    Tray late;
    // Three refusals give three sleeps and three retry lines, then one success on the fourth try.
    late.area.refusedAdds = 3;
    const std::size_t from = logCapture.lineCount();
    late.icon.AddIconToTaskbar();
    EXPECT_TRUE(late.area.shown);
    EXPECT_EQ(late.sleeps, 3);
    EXPECT_EQ(logCapture.count("Operation failed. Trying again...", from), 3u);
    EXPECT_EQ(logCapture.count("Operation finally succeeded.", from), 1u);

    Tray never;
    never.area.refusedAdds = 1000;
    never.icon.AddIconToTaskbar();
    // 51 calls: the first try plus fifty retries before giving up.
    EXPECT_EQ(never.area.addCalls, 51);
    EXPECT_TRUE(never.icon.isAdded()); // so that a restarted tray host brings it back
    never.area.refusedAdds = 0;
    never.icon.onTrayHostRestarted();
    EXPECT_TRUE(never.area.shown);
}

TEST(NotifyIcon, TrayHostRestartAddsTheIconAgainOnlyWhileItIsAdded)
{
    Tray tray;
    tray.icon.onTrayHostRestarted();
    // Before any add a restart adds nothing, and after Hide it adds nothing again, so the two
    // calls are the first add and the one restart while added.
    EXPECT_EQ(tray.area.addCalls, 0);
    tray.icon.AddIconToTaskbar();
    tray.area.shown = false; // the host went away and came back
    tray.icon.onTrayHostRestarted();
    EXPECT_TRUE(tray.area.shown);
    tray.icon.Hide();
    tray.icon.onTrayHostRestarted();
    EXPECT_FALSE(tray.area.shown);
    EXPECT_EQ(tray.area.addCalls, 2);
}

TEST(NotifyIcon, TextsAreCutToTheirLimitsWithoutSplittingASurrogatePair)
{
    Tray tray;
    tray.icon.AddIconToTaskbar();
    tray.icon.SetToolTip(std::wstring(130, L'x'));
    EXPECT_EQ(tray.area.toolTip, std::wstring(127, L'x'));
    // 126 units plus a two-unit surrogate pair make 128; cutting at 127 would split the pair, so
    // the whole pair goes, leaving 126.
    tray.icon.SetToolTip(std::wstring(126, L'x') + L"\xD83D\xDE00");
    EXPECT_EQ(tray.area.toolTip, std::wstring(126, L'x'));

    tray.icon.ShowBalloon(std::wstring(300, L't'), std::wstring(70, L'T'), dwl::ui::BalloonLevel::Warning);
    ASSERT_EQ(tray.area.balloons.size(), 1u);
    EXPECT_EQ(tray.area.balloons[0].text, std::wstring(255, L't'));
    EXPECT_EQ(tray.area.balloons[0].title, std::wstring(63, L'T'));
    EXPECT_EQ(tray.area.balloons[0].level, dwl::ui::BalloonLevel::Warning);
}

TEST(NotifyIcon, AClickGestureRunsTheDefaultItemOnceEvenWhenItIsADoubleClick)
{
    using A = win32::NotifyIcon::Activation;
    Tray tray;
    std::vector<unsigned> posted;
    tray.icon.setOwner([&](unsigned command) { posted.push_back(command); });
    // With no context menu set there is no default item, so this click posts nothing.
    tray.icon.onActivated(A::Click); // no default item yet
    tray.icon.setContextMenu({{{0x8008, L"&Open"}, {0x8007, L"&Exit"}}, 0x8008});
    tray.icon.onActivated(A::Click);
    tray.icon.onActivated(A::DoubleClick); // the second half of the same gesture
    // Context opens the two-item menu in the area and posts no command.
    tray.icon.onActivated(A::Context);
    EXPECT_EQ(posted, (std::vector<unsigned>{0x8008}));
    EXPECT_EQ(tray.area.menu.items.size(), 2u);

    // A tray host that reports only the double click.
    Tray doubleOnly;
    posted.clear();
    doubleOnly.icon.setOwner([&](unsigned command) { posted.push_back(command); });
    doubleOnly.icon.setContextMenu({{{0x8008, L"&Open"}}, 0x8008});
    // A double click with no click before it still posts the default item once.
    doubleOnly.icon.onActivated(A::DoubleClick);
    EXPECT_EQ(posted, (std::vector<unsigned>{0x8008}));
}
} // namespace
