// Concurrent edits, edits made while the program was stopped, and restarts with messages waiting.

#include "EndToEndFixture.h"

#include "sync/Serializer.h"

#include <set>

namespace enginetest
{
namespace
{
namespace fs = std::filesystem;

// Fixture whose SetUp leaves every test with both Devices running and Team/a.txt, holding "start",
// already on the second Device.
class RestartTest : public EndToEndTest
{
protected:
    // The ASSERT ends the test here if "start" never reaches the second Device, so no test body
    // runs on an unsynced a.txt.
    void SetUp() override
    {
        startBoth();
        writeFile(one / "Team/a.txt", "start");
        ASSERT_TRUE(waitUntil([&] { return hasContent(two / "Team/a.txt", "start"); }));
    }

    // True only when both Devices' copies and the server's current content all equal the given
    // text; one agreeing pair is not enough.
    bool converged(const std::string& content)
    {
        return hasContent(one / "Team/a.txt", content) && hasContent(two / "Team/a.txt", content) &&
               serverContent(L"Team", L"a.txt") == content;
    }
};

TEST_F(RestartTest, EditsOnBothDevicesConvergeOnTheLastOneTheServerTook)
{
    writeFile(one / "Team/a.txt", "one first");
    ASSERT_TRUE(waitUntil([&] { return hasContent(two / "Team/a.txt", "one first"); }));
    writeFile(two / "Team/a.txt", "then two");
    ASSERT_TRUE(waitUntil([&] { return converged("then two"); }));

    // At about the same time: whichever the server took last wins on both.
    writeFile(one / "Team/a.txt", "race from one");
    writeFile(two / "Team/a.txt", "race from two");
    // The wait needs the server's content version to be at least 5 before it checks convergence,
    // so the state left by the first exchange does not end it early.
    ASSERT_TRUE(waitUntil(
        [&]
        {
            const auto server = serverContent(L"Team", L"a.txt");
            return server && serverAsset(L"Team", L"a.txt")->contentVersion >= 5 && converged(*server);
        }));
    // A listing of only a.txt means the race left no extra copy beside it.
    EXPECT_TRUE(settlesTo(one / "Team", {"a.txt"})) << testing::PrintToString(listing(one / "Team"));
    EXPECT_TRUE(settlesTo(two / "Team", {"a.txt"})) << testing::PrintToString(listing(two / "Team"));
}

TEST_F(RestartTest, AnEditMadeWhileStoppedSurvivesTheOtherDevicesEditAndReachesTheServer)
{
    stop(two);
    writeFile(one / "Team/a.txt", "from one");
    ASSERT_TRUE(waitUntil([&] { return serverContent(L"Team", L"a.txt") == "from one"; }));
    writeFile(two / "Team/a.txt", "from two, offline");

    // The stopped Device sends its edit only after it starts, so the server takes it last and it
    // becomes the content everywhere.
    start(two);
    ASSERT_TRUE(waitUntil([&] { return converged("from two, offline"); }));
    // The server keeps the other edit in its history.
    const auto document = serverAsset(L"Team", L"a.txt");
    // The version just before the latest must still hold the edit that was replaced.
    EXPECT_EQ(server.content(idText(document->assetId), document->contentVersion - 1), "from one");
}

TEST_F(RestartTest, DocumentsOfOneNameMadeOnTwoStoppedDevicesAreBothKept)
{
    stop(one);
    stop(two);
    writeFile(one / "Team/Notes.txt", "from one");
    writeFile(two / "Team/Notes.txt", "from two");
    // Starting this Device first lets its creation reach the server before the other Device sends
    // anything.
    start(two);
    ASSERT_TRUE(waitUntil([&] { return serverContent(L"Team", L"Notes.txt") == "from two"; }));

    // The other Device never sent a creation of its own, so the server's document is not its to take.
    start(one);
    // Gathers the content of every entry whose name starts with "Notes", whatever suffix it was
    // given. A multiset counts equal contents twice, and an unreadable file counts as "".
    auto contents = [&](const Device& device)
    {
        std::multiset<std::string> found;
        for (const auto& name : listing(device / "Team"))
            if (name.starts_with("Notes"))
                found.insert(readFile(device / "Team" / name).value_or(""));
        return found;
    };
    const std::multiset<std::string> both{"from one", "from two"};
    ASSERT_TRUE(waitUntil([&] { return contents(one) == both && contents(two) == both; }))
        << testing::PrintToString(listing(one / "Team")) << testing::PrintToString(listing(two / "Team"));
    std::multiset<std::string> onServer;
    // Only children named exactly Notes.txt count, so both server documents must keep that name,
    // whatever names the Devices show.
    for (const auto& child : probe.getChildren({serverShare(L"Team")->shareId, serverShare(L"Team")->rootId}))
        if (child.name == L"Notes.txt")
            onServer.insert(server.content(idText(child.assetId), child.contentVersion).value_or(""));
    EXPECT_EQ(onServer, both);
}

TEST_F(RestartTest, ALocalRenameAndAServerRenameOfOneItemEndInTheSameNameEverywhere)
{
    stop(one);
    fs::rename(one / "Team/a.txt", one / "Team/local.txt");
    const auto document = serverAsset(L"Team", L"a.txt");
    probe.renameDocument({document->shareId, document->assetId}, L"server.txt");
    ASSERT_TRUE(waitUntil([&] { return exists(two / "Team/server.txt"); }));

    start(one);
    ASSERT_TRUE(waitUntil(
        [&]
        {
            // The test does not fix which rename wins: it needs one server name that both Devices
            // list.
            const auto names = serverNames(L"Team");
            return names.size() == 1 &&
                   listing(one / "Team") == std::vector<std::string>{qcl::string::utf16ToUtf8(names[0])} &&
                   listing(two / "Team") == listing(one / "Team");
        }));
    // The same asset id proves a rename, not a deletion and a new creation.
    EXPECT_EQ(serverAsset(L"Team", serverNames(L"Team")[0])->assetId, document->assetId);
    EXPECT_TRUE(hasContent(two / "Team" / listing(two / "Team")[0], "start"));
}

// A removal made while stopped meets an edit that the other Device made meanwhile: the edit is kept on the server and
// comes back, its folder made again, and the user is told once. A move across Shares keeps its addition.
TEST_F(RestartTest, ARemovalMadeWhileStoppedKeepsTheOtherDevicesEditsMadeMeanwhile)
{
    writeFile(one / "Team/Plans/plan.txt", "plan");
    writeFile(one / "Team/Notes/report.txt", "report");
    fs::create_directories(one / "Private");
    // Private must exist on the server before the stop, so that moving Plans into it is a move
    // across Shares.
    ASSERT_TRUE(waitUntil([&] { return hasContent(two / "Team/Plans/plan.txt", "plan") &&
                                       hasContent(two / "Team/Notes/report.txt", "report") &&
                                       serverShare(L"Private").has_value(); }));
    stop(one);
    writeFile(two / "Team/Plans/plan.txt", "plan, edited on two");
    writeFile(two / "Team/Notes/report.txt", "report, edited on two");
    ASSERT_TRUE(waitUntil([&] { return serverContent(L"Team", L"Notes/report.txt") == "report, edited on two" &&
                                       serverContent(L"Team", L"Plans/plan.txt") == "plan, edited on two"; }));
    // These changes happen while the Device is stopped, so it finds them only by comparing on
    // start.
    fs::remove_all(one / "Team/Notes");
    fs::rename(one / "Team/Plans", one / "Private/Plans");
    fs::remove(one / "Team/a.txt"); // nobody changed it

    start(one);
    for (const Device* device : {&one, &two})
    {
        EXPECT_TRUE(waitUntil([&] { return hasContent(*device / "Team/Notes/report.txt", "report, edited on two") &&
                                           hasContent(*device / "Team/Plans/plan.txt", "plan, edited on two") &&
                                           hasContent(*device / "Private/Plans/plan.txt", "plan") &&
                                           !exists(*device / "Team/a.txt"); }))
            << testing::PrintToString(listing(*device / "Team"));
    }
    EXPECT_EQ(serverContent(L"Team", L"Notes/report.txt"), "report, edited on two");
    EXPECT_EQ(serverContent(L"Team", L"Plans/plan.txt"), "plan, edited on two");
    EXPECT_EQ(serverContent(L"Private", L"Plans/plan.txt"), "plan");
    // a.txt has gone from the server because nobody changed it, while Notes and Plans were kept.
    EXPECT_EQ(serverNames(L"Team"), (std::vector<std::wstring>{L"Notes", L"Plans"}));
    auto kept = one.engine->reports.details("onRemovalKept");
    // Sorted because the order of the reports is not fixed.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::wstring>{L"plan.txt", L"report.txt"}));

    // Removed again once seen, they go.
    fs::remove_all(one / "Team/Notes");
    ASSERT_TRUE(waitUntil([&] { return !serverAsset(L"Team", L"Notes") && !exists(two / "Team/Notes"); }));
    // The count stays at 2: the second removal sends no new report.
    EXPECT_EQ(one.engine->reports.count("onRemovalKept"), 2u);
}

TEST_F(RestartTest, AShareRemovedWhileStoppedComesBackWholeWhenItHoldsTheOtherDevicesEdit)
{
    stop(one);
    writeFile(two / "Team/a.txt", "from two");
    ASSERT_TRUE(waitUntil([&] { return serverContent(L"Team", L"a.txt") == "from two"; }));
    fs::remove_all(one / "Team");

    start(one);
    EXPECT_TRUE(waitUntil([&] { return hasContent(one / "Team/a.txt", "from two"); }));
    EXPECT_TRUE(hasContent(two / "Team/a.txt", "from two"));
    // Only the Share's own name is reported, not each document inside it.
    EXPECT_EQ(one.engine->reports.details("onRemovalKept"), std::vector<std::wstring>{L"Team"});
}

// What nobody else changed is removed at once, at the price of one request for the server's messages a removal;
// what the other Device changed since the last server check is kept.
TEST_F(RestartTest, ARemovalOfWhatNobodyChangedIsSentAtOnceWithOneMoreRequest)
{
    writeFile(one / "Team/b.txt", "b");
    writeFile(one / "Team/c.txt", "c");
    ASSERT_TRUE(waitUntil([&] { return hasContent(two / "Team/b.txt", "b") && hasContent(two / "Team/c.txt", "c"); }));
    stop(one);
    // With an hour between checks, any server check made after the start-up one is caused by the
    // removals.
    one.settings.pollingInterval = std::chrono::hours(1); // no server check but the one at the start
    start(one);
    // Waits until the first server check is done and the engine is idle. The pause after it lets
    // late requests finish before the counts are cleared.
    ASSERT_TRUE(waitUntil([&] { return one.engine->nextServerMessageNumber() > 0 && !one.engine->synchronising(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    server.clearRequests();
    // Pattern for this Device's own message requests, so requests from the other Device are not
    // counted.
    const std::string messagesOfOne = ".*/devices/" + idText(one.engine->deviceId()) + "/messages";

    fs::remove(one / "Team/a.txt");
    fs::remove(one / "Team/b.txt");
    ASSERT_TRUE(waitUntil([&] { return serverNames(L"Team") == std::vector<std::wstring>{L"c.txt"}; }));
    // One DELETE for each of the two removed documents.
    EXPECT_EQ(requestCount("DELETE", ".*"), 2u);
    // At most one extra messages request covers both removals.
    EXPECT_LE(requestCount("GET", messagesOfOne), 1u);

    writeFile(two / "Team/c.txt", "c, edited on two");
    ASSERT_TRUE(waitUntil([&] { return serverContent(L"Team", L"c.txt") == "c, edited on two"; }));
    fs::remove(one / "Team/c.txt");
    // The engine reports the removal of c.txt as kept, because the other Device edited it. The
    // unchanged DELETE count shows no delete request was sent for it.
    ASSERT_TRUE(waitUntil([&] { return one.engine->reports.count("onRemovalKept") == 1; }));
    EXPECT_EQ(serverContent(L"Team", L"c.txt"), "c, edited on two");
    EXPECT_EQ(requestCount("DELETE", ".*"), 2u);
}

TEST_F(RestartTest, MessagesWaitingAtStartAreAppliedOnceAndAgainWithoutEffect)
{
    stop(two);
    // Cleared before any edit, so the download count at the end covers the whole test.
    server.clearRequests();
    writeFile(one / "Team/New/n.txt", "new");
    writeFile(one / "Team/a.txt", "edited");
    fs::create_directories(one / "Team/Old");
    ASSERT_TRUE(waitUntil([&] { return serverContent(L"Team", L"New/n.txt") == "new"; }));
    fs::rename(one / "Team/Old", one / "Team/Renamed");
    ASSERT_TRUE(waitUntil([&] { return serverAsset(L"Team", L"Renamed").has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return serverContent(L"Team", L"a.txt") == "edited"; }));

    start(two);
    ASSERT_TRUE(waitUntil(
        [&]
        {
            return hasContent(two / "Team/New/n.txt", "new") && hasContent(two / "Team/a.txt", "edited") &&
                   exists(two / "Team/Renamed") && !exists(two / "Team/Old");
        }));
    ASSERT_TRUE(waitUntil(
        [&] { return two.engine->nextServerMessageNumber() == one.engine->nextServerMessageNumber(); }));
    // The message number after everything was applied, used to detect the second pass finishing.
    const std::uint64_t applied = two.engine->nextServerMessageNumber();
    stop(two);

    // The same messages once more, as after a crash before the number was stored.
    {
        dwl::Serializer data;
        data.open(compat::fileNameToUtf16(two.dataFile.string()));
        // Resetting the number to 0 makes the engine fetch and apply every message a second time.
        data.setNextServerMessageNumber(0);
    }
    start(two);
    ASSERT_TRUE(waitUntil([&] { return two.engine->nextServerMessageNumber() == applied; }));
    stop(two);
    // Old must not reappear and nothing must be doubled after the replay.
    EXPECT_EQ(listing(two / "Team"), (std::vector<std::string>{"New", "Renamed", "a.txt"}));
    EXPECT_TRUE(hasContent(two / "Team/a.txt", "edited"));
    // Two content downloads in total: the replayed messages fetch nothing again.
    EXPECT_EQ(requestCount("GET", ".*/contents/latest"), 2u); // n.txt and a.txt, downloaded once each
}
} // namespace
} // namespace enginetest
