/*
 * Tests of the tray's main frame, driven through fakes that record what it does. Frame builds the
 * frame over a scripted engine, a fake desktop, a fake notification area, a fake clock and a
 * runnable queue. A worker's notification only posts work, which runs when run() drains the queue,
 * while repeats and hold times run only as the fake clock is moved on. Tests read the engine's
 * call string, the desktop's actions, errors and exit code, and the balloons, icon picture and
 * tool tip the area received. One log capture serves every test, so each counts log lines from a
 * mark taken before it acts.
 */
#include "app/MainFrame.h"

#include "FakeNotificationArea.h"
#include "FakeScheduler.h"
#include "FakeTrayDesktop.h"
#include "api/ServerError.h"
#include "app/StartFailure.h"
#include "support/LogCapture.h"
#include "support/ScratchFolder.h"
#include "qcl/File.h"
#include "url/Error.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

namespace
{
// One capture for the whole file: tests take lineCount() before acting and count only from there,
// so lines left by earlier tests are never counted.
test::LogCapture logCapture;

using Choice = dwl::TrayDesktop::MissingFolderChoice;
using test::FakeDesktop;

// Each engine call that matters appends its word and a space to `calls`, so a test can compare the
// exact order of calls as one string, e.g. "stop password start ". Only initialise and
// reenterPassword take scripted answers.
struct FakeEngine : dwl::TrayEngine
{
    void setCallback(dwl::Mediator::Callback* callback) override { this->callback = callback; }
    bool initialise() override { return next(initialiseResults); }
    bool reenterPassword() override { return next(passwordResults); }
    // The word is recorded before the throw, so a failed start still shows in `calls` while
    // `running` stays false.
    void start() override
    {
        calls += "start ";
        if (failStart)
            throw std::runtime_error("cannot start");
        running = true;
    }
    void stop() override
    {
        calls += "stop ";
        running = false;
    }
    bool isRunning() const override { return running; }
    void unlink() override { calls += "unlink "; }
    void onDeviceUnregistered() override { calls += "unregistered "; }
    void clearDatabaseAndConfiguration() override { calls += "clear "; }
    std::string serverBaseUrl() const override { return "http://wayfold.example"; }
    // Tests may set `downloads` to an empty string to check that no downloads link is opened.
    std::string downloadsUrl() const override { return downloads; }
    std::wstring serverDisplayName() const override { return L"Local <dev>"; }
    std::wstring wayfoldFolder() const override { return L"/home/u/Wayfold"; }
    // The URL is kept in `calls` so a test can tell which version's installer was asked for;
    // waitForUpgradeDownload returns at once.
    void startUpgradeDownload(const std::string& url) override { calls += "download(" + url + ") "; }
    void waitForUpgradeDownload() override {}

    // Each call takes the next scripted answer: true, false, or an exception to throw.
    struct Answer
    {
        // True by default, so a default Answer, and the one used when the deque is empty, means
        // success.
        bool result = true;
        // When set, it is called before returning, so its exception leaves next() and `result` is
        // never used.
        std::function<void()> raise;
    };
    // Tells the two deques apart by address to name the call, then takes the front answer or a
    // default one. With initialiseResults {{true, missing}, {true, missing}}, the third initialise
    // gets the default and succeeds.
    bool next(std::deque<Answer>& answers)
    {
        calls += &answers == &initialiseResults ? "initialise " : "password ";
        Answer answer = answers.empty() ? Answer{} : answers.front();
        if (!answers.empty())
            answers.pop_front();
        if (answer.raise)
            answer.raise();
        return answer.result;
    }

    dwl::Mediator::Callback* callback = nullptr;
    std::deque<Answer> initialiseResults, passwordResults;
    std::string calls, downloads = "http://wayfold.example/downloads";
    bool running = false, failStart = false;
};

// Members are initialised in declaration order, so every fake exists before `frame`, which is
// declared last and given references to them.
struct Frame
{
    // Tests that script the engine's first answers pass false, set up the fakes, then call
    // OnCreate themselves.
    explicit Frame(bool create = true)
    {
        // Reports from the area about each balloon, by ticket and whether it reached the screen,
        // go back to the frame's notify icon. The lambda captures `this`, so a Frame must stay
        // where it was built.
        area.report = [this](std::uint64_t ticket, bool onScreen)
        { frame.notifyIcon().onBalloonSettled(ticket, onScreen); };
        if (create)
        {
            frame.OnCreate();
            run();
        }
    }
    // Runs the work the frame posted, standing in for the main thread's loop.
    void run() { queue.runPending(); }
    // An exact match against the desktop's recorded actions, e.g. "path /tmp/x" matches only that
    // folder and not the file inside it.
    bool has(const std::string& action) const
    {
        return std::find(desktop.actions.begin(), desktop.actions.end(), action) != desktop.actions.end();
    }

