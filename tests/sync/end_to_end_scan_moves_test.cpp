// A document or a folder moved while a scan runs may be in neither place in that scan's snapshot; it is moved
// on the server, never deleted and made again without its history. That holds in a folder that never stays
// quiet (its snapshots are taken at the deadline) while the folder monitor reads its records late, as on a
// loaded machine, also when it moves on during the next scan, and in folders that no watch reports (the system's
// limit of watches reached), where a removal is still sent within a few snapshots, whatever other programs do. This program puts its own read, openat and
// inotify_add_watch in front of the C library's: to delay the monitor's reads, to move items right before the
// scan opens a folder, and to refuse watches.

#include "ScanInterposers.h"

namespace enginetest
{
namespace
{
using namespace std::chrono_literals;

TEST_F(EndToEndTest, ItemsMovedDuringTheScanOfABusyFolderWhoseRecordsAreReadLateAreMovedNotDeleted)
{
    one.settings.maxSnapshotDelay = 1s;
    writeFile(one / "Busy/0/zero.txt", "zero");
    writeFile(one / "Busy/A/keep.txt", "keep");
    writeFile(one / "Busy/B/doc.txt", "doc");
    writeFile(one / "Busy/B/Sub/inner.txt", "inner");
    start(one);
    ASSERT_TRUE(waitUntil([&] { return serverContent(L"Busy", L"B/Sub/inner.txt") == "inner"; }));
    ASSERT_TRUE(waitUntil([&] { return serverContent(L"Busy", L"B/doc.txt") == "doc"; }));
    const auto document = serverAsset(L"Busy", L"B/doc.txt")->assetId;
    const auto folder = serverAsset(L"Busy", L"B/Sub")->assetId;

    // Written more often than the quiet time: every snapshot is taken at the deadline.
    const BusyWriter writer(one / "Busy/busy.log", 50ms);
    gChangeReadDelayMs = 400;
    const auto readInTime = qcl::scope::makeGuard([] { gChangeReadDelayMs = 0; });
    ASSERT_TRUE(waitUntil([&] { return serverAsset(L"Busy", L"busy.log").has_value(); }));
    // B is scanned after A: what moves from B to A meanwhile is in neither.
    ASSERT_TRUE(moveWhenTheScanOpens("B",
                                     [&]
                                     {
                                         std::filesystem::rename(one / "Busy/B/doc.txt",
                                                                 one / "Busy/A/doc.txt");
                                         std::filesystem::rename(one / "Busy/B/Sub", one / "Busy/A/Sub");
                                     }));
    // And on during the next scan, out of sight again: a second snapshot that lacks it decides nothing.
    ASSERT_TRUE(moveWhenTheScanOpens(
        "A", [&] { std::filesystem::rename(one / "Busy/A/doc.txt", one / "Busy/0/doc.txt"); }));

    EXPECT_TRUE(waitUntil([&] { return serverContent(L"Busy", L"A/Sub/inner.txt") == "inner"; }));
    EXPECT_TRUE(waitUntil([&] { return serverContent(L"Busy", L"0/doc.txt") == "doc"; }));
    EXPECT_EQ(serverAsset(L"Busy", L"0/doc.txt")->assetId, document);
    EXPECT_EQ(serverAsset(L"Busy", L"A/Sub")->assetId, folder);
    EXPECT_EQ(serverNames(L"Busy", L"B"), std::vector<std::wstring>{});
    EXPECT_EQ(requestCount("DELETE", ".*"), 0u);
    stop(one);
}

TEST_F(EndToEndTest, InFoldersNoWatchReportsAMoveDuringAScanIsAMoveAndARemovalStillGoes)
{
    gUnwatched = "/Cold";
    const auto watchAgain = qcl::scope::makeGuard([] { gUnwatched.clear(); });
    one.settings.maxSnapshotDelay = 1s; // another program keeps the folder busy later on
    writeFile(one / "Cold/A/keep.txt", "keep");
    writeFile(one / "Cold/B/doc.txt", "cold");
    writeFile(one / "Cold/gone.txt", "gone");
    start(one);
    ASSERT_TRUE(waitUntil([&] { return serverContent(L"Cold", L"B/doc.txt") == "cold"; }));
    ASSERT_TRUE(waitUntil([&] { return serverContent(L"Cold", L"gone.txt") == "gone"; }));
    const auto document = serverAsset(L"Cold", L"B/doc.txt")->assetId;

    // No record tells of these; a change in a watched folder has the folder scanned.
    std::thread poke(
        [&]
        {
            std::this_thread::sleep_for(300ms);
            writeFile(one / "Team/poke.txt", "poke");
        });
    const bool moved =
        moveWhenTheScanOpens("B",
                             [&]
                             {
                                 std::filesystem::rename(one / "Cold/B/doc.txt", one / "Cold/A/doc.txt");
                                 std::filesystem::remove(one / "Cold/gone.txt");
                             });
    poke.join();
    ASSERT_TRUE(moved);

    EXPECT_TRUE(waitUntil([&] { return serverContent(L"Cold", L"A/doc.txt") == "cold"; }));
    EXPECT_EQ(serverAsset(L"Cold", L"A/doc.txt")->assetId, document);
    // However another program keeps saving elsewhere.
    const BusyWriter saver(one / "Team/saved.txt", 100ms, BusyWriter::SavingThroughNewFiles);
    std::filesystem::remove(one / "Cold/A/keep.txt");
    EXPECT_TRUE(waitUntil([&] { return !serverAsset(L"Cold", L"A/keep.txt"); }));
    EXPECT_TRUE(waitUntil([&] { return !serverAsset(L"Cold", L"gone.txt"); }));
    EXPECT_EQ(requestCount("DELETE", ".*/assets/" + idText(document)), 0u);
    stop(one);
}
} // namespace
} // namespace enginetest
