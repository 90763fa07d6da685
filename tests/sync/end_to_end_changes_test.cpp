// Renames, moves, editor-style saves and deletions made on one Device reach the server and the other Device.

#include "EndToEndFixture.h"

namespace enginetest
{
namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test starts from the same synced state: both Devices hold Team/a.txt and Team/Sub/s.txt,
// and the server holds both. SetUp keeps the asset ids of a.txt and Sub so that tests can check
// whether a change kept the server's asset or made a new one.
class ChangesTest : public EndToEndTest
{
protected:
    // Both Devices hold Team/a.txt ("alpha") and Team/Sub/ (with s.txt).
    void SetUp() override
    {
        startBoth();
        writeFile(one / "Team/a.txt", "alpha");
        writeFile(one / "Team/Sub/s.txt", "sub");
        // Both waits are needed: two only holds a file once the server has it, so the serverAsset
        // lookups below find both entries.
        ASSERT_TRUE(waitUntil([&] { return hasContent(two / "Team/a.txt", "alpha"); }));
        ASSERT_TRUE(waitUntil([&] { return hasContent(two / "Team/Sub/s.txt", "sub"); }));
        // A rename or move that kept this id was sent as a change of the asset, not as a deletion
        // plus a creation.
        documentId = serverAsset(L"Team", L"a.txt")->assetId;
        folderId = serverAsset(L"Team", L"Sub")->assetId;
    }

