// One item that cannot go through holds back nothing else: a server version that meets a local edit, or a
// file that another program holds open (and only then: not where the file system grants no lease at all),
// never replaces the local file, an edit that can never be sent does not hold back the messages that follow,
// a document larger than the free space does not hold back the others, and a path longer than the system's
// limit is still sent. Disks as users have them: one that refuses the rename flags, a Wayfold folder that is a
// disk's top.

#include "EndToEndFixture.h"
#include "RefusedLeases.h"
#include "RefusedRenameFlags.h"
#include "qcl/qcl_scope.h"

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace enginetest
{
namespace
{
TEST_F(EndToEndTest, ALocalFileTooBigToSendKeepsItsContentAndLaterMessagesStillArrive)
{
    one.settings.maxUploadSize = 64;
    startBoth();
    writeFile(two / "Team/doc.txt", "first");
    ASSERT_TRUE(waitUntil([&] { return hasContent(one / "Team/doc.txt", "first"); }));

    const std::string big(100, 'B');
    writeFile(one / "Team/doc.txt", big);
    ASSERT_TRUE(waitUntil([&] { return one.engine->reports.count("onFileTooBig") > 0; }));
    writeFile(two / "Team/doc.txt", "second, from two");
    ASSERT_TRUE(waitUntil([&] { return serverContent(L"Team", L"doc.txt") == "second, from two"; }));

    writeFile(two / "Team/later.txt", "later");
    ASSERT_TRUE(waitUntil([&] { return hasContent(one / "Team/later.txt", "later"); }));
    EXPECT_TRUE(hasContent(one / "Team/doc.txt", big));
    EXPECT_EQ(listing(one / "Team"), (std::vector<std::string>{"doc.txt", "later.txt"}));
    EXPECT_GE(one.engine->reports.count("onLocalUpdateBlocked"), 1u);
    EXPECT_EQ(serverContent(L"Team", L"doc.txt"), "second, from two");
}

TEST_F(EndToEndTest, ALocalEditWhoseUploadTheServerRefusesKeepsItsContentAndLaterMessagesStillArrive)
{
    const auto share = server.createShare(kEmail, "Team");
    const dwl::IdPair root{qcl::uint128::parse(share.shareId), qcl::uint128::parse(share.rootId)};
    const std::string document = idText(probe.createDocument(L"doc.txt", root));
    server.putContent(document, "first");
    start(one);
    ASSERT_TRUE(waitUntil([&] { return hasContent(one / "Team/doc.txt", "first"); }));

    fake::FaultRule refusal =
        fake::FaultRule::status_("POST", "/rest/shares/[^/]+/assets/[^/]+/contents", 403);
    refusal.times = -1;
    server.addFault(refusal);
    writeFile(one / "Team/doc.txt", "local edit");
    ASSERT_TRUE(waitUntil([&] { return one.engine->reports.count("onDocumentUploadFailed") > 0; }));
    server.putContent(document, "second, from the server");
    server.putContent(idText(probe.createDocument(L"later.txt", root)), "later");

    ASSERT_TRUE(waitUntil([&] { return hasContent(one / "Team/later.txt", "later"); }));
    EXPECT_TRUE(hasContent(one / "Team/doc.txt", "local edit"));
    EXPECT_EQ(listing(one / "Team"), (std::vector<std::string>{"doc.txt", "later.txt"}));
    EXPECT_GE(one.engine->reports.count("onLocalUpdateBlocked"), 1u);
    EXPECT_EQ(serverContent(L"Team", L"doc.txt"), "second, from the server");
    server.clearFaults();
}
TEST_F(EndToEndTest, AFileAnotherProgramHoldsOpenIsReplacedOnlyOnceItIsClosed)
{
    startBoth();
    writeFile(two / "Team/db.bin", "first");
    writeFile(two / "Team/other.txt", "other");
    ASSERT_TRUE(waitUntil([&] { return hasContent(one / "Team/db.bin", "first"); }));

    // Another program holds the file open, as a database or an editor that writes in place does.
    const std::string path = one / "Team/db.bin";
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 3, path.c_str(), O_RDWR, 0);
    char program[] = "/bin/sleep";
    char seconds[] = "60";
    char* arguments[] = {program, seconds, nullptr};
    pid_t holder = 0;
    ASSERT_EQ(::posix_spawn(&holder, program, &actions, nullptr, arguments, environ), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    ASSERT_TRUE(waitUntil([&] { return exists("/proc/" + std::to_string(holder) + "/fd/3"); }));

    const std::string contents =
        ".*/assets/" + idText(serverAsset(L"Team", L"db.bin")->assetId) + "/contents";
    const std::size_t fetched = requestCount("GET", contents);
    writeFile(two / "Team/db.bin", "second, from two");
    writeFile(two / "Team/other.txt", "other, second");
    ASSERT_TRUE(waitUntil([&] { return hasContent(one / "Team/other.txt", "other, second"); }));
    ASSERT_TRUE(waitUntil([&] { return one.engine->reports.count("onLocalUpdateBlocked") > 0; }));
    EXPECT_EQ(one.engine->reports.details("onLocalUpdateBlocked").front(), L"db.bin");
    // In use by another program, which the report tells by naming no other cause; and nothing was fetched.
    EXPECT_EQ(one.engine->reports.details("updateBlockedBecause").front(), L"");
    EXPECT_EQ(requestCount("GET", contents), fetched);
    EXPECT_TRUE(hasContent(one / "Team/db.bin", "first"));

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(waitUntil([&] { return hasContent(one / "Team/db.bin", "second, from two"); }));
    EXPECT_TRUE(settlesTo(one / "Team", {"db.bin", "other.txt"}));
}

TEST_F(EndToEndTest, WhereNoWriteLeaseIsEverGrantedServerVersionsStillReplaceTheFiles)
{
    startBoth();
    writeFile(two / "Team/doc.txt", "first, before leases were refused");
    ASSERT_TRUE(
        waitUntil([&] { return hasContent(one / "Team/doc.txt", "first, before leases were refused"); }));

    refusedleases::refusal = EAGAIN;
    const auto grantAgain = qcl::scope::makeGuard([] { refusedleases::refusal = 0; });
    writeFile(two / "Team/doc.txt", "second, from two");
    EXPECT_TRUE(waitUntil([&] { return hasContent(one / "Team/doc.txt", "second, from two"); }));
    EXPECT_TRUE(settlesTo(one / "Team", {"doc.txt"}));
    EXPECT_TRUE(trashHolds("first, before leases were refused"));
    EXPECT_EQ(one.engine->reports.count("onLocalUpdateBlocked"), 0u);
}

// A disk where no trash can be made (a file stands where it would be), the home trash on another disk: a renamed
// document is still updated, with leases granted and with every one refused, and its next edit builds on that.
TEST_F(EndToEndTest,
       OnADiskWithoutATrashRenamedDocumentsAreUpdatedAndTheirNextEditsKeepTheOtherDevicesVersion)
{
    if (!scratch.mountTmpfs("one/disk"))
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    writeFile(scratch / ("one/disk/.Trash-" + std::to_string(::getuid())), "where the trash would be made");
    one.folder = scratch.makeDirectory("one/disk/deep/Wayfold");
    startBoth();
    const auto grantAgain = qcl::scope::makeGuard([] { refusedleases::refusal = 0; });
    for (const int refusal : {0, EAGAIN})
    {
        const std::string folder = refusal == 0 ? "Team/granted/" : "Team/refused/";
        SCOPED_TRACE(folder);
        writeFile(two / (folder + "doc.txt"), "first");
        ASSERT_TRUE(waitUntil([&] { return hasContent(one / (folder + "doc.txt"), "first"); }));
        std::filesystem::rename(one / (folder + "doc.txt"), one / (folder + "renamed.txt"));
        ASSERT_TRUE(waitUntil([&] { return hasContent(two / (folder + "renamed.txt"), "first"); }));

        refusedleases::refusal = refusal;
        writeFile(two / (folder + "renamed.txt"), "second, from two");
        EXPECT_TRUE(
            waitUntil([&] { return hasContent(one / (folder + "renamed.txt"), "second, from two"); }));
        refusedleases::refusal = 0;
        // The user edits the copy as it is.
        std::ofstream(one / (folder + "renamed.txt"), std::ios::app) << ", edited on one";
        EXPECT_TRUE(waitUntil(
            [&] { return hasContent(two / (folder + "renamed.txt"), "second, from two, edited on one"); }));
        EXPECT_TRUE(settlesTo(one / folder, {"renamed.txt"}));
    }
    EXPECT_EQ(one.engine->reports.count("onLocalUpdateBlocked"), 0u);
    // Provably the recorded version under a lease, the first former version was removed; the other, replaced
    // without a lease, is kept on its disk, in the top of the Wayfold folder, and the user is told where.
    EXPECT_EQ(listing(one.folder), (std::vector<std::string>{".wayfold-former.renamed.txt", "Team"}));
    EXPECT_TRUE(hasContent(one / ".wayfold-former.renamed.txt", "first"));
    EXPECT_EQ(probe.getShares().size(), 1u);
    EXPECT_EQ(one.engine->reports.details("onFormerVersionKept"),
              std::vector<std::wstring>{qcl::string::utf8ToUtf16(one / ".wayfold-former.renamed.txt")});
    // It left its folder, and whatever kept others out with it: it is the user's alone.
    EXPECT_EQ(std::filesystem::status(one / ".wayfold-former.renamed.txt").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Most FUSE file systems (NTFS, FAT) refuse the no-replace and exchange flags of renameat2: documents, their
// updates and the server's renames still arrive, and nothing is sent back doubled. Where the flags work, an update
// swaps the names in one step; where they are refused, the disk is asked once.
TEST_F(EndToEndTest, WhereTheDiskRefusesTheRenameFlagsDocumentsUpdatesAndRenamesStillArrive)
{
    startBoth();
    writeFile(two / "Team/doc.txt", "first");
    ASSERT_TRUE(waitUntil([&] { return hasContent(one / "Team/doc.txt", "first"); }));
    refusedrenames::flagged = 0;
    writeFile(two / "Team/doc.txt", "with the flags");
    ASSERT_TRUE(waitUntil([&] { return hasContent(one / "Team/doc.txt", "with the flags"); }));
    EXPECT_GT(refusedrenames::flagged, 0);

    const refusedrenames::Refusal refusal;
    refusedrenames::flagged = 0;
    writeFile(two / "Team/sub/new.txt", "new");
    ASSERT_TRUE(waitUntil([&] { return hasContent(one / "Team/sub/new.txt", "new"); }));
    writeFile(two / "Team/doc.txt", "second, from two");
    EXPECT_TRUE(waitUntil([&] { return hasContent(one / "Team/doc.txt", "second, from two"); }));
    std::filesystem::rename(two / "Team/sub", two / "Team/moved");
    EXPECT_TRUE(waitUntil([&] { return hasContent(one / "Team/moved/new.txt", "new"); }));
    writeFile(one / "Team/moved/new.txt", "edited on one");
    EXPECT_TRUE(waitUntil([&] { return hasContent(two / "Team/moved/new.txt", "edited on one"); }));
    EXPECT_TRUE(settlesTo(one / "Team", {"doc.txt", "moved"}));
    EXPECT_TRUE(settlesTo(two / "Team", {"doc.txt", "moved"}));
    EXPECT_EQ(serverNames(L"Team"), (std::vector<std::wstring>{L"doc.txt", L"moved"}));
    EXPECT_EQ(one.engine->reports.count("onDocumentDownloadFailed"), 0u);
    EXPECT_EQ(one.engine->reports.count("onLocalUpdateBlocked"), 0u);
    // Once for each flag, and once more where both engines asked at the same moment.
    EXPECT_LE(refusedrenames::flagged, 4);
}

// A Wayfold folder that is the top of a disk of its own: the disk's trash would be an entry of it. Documents removed
// on the other Device go to the folder's own private trash, a Share of the server under the trash's name is placed
// under another name and receives nothing, and root's lost+found and sticky .Trash there are no Shares, nor fail.
TEST_F(EndToEndTest, AWayfoldFolderAtADisksTopKeepsItsTrashAndLostAndFoundOutOfTheShares)
{
    if (!scratch.mountTmpfs("one/disk"))
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    one.folder = scratch / "one/disk";
    const std::string userTrash = ".Trash-" + std::to_string(::getuid());
    std::filesystem::create_directory(one / "lost+found");
    std::filesystem::permissions(one / "lost+found", std::filesystem::perms::owner_all);
    std::filesystem::create_directory(one / ".Trash");
    ::chmod((one / ".Trash").c_str(), 01777);
    probe.createShare(qcl::string::utf8ToUtf16(userTrash), true);
    startBoth();
    writeFile(two / "Team/doc.txt", "kept");
    writeFile(two / "Team/gone.txt", "removed on two");
    ASSERT_TRUE(waitUntil([&] { return hasContent(one / "Team/gone.txt", "removed on two"); }));
    EXPECT_TRUE(waitUntil([&] { return exists(one / (userTrash + " (2)")); }));
    std::filesystem::remove(two / "Team/gone.txt");
    ASSERT_TRUE(waitUntil([&] { return !exists(one / "Team/gone.txt"); }));
    EXPECT_TRUE(hasContent(one / ".wayfold-trash/files/gone.txt", "removed on two"));
    EXPECT_EQ(std::filesystem::status(one / ".wayfold-trash").permissions(), std::filesystem::perms::owner_all);
    EXPECT_TRUE(settlesTo(one.folder, {".Trash", userTrash + " (2)", ".wayfold-trash", "Team", "lost+found"}));
    EXPECT_EQ(probe.getShares().size(), 2u);
    EXPECT_EQ(serverNames(qcl::string::utf8ToUtf16(userTrash)), std::vector<std::wstring>());
    EXPECT_EQ(one.engine->reports.count("onItemUnreadable"), 0u);
    EXPECT_EQ(one.engine->reports.count("onLocalRemovalFailed"), 0u);
}

// Mounts a real NTFS disk through FUSE (ntfs-3g: hard links, no rename flags) from an image that mkntfs makes:
// empty when mounted, else why it cannot be here.
std::string mountNtfs(const std::string& image, const std::string& mountPoint)
{
    const auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); };
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return "no /dev/fuse";
    if (run("command -v mkntfs && command -v ntfs-3g") != 0)
        return "mkntfs and ntfs-3g are not installed";
    if (!std::filesystem::exists(image) && run("truncate -s 16M '" + image + "' && mkntfs -F -Q -q '" + image + "'"))
        return "the image cannot be made";
    return run("ntfs-3g '" + image + "' '" + mountPoint + "'") == 0 ? "" : "a FUSE disk cannot be mounted here";
}

// On a real FUSE disk, documents, updates, edits and the server's folder renames go both ways, and a new mount
// removes and doubles nothing.
TEST_F(EndToEndTest, OnARealNtfsDiskThroughFuseDocumentsGoBothWaysAndANewMountChangesNothing)
{
    const std::string image = scratch / "one/ntfs.img", disk = scratch.makeDirectory("one/disk");
    if (const std::string why = mountNtfs(image, disk); !why.empty())
        GTEST_SKIP() << why;
    const auto unmount = qcl::scope::makeGuard([&] { std::system(("umount '" + disk + "'").c_str()); });
    one.folder = scratch.makeDirectory("one/disk/Wayfold");
    startBoth();
    writeFile(two / "Team/doc.txt", "first");
    writeFile(two / "Team/sub/b.txt", "b");
    ASSERT_TRUE(waitUntil([&]
                          { return hasContent(one / "Team/doc.txt", "first") &&
                                   hasContent(one / "Team/sub/b.txt", "b"); }));
    writeFile(two / "Team/doc.txt", "second, from two");
    EXPECT_TRUE(waitUntil([&] { return hasContent(one / "Team/doc.txt", "second, from two"); }));
    writeFile(one / "Team/sub/b.txt", "b, edited on one");
    EXPECT_TRUE(waitUntil([&] { return hasContent(two / "Team/sub/b.txt", "b, edited on one"); }));

    stop(one);
    ASSERT_EQ(std::system(("umount '" + disk + "'").c_str()), 0);
    ASSERT_EQ(mountNtfs(image, disk), "");
    start(one);
    writeFile(two / "Team/doc.txt", "third, after the new mount");
    EXPECT_TRUE(waitUntil([&] { return hasContent(one / "Team/doc.txt", "third, after the new mount"); }));
    EXPECT_TRUE(settlesTo(one / "Team", {"doc.txt", "sub"}));
    EXPECT_TRUE(hasContent(one / "Team/sub/b.txt", "b, edited on one"));
    EXPECT_TRUE(settlesTo(two / "Team", {"doc.txt", "sub"}));
    EXPECT_EQ(serverNames(L"Team"), (std::vector<std::wstring>{L"doc.txt", L"sub"}));
    EXPECT_EQ(serverNames(L"Team", L"sub"), std::vector<std::wstring>{L"b.txt"});
    std::filesystem::rename(two / "Team/sub", two / "Team/moved");
    EXPECT_TRUE(waitUntil([&] { return hasContent(one / "Team/moved/b.txt", "b, edited on one"); }));
    EXPECT_TRUE(settlesTo(one / "Team", {"doc.txt", "moved"}));
    EXPECT_EQ(one.engine->reports.count("onDocumentDownloadFailed"), 0u);
    stop(one);
}

TEST_F(EndToEndTest, ADocumentLargerThanTheFreeSpaceHoldsBackNoOtherDocument)
{
    if (!scratch.mountTmpfs("one/Wayfold", "3m"))
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    const auto share = server.createShare(kEmail, "Team");
    const dwl::IdPair root{qcl::uint128::parse(share.shareId), qcl::uint128::parse(share.rootId)};
    std::vector<std::string> small;
    for (const char* name : {"a.txt", "b.txt", "c-big.bin", "d.txt", "e.txt", "f.txt", "g.txt"})
    {
        const qcl::uint128 document = probe.createDocument(qcl::string::utf8ToUtf16(name), root);
        const bool big = std::string(name) == "c-big.bin";
        server.putContent(idText(document), big ? std::string(4 << 20, 'B') : std::string("small ") + name);
        if (!big)
            small.push_back(name);
    }
    start(one);
    ASSERT_TRUE(settlesTo(one / "Team", small));
    EXPECT_TRUE(waitUntil([&] { return one.engine->reports.count("onDocumentDownloadFailed") >= 1; }));
    EXPECT_EQ(one.engine->reports.details("onDocumentDownloadFailed").front(), L"c-big.bin");
    stop(one);
}

TEST_F(EndToEndTest, AFileBelowAPathLongerThanTheSystemsLimitIsSent)
{
    // 21 folders of 199 bytes each below the Share: the file's path is longer than 4,200 bytes.
    const std::string part(199, 'p');
    std::filesystem::create_directories(one / "Team");
    int folder = ::open((one / "Team").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::wstring relative;
    for (int depth = 0; depth < 21; ++depth)
    {
        ASSERT_EQ(::mkdirat(folder, part.c_str(), 0755), 0);
        const int inner = ::openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = inner;
        relative += std::wstring(part.begin(), part.end()) + L"/";
    }
    const int file = ::openat(folder, "deep.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::write(file, "deep", 4), 4);
    ::close(file);
    ::close(folder);
    ASSERT_GT((one / "Team").string().size() + relative.size() + 8, 4200u);

    start(one);
    EXPECT_TRUE(waitUntil([&] { return serverContent(L"Team", relative + L"deep.txt") == "deep"; }));
    stop(one);
}
} // namespace
} // namespace enginetest