    FakeEngine engine;
    FakeDesktop desktop;
    test::FakeNotificationArea area;
    test::FakeScheduler clock;
    app::RunnableQueue queue{[] {}};
    // The frame gets a callable taking milliseconds that returns at once, and the fake clock's
    // scheduler, so timed work happens only when a test calls clock.pass.
    dwl::CMainFrame frame{engine, desktop, area, queue, [](std::chrono::milliseconds) {}, clock.scheduler()};
};

// Throws the error and calls onThreadError from inside the catch, so while the frame handles it
// that error is the exception in flight.
template <class Error> void reportThreadError(dwl::CMainFrame& frame, Error error)
{
    // A thread whose run does nothing, passed only for its name, which the error message then
    // quotes.
    struct Thread : qcl::NamedThread
    {
        Thread() : NamedThread(L"Command processor") {}
        void run() override {}
    } thread;
    try
    {
        throw error;
    }
    catch (...)
    {
        frame.onThreadError(thread);
    }
}

// Each row calls one notification and states the one balloon it must produce; the title is filled
// in as "Quillmere Wayfold" when the row is compared.
TEST(MainFrame, WorkerNotificationsShowTheirBalloonsOnTheMainThreadOnlyWhileTheIconIsShown)
{
    dwl::Tree::Directory root(1, L"/home/u/Wayfold");
    auto& share = root.addChild(std::make_unique<dwl::Tree::Directory>(2, L"Plans"));
    auto& folder = share.addChild(std::make_unique<dwl::Tree::Directory>(3, L"Drafts"));
    auto& file = folder.addChild(std::make_unique<dwl::Tree::File>(4, L"a.txt", 0, 0));
    using L = dwl::ui::BalloonLevel;
    // Every expected balloon leaves its first field empty here; the comparison below builds the
    // full expected balloon from text and level.
    const std::vector<std::pair<std::function<void(dwl::CMainFrame&)>, test::Balloon>> table = {
        {[](auto& c) { c.onFileTooBig(L"/w/Plans/big.iso", 5000, 2048); },
         {{},
          L"Document 'big.iso' cannot been added to Quillmere Wayfold because it is bigger than 2048 bytes.",
          L::Error}},
        {[](auto& c) { c.onServerAvailable(); },
         {{}, L"The server is now available.\r\nYour Shares will be updated shortly.", L::Information}},
        {[&](auto& c) { c.onDocumentDownloaded(file, share); },
         {{}, L"'a.txt' has been downloaded to '/home/u/Wayfold/Plans/Drafts'", L::Information}},
        {[](auto& c)
         { c.onDocumentDownloadFailed(L"a.txt", L"/w/P", L"There is not enough space on the disk."); },
         {{},
          L"'a.txt' could not be downloaded to '/w/P'. There is not enough space on the disk.",
          L::Error}},
        {[](auto& c) { c.onDocumentDownloadFailed(L"b.txt", L"/w/P", L""); },
         {{}, L"'b.txt' could not be downloaded to '/w/P'", L::Error}},
        {[](auto& c) { c.onFolderDownloadFailed(L"D", L"/w/P", L"Access is denied."); },
         {{}, L"Folder 'D' could not be downloaded to '/w/P'. Access is denied.", L::Error}},
        {[&](auto& c) { c.onLocalRemovalFailed(share, share, L""); },
         {{}, L"Share 'Plans' has been ended, but could not be removed from your Wayfold folder.", L::Error}},
        {[&](auto& c) { c.onLocalRemovalFailed(folder, share, L""); },
         {{}, L"Folder 'Drafts' could not be removed from Share 'Plans' in your Wayfold folder.", L::Error}},
        {[&](auto& c) { c.onLocalRemovalFailed(file, share, L""); },
         {{}, L"Document 'a.txt' could not be removed from Share 'Plans' in your Wayfold folder.", L::Error}},
        {[&](auto& c) { c.onLocalUpdateBlocked(share, share, L""); },
         {{},
          L"Share 'Plans' has been updated. However, the change cannot be reflected in your Wayfold folder "
          L"as it "
          L"is being used by another program.",
          L::Error}},
        {[&](auto& c) { c.onLocalUpdateBlocked(file, share, L""); },
         {{},
          L"'a.txt' in Share 'Plans' has been updated. However, the change cannot be reflected in your "
          L"Wayfold "
          L"folder as it is being used by another program.",
          L::Error}},
        {[&](auto& c) { c.onLocalUpdateBlocked(file, share, L"Access is denied."); },
         {{},
          L"'a.txt' in Share 'Plans' has been updated. However, the change cannot be reflected in your "
          L"Wayfold folder. Access is denied.",
          L::Error}},
        {[&](auto& c) { c.onLocalUpdateBlocked(share, share, L"Access is denied."); },
         {{},
          L"Share 'Plans' has been updated. However, the change cannot be reflected in your Wayfold folder. "
          L"Access is denied.",
          L::Error}},
        {[&](auto& c)
         { c.onDocumentCreationFailed(L"/home/u/Wayfold/Plans/Drafts/<b>x", share, {}, L"Quota exceeded"); },
         {{},
          L"Document '<b>x' cannot be added to Share 'Plans'. Quota exceeded. Please remove this "
          L"document "
          L"from your Wayfold folder.",
          L::Error}},
        {[&](auto& c) { c.onFolderCreationFailed(L"/home/u/Wayfold/Plans/D", share, {}, L""); },
         {{},
          L"Folder 'D' cannot be added to Share 'Plans'. Please remove this folder from your Wayfold folder.",
          L::Error}},
        {[](auto& c) { c.onShareCreationFailed(L"/home/u/Wayfold/S", {}, L"Refused."); },
         {{}, L"Share 'S' cannot be created on the server. Refused.", L::Error}},
        {[](auto& c)
         {
             // Two documents are listed, so the text says "2 documents" and names only the first,
             // by its last path part 'a.txt'.
             c.onCopyRestored(
                 {dwl::RestoredCopy::Folder, L"Photos", L"Team", L"Team/Photos", {L"Team/Photos/a.txt", L"Team/b"}});
         },
         {{},
          L"'Photos' in Share 'Team' was restored from a copy that held older versions of 2 documents, among them "
          L"'a.txt'. The server's versions replace them, and the copy's go to the Trash. Nothing is removed on the "
          L"server.",
          L::Warning}},
        {[](auto& c) { c.onCopyRestored({dwl::RestoredCopy::WayfoldFolder, L"", L"", L"", {}}); },
         {{},
          L"Your Wayfold folder was restored from a copy that lacks items. Nothing is removed on the server: what the "
          L"copy lacks comes down again.",
          L::Warning}},
        {[&](auto& c) { c.onItemUnreadable(file, share, L"Access is denied."); },
         {{},
          L"Document 'a.txt' in Share 'Plans' cannot be read. Access is denied. It is synchronised once it can be "
          L"read.",
          L::Error}},
        {[&](auto& c) { c.onItemUnreadable(folder, share, L"Access is denied."); },
         {{},
          L"Folder 'Drafts' in Share 'Plans' cannot be read. Access is denied. What it holds is synchronised once "
          L"it can be read.",
          L::Error}},
        {[](auto& c)
         { c.onFormerVersionKept(L"/home/u/Wayfold/Plans/a.txt", L"/home/u/Wayfold/.wayfold-former.a.txt"); },
         {{},
          L"No Trash could take a former version of 'a.txt': it is kept as '.wayfold-former.a.txt' at the top of "
          L"your Wayfold folder. Such names start with a dot, so file managers hide them; later ones go there too.",
          L::Warning}},
        {[&](auto& c) { c.onRemovalKept(file, share); },
         {{},
          L"'a.txt' in Share 'Plans' was changed on another Device after this computer last received it, so it was "
          L"not removed: it comes back with that change.",
          L::Warning}},
        {[&](auto& c) { c.onOtherName(file, share, L"Other/b.txt"); },
         {{}, L"'a.txt' in Share 'Plans' is another name of 'Other/b.txt', synchronised under that name only.",
          L::Error}},
        {[&](auto& c) { c.onDocumentUploadFailed(file, share, {}, L""); },
         {{},
          L"Document 'a.txt' cannot be uploaded to Share 'Plans'. Please remove this document from your "
          L"Wayfold "
          L"folder.",
          L::Error}},
        {[](auto& c) { c.onServerUnavailable(url::NetworkError(7, L"")); },
         {{},
          L"The server is temporarily unavailable.\r\nYour Shares will be updated when the server is "
          L"available.",
          L::Warning}},
    };
    // A fresh Frame per row, so failures remembered after one row cannot hold back the next.
    for (const auto& [notify, expected] : table)
    {
        Frame f;
        notify(f.frame);
        // The notification only posts its work; nothing reaches the area until the queue runs.
        EXPECT_TRUE(f.area.balloons.empty()) << "shown on the worker's thread";
        f.run();
        ASSERT_EQ(f.area.balloons.size(), 1u) << qcl::string::utf16ToUtf8(expected.text);
        EXPECT_EQ(f.area.balloons[0], (test::Balloon{L"Quillmere Wayfold", expected.text, expected.level}));
    }

    // With the icon hidden, a balloon that was asked for is not shown, even after the queue runs.
    Frame f;
    f.frame.notifyIcon().Hide();
    f.frame.onServerAvailable();
    f.run();
    EXPECT_TRUE(f.area.balloons.empty());
}

// Each minute the same too-big file is reported again, as at every scan, and the fake clock moves
// one minute.
TEST(MainFrame, AFailureThatGoesOnIsShownAgainAboutOnceAnHourUntilItsItemSucceeds)
{
    Frame f;
    dwl::Tree::Directory root(1, L"/home/u/Wayfold");
    auto& share = root.addChild(std::make_unique<dwl::Tree::Directory>(2, L"Plans"));
    auto& file = share.addChild(std::make_unique<dwl::Tree::File>(4, L"y.iso", 0, 0));
    // Counts the balloons shown over `duration`, one report and one minute at a time.
    const auto failures = [&](std::chrono::minutes duration)
    {
        std::size_t shown = 0;
        for (auto passed = std::chrono::minutes(0); passed < duration; passed += std::chrono::minutes(1))
        {
            f.area.balloons.clear();
            f.frame.onFileTooBig(L"/home/u/Wayfold/Plans/y.iso", 5000, 2048); // at every scan
            f.run();
            shown += f.area.balloons.size();
            f.clock.pass(std::chrono::minutes(1));
        }
        return shown;
    };
    // Sixty reports in the first hour: only the first is shown.
    EXPECT_EQ(failures(std::chrono::minutes(60)), 1u);
    // Three more hours of reports give one balloon per hour: 180 minutes, 3 balloons.
    EXPECT_EQ(failures(std::chrono::minutes(180)), 3u); // once an hour
    // A success for the same item clears what was remembered about it.
    f.frame.onDocumentUploaded(file, share);
    f.run();
    EXPECT_EQ(failures(std::chrono::minutes(1)), 1u); // failing again after a success: shown at once
}

// A real file stands behind the tree's document, its file id used as the document's id, so the
// frame can tell when another file has taken its place.
TEST(MainFrame, OnlyWhatStillFailsIsShownAgainEachHour)
{
    Frame f;
    test::ScratchFolder scratch;
    scratch.makeDirectory("Plans");
    const std::wstring old = qcl::string::utf8ToUtf16(scratch.writeFile("Plans/old.txt"));
    dwl::Tree::Directory root(1, qcl::string::utf8ToUtf16(scratch.path()));
    auto& share = root.addChild(std::make_unique<dwl::Tree::Directory>(2, L"Plans"));
    // The id comes from the file on disk; the rename below puts a file with another id at the same
    // path.
    auto& file = share.addChild(std::make_unique<dwl::Tree::File>(qcl::file::getFileId(old), L"old.txt", 0, 0));
    // Only clock time passes here, with no run() and no new report, so the balloons counted are
    // the timed repeats alone.
    const auto hours = [&](int count) // the failures shown meanwhile
    {
        f.area.balloons.clear();
        for (int i = 0; i < count; ++i)
            f.clock.pass(dwl::CMainFrame::kFailureRepeatTime);
        return f.area.balloons.size();
    };

    // Reported once by the engine: shown each hour while the same item is there.
    f.frame.onLocalRemovalFailed(file, share, L"Access is denied.");
    // Shown at once, then once per repeat period: two periods give two more balloons.
    f.run();
    EXPECT_EQ(f.area.balloons.size(), 1u);
    ASSERT_EQ(hours(2), 2u);
    // Same path, different file id: the failure no longer belongs to the item it was reported for,
    // so it is not repeated.
    std::filesystem::rename(scratch.writeFile("Plans/new.txt"), old); // another file in its place
    EXPECT_EQ(hours(2), 0u);

    // Reported again by the engine while it goes on: shown again only when it is.
    f.frame.onDocumentDownloadFailed(L"next.txt", share.getPath(), L"There is not enough space on the disk.");
    // Both reported again after the repeats stopped; the hold time then lets their balloons
    // settle.
    f.frame.onLocalUpdateBlocked(file, share, L"");
    f.run();
    f.clock.pass(win32::NotifyIcon::kFailureHoldTime);
    EXPECT_EQ(hours(2), 0u); // renamed on the server, or the file deleted: no longer reported
    // A new report while it goes on is shown at once, without waiting for the hour.
    f.frame.onLocalUpdateBlocked(file, share, L"");
    f.run();
    EXPECT_EQ(f.area.balloons.size(), 1u);
}

// Eight failures at once: one on screen, five waiting, two in the summary.
void reportTooBig(Frame& f, int from, int count = 1)
{
    // Files are named by number, e.g. from 0 and count 8 gives 0.iso to 7.iso, then the queue runs
    // once for all of them.
    for (int i = from; i < from + count; ++i)
        f.frame.onFileTooBig(L"/home/u/Wayfold/Plans/" + std::to_wstring(i) + L".iso", 5000, 2048);
    f.run();
}

// The eight failures go up, then a Retry answer to the missing folder restarts the engine and the
// same eight come again.
TEST(MainFrame, FailuresNotYetOnScreenWhenTheIconIsHiddenComeAgainAtOnceWhenReportedAgain)
{
    Frame f;
    f.desktop.choices = {Choice::Retry};
    reportTooBig(f, 0, 8);
    f.frame.onWayfoldFolderMissing(L"/home/u/Wayfold"); // retried: the engine starts again
    f.run();
    f.area.balloons.clear();
    reportTooBig(f, 0, 8);
    f.clock.pass(std::chrono::minutes(2));
    // 0.iso was already on screen before, so only 1.iso to 7.iso come again: one on screen, five
    // waiting and one in the summary, seven balloons in all.
    ASSERT_EQ(f.area.balloons.size(), 7u);
    EXPECT_NE(f.area.balloons[0].text.find(L"'1.iso'"), std::wstring::npos);
    EXPECT_NE(f.area.balloons[6].text.find(L"one more problem"), std::wstring::npos);
}

// Forty polls thirty seconds apart, six new items each: 240 new failures over twenty minutes.
TEST(MainFrame, AFloodOfNewFailuresBecomesOneSummaryAMinuteAndWhatIsRememberedIsBounded)
{
    Frame f;
    // A server that announces new unusable items at every poll.
    for (int poll = 0; poll < 40; ++poll)
    {
        // Clearing at poll 20 leaves the last ten minutes, which must give one summary a minute:
        // ten balloons.
        if (poll == 20)
            f.area.balloons.clear();
        reportTooBig(f, poll * 6, 6);
        f.clock.pass(std::chrono::seconds(30));
    }
    EXPECT_EQ(f.area.balloons.size(), 10u); // one a minute
    for (const test::Balloon& shown : f.area.balloons)
        EXPECT_NE(shown.text.find(L"more problems"), std::wstring::npos);

    f.clock.pass(std::chrono::minutes(2)); // the flood is over
    f.area.balloons.clear();
    // 0.iso has left the remembered set, yet its hour still counts it; 239.iso is still
    // remembered; 240.iso is new, so only it is shown.
    reportTooBig(f, 0);   // past the bound, still counted within its hour: not again
    reportTooBig(f, 239); // remembered
    reportTooBig(f, 240); // new: room is made for it
    f.clock.pass(std::chrono::minutes(1));
    ASSERT_EQ(f.area.balloons.size(), 1u);
    EXPECT_NE(f.area.balloons[0].text.find(L"'240.iso'"), std::wstring::npos);
}

// The bytes of the lines at INFO or above (what the program's log keeps) among `lines`.
std::size_t loggedBytes(const std::vector<std::string>& lines, std::size_t from)
{
    std::size_t bytes = 0;
    for (std::size_t i = from; i < lines.size(); ++i)
        for (const char* level : {"] INFO ", "] WARN ", "] ERROR", "] FATAL"})
            if (lines[i].find(level) != std::string::npos)
                bytes += lines[i].size() + 1;
    return bytes;
}

// 320 documents fail at every poll, thirty seconds apart, so the first hour holds 120 polls.
TEST(MainFrame, AStandingFloodIsOneSummaryOfItsProblemsAnHourAndEachIsLoggedOnceAnHour)
{
    Frame f;
    dwl::Tree::Directory root(1, L"/home/u/Wayfold");
    auto& share = root.addChild(std::make_unique<dwl::Tree::Directory>(2, L"Plans"));
    // 320 documents that cannot be written at every poll, as in a folder made read-only.
    constexpr int documents = 320;
    // One poll: every document reported, the queue run, then thirty seconds pass.
    const auto poll = [&]
    {
        for (int i = 0; i < documents; ++i)
            f.frame.onDocumentDownloadFailed(std::to_wstring(i) + L".txt", share.getPath(),
                                             L"Access is denied.");
        f.run();
        f.clock.pass(std::chrono::seconds(30));
    };
    // Picks out the summary balloons, the only ones whose text holds "more problems".
    const auto summaries = [&]
    {
        std::vector<std::wstring> texts;
        for (const test::Balloon& shown : f.area.balloons)
            if (shown.text.find(L"more problems") != std::wstring::npos)
                texts.push_back(shown.text);
        return texts;
    };
    const std::size_t start = logCapture.lineCount();
    // Twenty polls of thirty seconds: the first ten minutes.
    for (int i = 0; i < 20; ++i) // ten minutes
        poll();
    const std::vector<std::wstring> first = summaries();
    ASSERT_EQ(first.size(), 1u);
    // All balloons but the one summary name a problem: the waiting ones plus the one on screen.
    const std::size_t named = f.area.balloons.size() - 1;
    EXPECT_EQ(named, win32::NotifyIcon::kMaxWaitingFailures + 1);
    // The summary counts what was not named: 320 minus `named`.
    EXPECT_NE(first[0].find(L"There are " + std::to_wstring(documents - named) + L" more problems"),
              std::wstring::npos);
    // Each document's first failure is logged once however often it is reported.
    EXPECT_EQ(logCapture.count("Failed at", start), static_cast<std::size_t>(documents)); // each once

    // The next hour: each is shown or counted once more, and written once more with how often it failed.
    for (int i = 20; i < 120; ++i)
        poll();
    f.area.balloons.clear();
    const std::size_t hourStart = logCapture.lineCount();
    for (int i = 120; i < 240; ++i)
        poll();
    const std::vector<std::wstring> again = summaries();
    ASSERT_EQ(again.size(), 1u);
    // The balloons include the summary, so the named ones are size minus one and the rest is 320
    // minus that, written as documents + 1 - size.
    EXPECT_NE(again[0].find(L"There are " + std::to_wstring(documents + 1 - f.area.balloons.size()) +
                            L" more problems"),
              std::wstring::npos);
    // One line per document for the hour, carrying the count of 120 reports, instead of 120 lines.
    EXPECT_EQ(logCapture.count("Failed again 120 times", hourStart), static_cast<std::size_t>(documents));
    const std::size_t bytes = loggedBytes(logCapture.lines(), hourStart);
    // Puts the hour's log size into the test's recorded output.
    RecordProperty("LogBytesPerHour", static_cast<int>(bytes));
    // Under 300 bytes of log per document per hour.
    EXPECT_LT(bytes, documents * 300u);
}

TEST(MainFrame, IconAndToolTipFollowAvailabilitySynchronisationAndSleep)
{
    Frame f;
    using P = dwl::ui::TrayPicture;
    // After Frame's OnCreate and run, the engine is up and idle, so the icon shows online.
    EXPECT_EQ(f.area.picture, P::Online);
    EXPECT_EQ(f.area.toolTip, L"Quillmere Wayfold 1.13.0\nConnected to Local <dev>");
    f.frame.setSynchronising(true);
    f.run();
    EXPECT_EQ(f.area.picture, P::Synchronising);
    EXPECT_EQ(f.area.toolTip, L"Quillmere Wayfold 1.13.0\nSynchronising with Local <dev>");
    f.frame.onServerUnavailable(url::NetworkError(7, L""));
    f.run();
    EXPECT_EQ(f.area.picture, P::Offline);
    EXPECT_EQ(f.area.toolTip, L"Quillmere Wayfold 1.13.0\nServer Local <dev> is currently unavailable");
    // Asleep during the outage: the engine starts again from "available, idle" and reports only changes.
    f.frame.OnPowerBroadcast(dwl::PBT_APMSUSPEND);
    f.run();
    EXPECT_EQ(f.area.picture, P::Offline);
    EXPECT_FALSE(f.engine.running);
    // Resume starts the engine at once and shows it as available and idle without waiting for a
    // run.
    f.frame.OnPowerBroadcast(dwl::PBT_APMRESUMESUSPEND);
    EXPECT_EQ(f.area.picture, P::Online);
    EXPECT_EQ(f.area.toolTip, L"Quillmere Wayfold 1.13.0\nConnected to Local <dev>");
    EXPECT_TRUE(f.engine.running);
    // A resume without a suspend starts nothing.
    f.engine.calls.clear();
    f.frame.OnPowerBroadcast(18);
    EXPECT_EQ(f.engine.calls, "");
}

TEST(MainFrame, AFailedResumeSaysSynchronisingStoppedAndEndsWithAnError)
{
    Frame f;
    // Suspend first, so the resume below really starts the engine, whose start then throws.
    f.frame.OnPowerBroadcast(dwl::PBT_APMSUSPEND);
    f.engine.failStart = true;
    f.frame.OnPowerBroadcast(dwl::PBT_APMRESUMESUSPEND);
    f.run();
    // One error saying synchronising stopped, and the program ends with exit code 1.
    ASSERT_EQ(f.desktop.errors.size(), 1u);
    EXPECT_NE(f.desktop.errors[0].find(L"stopped synchronising"), std::wstring::npos);
    EXPECT_EQ(f.desktop.exitCode, 1);
}

TEST(MainFrame, UpgradeItemOffersDownloadsAndComesBackAfterTheDownload)
{
    Frame f;
    // Finds the upgrade item in the area's menu by id and dereferences it, so the menu must hold
    // it.
    auto item = [&] { return *f.area.menu.find(dwl::ID_CONTEXTMENU_UPGRADE); };
    auto count = [&](const std::wstring& text)
    {
        return std::count_if(f.area.balloons.begin(), f.area.balloons.end(),
                             [&](const test::Balloon& balloon) { return balloon.text == text; });
    };
    const std::wstring offered =
        L"A newer version of Quillmere Wayfold is available.\nRight click and choose 'Update' to apply.";
    EXPECT_EQ(item(), (dwl::ui::MenuItem{dwl::ID_CONTEXTMENU_UPGRADE, L"No Update Available", false}));
    // With no version offered yet, choosing the item starts no download.
    f.frame.OnCommand(dwl::ID_CONTEXTMENU_UPGRADE); // nothing offered yet
    EXPECT_EQ(f.engine.calls.find("download"), std::string::npos);

    // Every check offers it again; the user hears of each version once.
    f.frame.onNewVersionAvailable({1, 14, 2}, "http://x/setup.deb");
    // Two checks offering the same version give one balloon.
    f.frame.onNewVersionAvailable({1, 14, 2}, "http://x/setup.deb");
    f.run();
    EXPECT_EQ(item(), (dwl::ui::MenuItem{dwl::ID_CONTEXTMENU_UPGRADE, L"Update to version 1.14.2", true}));
    EXPECT_EQ(count(offered), 1);

    f.frame.OnCommand(dwl::ID_CONTEXTMENU_UPGRADE);
    EXPECT_NE(f.engine.calls.find("download(http://x/setup.deb)"), std::string::npos);
    // Choosing the item starts the download with the offered URL and greys the item at 0%.
    EXPECT_EQ(item(), (dwl::ui::MenuItem{dwl::ID_CONTEXTMENU_UPGRADE, L"Downloading update (0%)", false}));
    f.frame.onUpgradeDownloadProgress(42);
    // A later version while downloading is only stored; the item keeps showing progress.
    f.frame.onNewVersionAvailable({1, 15, 0}, "http://x/later.deb"); // stored, nothing shown
    f.run();
    EXPECT_EQ(item(), (dwl::ui::MenuItem{dwl::ID_CONTEXTMENU_UPGRADE, L"Downloading update (42%)", false}));
    EXPECT_EQ(count(offered), 1);

    f.frame.onUpgradeDownloadFailed(L"Cannot use folder '/home/u/.cache': others may write to it");
    // Progress after the failure changes nothing; the item offers the stored later version again.
    f.frame.onUpgradeDownloadProgress(50); // late: the download is over
    f.run();
    EXPECT_EQ(item(), (dwl::ui::MenuItem{dwl::ID_CONTEXTMENU_UPGRADE, L"Update to version 1.15.0", true}));
    // The reason is quoted and ended with a full stop.
    EXPECT_EQ(f.area.balloons.back().text,
              L"An error occurred while downloading the update. Cannot use folder "
              L"'/home/u/.cache': others may write to it.");

    // Cut by sleep: no error, and it starts again on wake.
    f.frame.OnCommand(dwl::ID_CONTEXTMENU_UPGRADE);
    f.engine.calls.clear();
    f.area.balloons.clear();
    // Sleep cuts the download; the failure it then reports shows no balloon.
    f.frame.OnPowerBroadcast(dwl::PBT_APMSUSPEND);
    f.frame.onUpgradeDownloadFailed(L"cut"); // what the cut download reports
    f.run();
    f.frame.OnPowerBroadcast(dwl::PBT_APMRESUMESUSPEND);
    // Resume restarts the engine and the cut download, with the URL of the latest stored version.
    EXPECT_EQ(f.engine.calls, "stop start download(http://x/later.deb) ");
    EXPECT_TRUE(f.area.balloons.empty());
    EXPECT_EQ(item(), (dwl::ui::MenuItem{dwl::ID_CONTEXTMENU_UPGRADE, L"Downloading update (0%)", false}));

    // A finished download is never run nor opened: its folder is shown, the balloon says where, and the
    // program goes on.
    f.frame.onUpgradeDownloadFinished(L"/tmp/x/setup.deb");
    f.run();
    f.clock.pass(win32::NotifyIcon::kFailureHoldTime); // the failure's balloon before has had its time
    // The folder holding the installer is shown, never the installer itself.
    EXPECT_TRUE(f.has("path /tmp/x"));
    EXPECT_FALSE(f.has("path /tmp/x/setup.deb"));
    EXPECT_EQ(
        f.area.balloons.back().text,
        L"Version 1.15.0 of Quillmere Wayfold has been downloaded to '/tmp/x/setup.deb'. Install it from "
        L"there.");
    // No exit code is set and the engine keeps running.
    EXPECT_FALSE(f.desktop.exitCode);
    EXPECT_TRUE(f.engine.running);
}

TEST(MainFrame, ADownloadedUpdateIsShownAgainInsteadOfDownloadedOnceMore)
{
    Frame f;
    test::ScratchFolder scratch;
    const std::string installer = scratch.writeFile("setup.deb");
    f.frame.onNewVersionAvailable({1, 14, 0}, "http://x/setup.deb");
    f.run();
    // The download finishes to a real file, so a second choice of the item finds it there.
    f.frame.OnCommand(dwl::ID_CONTEXTMENU_UPGRADE);
    f.frame.onUpgradeDownloadFinished(qcl::string::utf8ToUtf16(installer));
    f.run();
    f.engine.calls.clear();
    f.desktop.actions.clear();
    f.frame.OnCommand(dwl::ID_CONTEXTMENU_UPGRADE);
    // No new download: the folder holding the kept installer is shown instead.
    EXPECT_EQ(f.engine.calls, "");
    EXPECT_TRUE(f.has("path " + scratch.path()));

    // Gone from its folder: downloaded again.
    std::filesystem::remove(installer);
    f.frame.OnCommand(dwl::ID_CONTEXTMENU_UPGRADE);
    EXPECT_EQ(f.engine.calls, "download(http://x/setup.deb) ");
}

// Repeated reports before anything runs, for two items, each give one balloon.
TEST(MainFrame, AFailureIsShownOnceUntilItsItemSucceeds)
{
    Frame f;
    dwl::Tree::Directory root(1, L"/home/u/Wayfold");
    auto& share = root.addChild(std::make_unique<dwl::Tree::Directory>(2, L"Plans"));
    auto& file = share.addChild(std::make_unique<dwl::Tree::File>(3, L"a.txt", 0, 0));
    const auto refused = [&]
    {
        f.frame.onDocumentUploadFailed(file, share,
                                       dwl::make_error_code(dwl::ServerErrorCode::permissionDenied), L"");
    };
    refused();
    refused();
    f.frame.onFileTooBig(L"/home/u/Wayfold/Plans/big.iso", 5000, 2048);
    f.frame.onFileTooBig(L"/home/u/Wayfold/Plans/big.iso", 5000, 2048);
    f.run();
    // The hold time lets the first balloon settle so the second reaches the screen.
    f.clock.pass(win32::NotifyIcon::kFailureHoldTime);
    ASSERT_EQ(f.area.balloons.size(), 2u);
    // A permission refusal uses the server's fixed text for that code.
    EXPECT_EQ(f.area.balloons[0].text,
              L"Document 'a.txt' cannot be uploaded to Share 'Plans'. You do not have permission to perform "
              L"this action. Please remove this document from your Wayfold folder.");

    // Only the uploaded document's memory is cleared, so its refusal shows again and big.iso does
    // not: three balloons.
    f.frame.onDocumentUploaded(file, share);
    refused();
    f.frame.onFileTooBig(L"/home/u/Wayfold/Plans/big.iso", 5000, 2048);
    f.run();
    f.clock.pass(win32::NotifyIcon::kFailureHoldTime);
    EXPECT_EQ(f.area.balloons.size(), 3u);
    EXPECT_EQ(f.area.balloons.back().text, f.area.balloons[0].text);
}

TEST(MainFrame, ALongNameIsCutSoThatTheReasonAndTheInstructionStayWhole)
{
    Frame f;
    dwl::Tree::Directory root(1, L"/home/u/Wayfold");
    auto& share = root.addChild(std::make_unique<dwl::Tree::Directory>(2, L"Plans"));
    // A 200-character name, too long for a balloon.
    const std::wstring name(200, L'n');
    f.frame.onDocumentCreationFailed(L"/home/u/Wayfold/Plans/" + name, share,
                                     dwl::make_error_code(dwl::ServerErrorCode::userExceededQuota), L"");
    f.run();
    ASSERT_EQ(f.area.balloons.size(), 1u);
    const std::wstring& shown = f.area.balloons[0].text;
    // The text is exactly the balloon's maximum, the name cut and ended with an ellipsis before
    // its closing quote, and reason and instruction whole.
    EXPECT_EQ(shown.size(), win32::NotifyIcon::maxBalloonText);
    EXPECT_EQ(shown.substr(0, 15), L"Document 'nnnnn");
    EXPECT_NE(
        shown.find(L"n\x2026' cannot be added to Share 'Plans'. You have exceeded your usage plan quota. "
                   L"Upgrade your plan to receive more connections. Please remove this document from your "
                   L"Wayfold folder."),
        std::wstring::npos);
}

TEST(MainFrame, ThreadErrorsAskForThePasswordEndOnARefusedVersionOrReportTheFailure)
{
    {
        // A refused login stops the engine, asks for the password and starts again; the icon stays
        // and nothing ends.
        Frame f;
        f.engine.calls.clear();
        reportThreadError(f.frame, url::HttpAuthenticationError(L""));
        f.run();
        EXPECT_EQ(f.engine.calls, "stop password start ");
        EXPECT_TRUE(f.area.shown);
        EXPECT_FALSE(f.desktop.exitCode);
    }
    // A refused version gives the same message whether or not a downloads URL exists; the link is
    // opened only when it does.
    for (const std::string downloads : {"http://wayfold.example/downloads", ""})
    {
        Frame f;
        f.engine.downloads = downloads;
        reportThreadError(f.frame, url::NotAcceptableError(L""));
        f.run();
        ASSERT_EQ(f.desktop.errors.size(), 1u);
        EXPECT_EQ(f.desktop.errors[0],
                  L"You have an old version of Quillmere Wayfold.\r\nThis version is no longer "
                  L"compatible. | Please upgrade to a later version of Quillmere Wayfold.");
        EXPECT_EQ(f.has("url " + downloads), !downloads.empty());
        EXPECT_EQ(f.desktop.exitCode, 1);
        EXPECT_FALSE(f.area.shown);
    }
    {
        // Any other error names the thread and its message, opens the assistance link and ends
        // with 1.
        Frame f;
        reportThreadError(f.frame, std::runtime_error("disk on fire"));
        f.run();
        ASSERT_EQ(f.desktop.errors.size(), 1u);
        EXPECT_NE(f.desktop.errors[0].find(L"| Error in thread 'Command processor': disk on fire"),
                  std::wstring::npos);
        EXPECT_TRUE(f.has("url http://assistance.wayfold.example/app/ask"));
        EXPECT_EQ(f.desktop.exitCode, 1);
    }
}

TEST(MainFrame, SecondInstanceHandsOverAndExitsWithZeroOrSaysItCouldNot)
{
    for (const bool answered : {true, false})
    {
        Frame f(false);
        f.desktop.handOverAnswered = answered;
        // Initialise throws on its first call, telling the frame another instance holds the lock.
        f.engine.initialiseResults.push_back(
            {true, [] { throw dwl::Mediator::OtherInstanceAlreadyRunning(); }});
        f.frame.OnCreate();
        f.run();
        EXPECT_TRUE(f.has("hand-over"));
        EXPECT_FALSE(f.has("listen")); // the lock is not ours
        // Exit 0 when the other instance took the hand-over; otherwise one start failure and exit
        // 1.
        EXPECT_EQ(f.desktop.exitCode, answered ? 0 : 1);
        EXPECT_EQ(f.desktop.startFailures.size(), answered ? 0u : 1u);
        EXPECT_EQ(f.engine.calls.find("start"), std::string::npos);
    }
}

TEST(MainFrame, AStartThatCannotGoOnSaysWhyAndEndsWithOneWithoutCallingItUnexpected)
{
    // A StartFailure's own text is shown as the start failure, not as an unexpected error, and no
    // assistance link is opened.
    Frame f(false);
    f.engine.initialiseResults.push_back(
        {true,
         [] { throw dwl::StartFailure(L"Cannot read the list of servers '/opt/w/Servers.json': gone"); }});
    f.frame.OnCreate();
    f.run();
    EXPECT_EQ(f.desktop.startFailures,
              std::vector<std::wstring>{L"Cannot read the list of servers '/opt/w/Servers.json': gone"});
    EXPECT_TRUE(f.desktop.errors.empty());
    EXPECT_FALSE(f.has("url http://assistance.wayfold.example/app/ask"));
    EXPECT_EQ(f.desktop.exitCode, 1);
}

TEST(MainFrame, MissingFolderRetriesUnlinksOrExitsAndAStartFailureIsFatal)
{
    Frame f(false);
    auto missing = [] { throw dwl::Mediator::MissingFolder(L"/gone/Wayfold"); };
    // Both scripted answers throw MissingFolder; the third initialise uses the default answer and
    // succeeds.
    f.engine.initialiseResults = {{true, missing}, {true, missing}};
    f.desktop.choices = {Choice::Retry, Choice::Unlink};
    f.frame.OnCreate();
    f.run();
    // Retry calls initialise again; Unlink starts an unlink and waits for its completion.
    EXPECT_EQ(f.engine.calls, "initialise initialise unlink ");
    f.frame.onUnlinkCompleted();
    f.run();
    // Completion tells the engine the device is unregistered, clears its data, then initialises
    // and starts.
    EXPECT_EQ(f.engine.calls, "initialise initialise unlink unregistered clear initialise start ");
    EXPECT_FALSE(f.desktop.exitCode);

    // While running, a vanished folder stops the engine and asks again.
    f.frame.onWayfoldFolderMissing(L"/gone/Wayfold");
    f.run();
    EXPECT_FALSE(f.engine.running);
    EXPECT_EQ(f.desktop.exitCode, 0);

    Frame broken(false);
    // Any other exception from initialise ends the program with 1.
    broken.engine.initialiseResults.push_back({true, [] { throw std::runtime_error("bad Servers.json"); }});
    broken.frame.OnCreate();
    broken.run();
    EXPECT_EQ(broken.desktop.exitCode, 1);
}

TEST(MainFrame, TheQueryWhetherTheSessionMayEndIsLoggedAndChangesNothing)
{
    Frame f;
    const std::size_t from = logCapture.lineCount();
    f.frame.OnQueryEndSession();
    f.run();
    // The log line is waited for, not read at once, and the engine keeps running.
    EXPECT_TRUE(logCapture.waitFor("Received WM_QUERYENDSESSION message with logOff = 0", from));
    EXPECT_TRUE(f.engine.running);
    EXPECT_FALSE(f.desktop.exitCode);
}

TEST(MainFrame, EndOfSessionDuringTheUnlinkDialogClosesWithZeroAndUnlinksNothing)
{
    Frame f;
    // Runs while the unlink dialog is open, standing in for events that arrive during it.
    f.desktop.duringUnlinkDialog = [&]
    {
        f.frame.OnCommand(dwl::ID_CONTEXTMENU_UNLINK); // a second request only raises the dialog
        f.frame.OnEndSession(true);
        f.frame.onServerAvailable(); // a late worker report
    };
    f.frame.OnCommand(dwl::ID_CONTEXTMENU_UNLINK);
    f.run();
    EXPECT_TRUE(f.has("front"));
    // The session's end closes with 0; the dialog brought to front by the second request, nothing
    // unlinked, the icon hidden and the late report unshown.
    EXPECT_EQ(f.desktop.exitCode, 0);
    EXPECT_EQ(f.engine.calls.find("unlink"), std::string::npos);
    EXPECT_FALSE(f.area.shown);
    EXPECT_TRUE(f.area.balloons.empty());
}

TEST(MainFrame, AThrowingRunnableShowsTheUnexpectedErrorAndEndsWithAnError)
{
    Frame f;
    // A posted runnable that throws shows one unexpected error and ends with 1.
    f.frame.post([] { throw std::runtime_error("bug"); });
    f.run();
    ASSERT_EQ(f.desktop.errors.size(), 1u);
    EXPECT_EQ(f.desktop.exitCode, 1);
    // After that end, worker reports show no balloon.
    f.frame.onServerAvailable();
    f.run();
    EXPECT_TRUE(f.area.balloons.empty());
}

TEST(MainFrame, ReasonTextUsesTheServersFixedTextsOrEndsTheMessageWithAFullStop)
{
    Frame f(false);
    // A known server code gives its fixed text and ignores the message; an unknown one gives the
    // message with a full stop added; an empty code keeps a message already ending with one, and
    // an empty message stays empty.
    EXPECT_EQ(dwl::CMainFrame::getReasonText(dwl::make_error_code(dwl::ServerErrorCode::shareNotFound), L"x"),
              L"The Share does not exist.");
    EXPECT_EQ(dwl::CMainFrame::getReasonText(dwl::make_error_code(dwl::ServerErrorCode::unknown), L"No"),
              L"No.");
    EXPECT_EQ(dwl::CMainFrame::getReasonText({}, L"Done."), L"Done.");
    EXPECT_EQ(dwl::CMainFrame::getReasonText({}, L""), L"");
}
} // namespace