    qcl::uint128 documentId;
    qcl::uint128 folderId;
};

TEST_F(ChangesTest, EditorSaveThroughANewFileKeepsTheDocument)
{
    // An editor's save: the new content goes to a sibling file, which is then renamed over the
    // document. The test expects this to update the existing asset.
    writeFile(one / "Team/a.txt.new", "alpha, saved");
    fs::rename(one / "Team/a.txt.new", one / "Team/a.txt");

    ASSERT_TRUE(waitUntil([&] { return hasContent(two / "Team/a.txt", "alpha, saved"); }));
    EXPECT_EQ(serverAsset(L"Team", L"a.txt")->assetId, documentId);
    // No DELETE at all, so the replaced a.txt was not removed and created again.
    EXPECT_EQ(requestCount("DELETE", ".*"), 0u);
    // Exactly these two names, so the temporary a.txt.new never remained as a document of its own.
    EXPECT_EQ(serverNames(L"Team"), (std::vector<std::wstring>{L"Sub", L"a.txt"}));
}

TEST_F(ChangesTest, RenamesOfFilesFoldersAndSharesKeepTheirAssets)
{
    fs::rename(one / "Team/a.txt", one / "Team/b.txt");
    fs::rename(one / "Team/Sub", one / "Team/Sub2");
    ASSERT_TRUE(waitUntil([&] { return exists(two / "Team/b.txt") && exists(two / "Team/Sub2/s.txt"); }));

    // A change of letter case only, which has to be sent as a rename even though the names compare
    // equal without case.
    fs::rename(one / "Team/b.txt", one / "Team/B.txt"); // only the letter case differs
    // Renaming a top-level folder renames the Share. Two's folder must then hold Crew alone, with
    // no leftover Team.
    fs::rename(one / "Team", one / "Crew");
    // A wait on Crew/B.txt covers both renames at once, whatever order they arrive in.
    ASSERT_TRUE(waitUntil([&] { return hasContent(two / "Crew/B.txt", "alpha"); }));

    EXPECT_EQ(serverAsset(L"Crew", L"B.txt")->assetId, documentId);
    EXPECT_EQ(serverAsset(L"Crew", L"Sub2")->assetId, folderId);
    EXPECT_EQ(listing(two.folder), std::vector<std::string>{"Crew"});
    EXPECT_EQ(listing(two / "Crew"), (std::vector<std::string>{"B.txt", "Sub2"}));
    EXPECT_EQ(requestCount("DELETE", ".*"), 0u);
}

TEST_F(ChangesTest, MovesInsideAShareKeepTheAssetAndMovesAcrossSharesMakeANewOne)
{
    fs::rename(one / "Team/a.txt", one / "Team/Sub/a.txt");
    ASSERT_TRUE(waitUntil([&] { return hasContent(two / "Team/Sub/a.txt", "alpha"); }));
    EXPECT_FALSE(exists(two / "Team/a.txt"));
    // Moves within one Share keep the asset, even when the move and the rename come together.
    EXPECT_EQ(serverAsset(L"Team", L"Sub/a.txt")->assetId, documentId);

    fs::rename(one / "Team/Sub/a.txt", one / "Team/c.txt"); // moved and renamed at once
    ASSERT_TRUE(waitUntil([&] { return hasContent(two / "Team/c.txt", "alpha"); }));
    EXPECT_FALSE(exists(two / "Team/Sub/a.txt"));
    EXPECT_EQ(serverAsset(L"Team", L"c.txt")->assetId, documentId);

    fs::create_directories(one / "Other");
    // Waits until Other exists on the server, so the move below goes into an existing Share rather
    // than racing its creation.
    ASSERT_TRUE(waitUntil([&] { return serverShare(L"Other").has_value(); }));
    fs::rename(one / "Team/c.txt", one / "Other/c.txt");
    ASSERT_TRUE(waitUntil([&] { return hasContent(two / "Other/c.txt", "alpha"); }));
    ASSERT_TRUE(waitUntil([&] { return !exists(two / "Team/c.txt"); }));
    EXPECT_EQ(serverNames(L"Team"), std::vector<std::wstring>{L"Sub"});
    EXPECT_EQ(serverContent(L"Other", L"c.txt"), "alpha");
    // Across Shares, the content arrives under a new asset. The old one leaves Team, which keeps
    // only Sub.
    EXPECT_NE(serverAsset(L"Other", L"c.txt")->assetId, documentId);
}

TEST_F(ChangesTest, LocalDeletionsRemoveAssetsChildrenFirstAndTheOtherDeviceTrashesThem)
{
    writeFile(one / "Team/Sub/Deeper/d.txt", "deep");
    ASSERT_TRUE(waitUntil([&] { return hasContent(two / "Team/Sub/Deeper/d.txt", "deep"); }));
    // Clearing here keeps the DELETEs sent for creating d.txt's setup out of the count below.
    server.clearRequests();

    fs::remove(one / "Team/a.txt");
    fs::remove_all(one / "Team/Sub");
    ASSERT_TRUE(waitUntil([&] { return listing(two / "Team").empty(); }));
    EXPECT_TRUE(serverNames(L"Team").empty());

    // Children before their folders.
    std::vector<std::string> deleted;
    for (const auto& request : server.requests("/rest/"))
        if (request.method == "DELETE")
            deleted.push_back(request.path);
    // The five deletions are a.txt, s.txt, d.txt, Deeper and Sub, one for each asset.
    ASSERT_EQ(deleted.size(), 5u);
    // The last DELETE names Sub, so every child was removed before its folder.
    EXPECT_NE(deleted.back().find(idText(folderId)), std::string::npos);

    // The other Device's copies went to the trash, not away for good.
    const auto trash = listing(dataHome() / "Trash/files");
    EXPECT_NE(std::find(trash.begin(), trash.end(), "a.txt"), trash.end());
    EXPECT_NE(std::find(trash.begin(), trash.end(), "Sub"), trash.end());
}

// What the user does while the engine is stopped is what the same steps do while it runs: another folder moved in
// under a folder's name, a folder moved into another Share and made again, rm -rf and mkdir (as a build or a git
// checkout does), one document restored with an older time. Only a folder restored with its times kept is a copy.
TEST_F(ChangesTest, WhatTheUserDoesWhileStoppedIsWhatTheSameStepsDoWhileRunning)
{
    // Sets a file's modification time one hour back, like a restore from a backup.
    const auto older = [](const fs::path& file) { fs::last_write_time(file, fs::last_write_time(file) - 1h); };
    fs::create_directories(one / "Private");
    for (const char* file :
         {"Photos/a.txt", "Photos/b.txt", "Plans/p.txt", "Build/out.txt", "Keep/k.txt", "Keep/l.txt"})
        writeFile(one / "Team" / file, file);
    ASSERT_TRUE(
        waitUntil([&] { return hasContent(two / "Team/Keep/l.txt", "Keep/l.txt") && exists(two / "Private"); }));
    const fs::path copy = scratch.makeDirectory("copy");
    // cp -a keeps the times. The copy is taken before l.txt's edit, so restoring it later brings
    // back an older l.txt with its original times.
    ASSERT_EQ(std::system(("cp -a '" + (one / "Team/Keep").string() + "' '" + copy.string() + "'").c_str()), 0);
    writeFile(one / "Team/Keep/l.txt", "l, edited");
    ASSERT_TRUE(waitUntil([&] { return serverContent(L"Team", L"Keep/l.txt") == "l, edited"; }));
    // From here on, every step happens while one's engine is stopped, so the next start must work
    // out the changes from the disk alone.
    stop(one);

    // Photos is moved out of the Share, then a folder of the same name is made with another a.txt
    // of older time. The server must end with exactly a.txt and c.txt there.
    fs::rename(one / "Team/Photos", scratch / "Photos");
    writeFile(one / "Team/Photos/a.txt", "another a");
    older(one / "Team/Photos/a.txt");
    writeFile(one / "Team/Photos/c.txt", "c");
    // Plans moves to the Private Share, and an empty Plans is made in its place.
    fs::rename(one / "Team/Plans", one / "Private/Plans");
    fs::create_directory(one / "Team/Plans");
    fs::remove_all(one / "Team/Build");
    writeFile(one / "Team/Build/new.txt", "new");
    writeFile(scratch / "a.txt", "alpha, restored");
    older(scratch / "a.txt");
    // a.txt returns with an older time but new content. It must still be sent, and keep its asset.
    fs::rename(scratch / "a.txt", one / "Team/a.txt");
    fs::remove_all(one / "Team/Keep");
    // Keep is swapped for the cp -a copy, the one case the engine treats as a restored copy.
    fs::rename(copy / "Keep", one / "Team/Keep");
    start(one);

    ASSERT_TRUE(waitUntil([&] { return hasContent(two / "Private/Plans/p.txt", "Plans/p.txt"); }));
    // The copy's stale l.txt loses: the edited version comes back down to one.
    ASSERT_TRUE(waitUntil([&] { return hasContent(one / "Team/Keep/l.txt", "l, edited"); }));
    const std::vector<std::string> all{"Build", "Build/new.txt", "Keep", "Keep/k.txt", "Keep/l.txt", "Photos",
                                       "Photos/a.txt", "Photos/c.txt", "Plans", "Sub", "Sub/s.txt", "a.txt"};
    for (const Device* device : {&one, &two})
        EXPECT_TRUE(waitUntil(
            [&]
            {
                std::vector<std::string> found;
                // The tree is listed relative to Team and sorted, so both Devices are compared
                // against the same sorted list.
                for (auto it = fs::recursive_directory_iterator(device->folder / "Team"); it != fs::end(it); ++it)
                    found.push_back(it->path().lexically_relative(device->folder / "Team").string());
                std::sort(found.begin(), found.end());
                return found == all;
            }));
    EXPECT_EQ(serverNames(L"Team", L"Photos"), (std::vector<std::wstring>{L"a.txt", L"c.txt"}));
    // The recreated Plans is empty on the server: p.txt left with the moved folder.
    EXPECT_EQ(serverNames(L"Team", L"Plans"), std::vector<std::wstring>{});
    EXPECT_EQ(serverNames(L"Team", L"Build"), std::vector<std::wstring>{L"new.txt"});
    EXPECT_EQ(serverContent(L"Team", L"Photos/a.txt"), "another a");
    EXPECT_EQ(serverContent(L"Team", L"a.txt"), "alpha, restored");
    EXPECT_EQ(serverAsset(L"Team", L"a.txt")->assetId, documentId);
    EXPECT_TRUE(hasContent(two / "Team/a.txt", "alpha, restored"));
    // The copy's older version is in the trash, and the user was told which document it was, once.
    EXPECT_TRUE(waitUntil([] { return trashHolds("Keep/l.txt"); }));
    // Reported exactly once, as the restored folder followed by the document whose older version
    // went to the trash.
    EXPECT_EQ(one.engine->reports.details("onCopyRestored"),
              std::vector<std::wstring>{L"Team/Keep: Team/Keep/l.txt"});
}

TEST_F(ChangesTest, RemovingATopLevelFolderDeletesAnOwnedShareAndLeavesAnotherUsersShare)
{
    // A Share owned by another user, with this user added and accepted, so it appears on both
    // Devices.
    const auto bobs = server.createShare(kOtherEmail, "Bobs");
    server.addParticipant(bobs.shareId, kEmail);
    server.accept(bobs.shareId, kEmail);
    ASSERT_TRUE(waitUntil([&] { return exists(one / "Bobs") && exists(two / "Bobs"); }));

    fs::create_directories(one / "Keep");
    // Keep gives the wait below an entry that must survive, so an emptied folder cannot pass the
    // check by mistake.
    ASSERT_TRUE(waitUntil([&] { return exists(two / "Keep"); }));
    fs::remove_all(one / "Bobs");
    fs::remove_all(one / "Team");
    ASSERT_TRUE(waitUntil([&] { return listing(two.folder) == std::vector<std::string>{"Keep"}; }));
    // Both Shares leave this user's list. The owned Team is deleted, while the other user's Share
    // is only left.
    EXPECT_FALSE(serverShare(L"Team").has_value());
    EXPECT_FALSE(serverShare(L"Bobs").has_value());
    // Bob still has his Share.
    EXPECT_TRUE(server.asset(bobs.rootId).has_value());
}
// Removing the only Share still deletes it on the server, and the other Device removes its folder.
TEST_F(ChangesTest, RemovingTheLastShareDeletesIt)
{
    fs::remove_all(one / "Team");
    ASSERT_TRUE(waitUntil([&] { return !serverShare(L"Team").has_value(); }));
    EXPECT_TRUE(waitUntil([&] { return !exists(two / "Team"); }));
}
} // namespace
} // namespace enginetest
