/*
 * Checks moving items to the trash in the freedesktop trash layout: each item goes to a files
 * folder, with a .trashinfo record of its percent-encoded path and deletion date in the info
 * folder beside it. The home trash lies below XDG_DATA_HOME, which the fixture points into a
 * scratch folder and restores afterwards. Items on other mounts go to that mount's sticky
 * .Trash/uid or else its .Trash-uid. Tests that need to mount or to act as other users skip when
 * they cannot; the last one runs this same binary as two other users at once.
 */
#include "compat/LastError.h"
#include "compat/Trash.h"
#include "tests/support/OtherUser.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// lstat, so a link counts as present without being followed, even when its target is gone.
bool exists(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// Whole file as bytes; an unreadable or missing file gives an empty string.
std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class TrashTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The old value is saved before it is overwritten so TearDown can restore it, or unset the
        // variable if there was none.
        const char* previous = std::getenv("XDG_DATA_HOME");
        if (previous != nullptr)
            mPreviousDataHome = previous;
        mHadDataHome = previous != nullptr;
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        homeTrash = folder / "data/Trash";
    }
    void TearDown() override
    {
        if (mHadDataHome)
            ::setenv("XDG_DATA_HOME", mPreviousDataHome.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

    test::ScratchFolder folder;
    std::string homeTrash;
    // The user's id, which names the per-user trash folders on a mount.
    const std::string uid = std::to_string(::getuid());

private:
    std::string mPreviousDataHome;
    bool mHadDataHome = false;
};

TEST_F(TrashTest, FileGoesToHomeTrashWithRecord)
{
    folder.makeDirectory("work");
    const std::string item = folder.writeFile("work/report 100%.txt", "content");

    ASSERT_TRUE(compat::trash::moveToTrash(item));

    EXPECT_FALSE(exists(item));
    EXPECT_EQ(contentOf(homeTrash + "/files/report 100%.txt"), "content");
    const std::string record = contentOf(homeTrash + "/info/report 100%.txt.trashinfo");
    // The space is written %20 and the percent sign %25 in the recorded path.
    const std::string expectedPath = "Path=" + folder.path() + "/work/report%20100%25.txt\n";
    EXPECT_EQ(record.rfind("[Trash Info]\n", 0), 0u) << record;
    EXPECT_NE(record.find(expectedPath), std::string::npos) << record;
    EXPECT_NE(record.find("\nDeletionDate=20"), std::string::npos) << record;
}

TEST_F(TrashTest, SameNameTwiceGetsAFreeName)
{
    folder.makeDirectory("a");
    folder.makeDirectory("b");
    ASSERT_TRUE(compat::trash::moveToTrash(folder.writeFile("a/doc.pdf", "first")));
    ASSERT_TRUE(compat::trash::moveToTrash(folder.writeFile("b/doc.pdf", "second")));
    // A third doc.pdf finds doc.pdf and doc.2.pdf taken and becomes doc.3.pdf, the number going
    // before the extension.
    ASSERT_TRUE(compat::trash::moveToTrash(folder.writeFile("a/doc.pdf", "third")));

    EXPECT_EQ(contentOf(homeTrash + "/files/doc.pdf"), "first");
    EXPECT_EQ(contentOf(homeTrash + "/files/doc.2.pdf"), "second");
    EXPECT_EQ(contentOf(homeTrash + "/files/doc.3.pdf"), "third");
    EXPECT_TRUE(exists(homeTrash + "/info/doc.3.pdf.trashinfo"));
}

TEST_F(TrashTest, DirectoryAndLinkMoveWhole)
{
    folder.makeDirectory("tree/inner");
    folder.writeFile("tree/inner/file", "kept");
    folder.makeDirectory("target");
    folder.writeFile("target/precious", "untouched");
    ASSERT_EQ(::symlink((folder / "target").c_str(), (folder / "link").c_str()), 0);

    ASSERT_TRUE(compat::trash::moveToTrash(folder / "tree"));
    ASSERT_TRUE(compat::trash::moveToTrash(folder / "link"));

    EXPECT_EQ(contentOf(homeTrash + "/files/tree/inner/file"), "kept");
    struct stat link;
    ASSERT_EQ(::lstat((homeTrash + "/files/link").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    // The link was moved as a link, and the folder it pointed to kept its file.
    EXPECT_EQ(contentOf(folder / "target/precious"), "untouched");
}

TEST_F(TrashTest, LongNameIsShortenedForTheRecord)
{
    folder.makeDirectory("work");
    const std::string name(250, 'n');
    ASSERT_TRUE(compat::trash::moveToTrash(folder.writeFile("work/" + name)));
    // 250 characters become 245, so the record name with its 10 characters of .trashinfo is 255.
    EXPECT_TRUE(exists(homeTrash + "/files/" + name.substr(0, 245)));
    EXPECT_TRUE(exists(homeTrash + "/info/" + name.substr(0, 245) + ".trashinfo"));
}

TEST_F(TrashTest, MissingItemFailsWithoutRecord)
{
    EXPECT_FALSE(compat::trash::moveToTrash(folder / "nothing"));
    // A missing item reports file not found; a relative path is refused as an invalid parameter.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(compat::trash::moveToTrash("relative/path"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(TrashTest, HomeTrashThatIsALinkIsRefused)
{
    folder.makeDirectory("data");
    folder.makeDirectory("elsewhere");
    ASSERT_EQ(::symlink((folder / "elsewhere").c_str(), homeTrash.c_str()), 0);
    const std::string item = folder.writeFile("item");

    // A home trash that is a link is not used, and the item stays where it was.
    EXPECT_FALSE(compat::trash::moveToTrash(item));
    EXPECT_TRUE(exists(item));
}

TEST_F(TrashTest, OtherFileSystemUsesItsOwnTopDirectoryTrash)
{
    if (!folder.mountTmpfs("mnt"))
        GTEST_SKIP() << "needs permission to mount a tmpfs";
    folder.makeDirectory("mnt/deep");
    const std::string item = folder.writeFile("mnt/deep/file", "on tmpfs");

    ASSERT_TRUE(compat::trash::moveToTrash(item));

    // The tmpfs is another file system, so its top directory's .Trash-uid takes the item and the
    // home trash gets nothing.
    const std::string trash = folder / ("mnt/.Trash-" + uid);
    EXPECT_EQ(contentOf(trash + "/files/file"), "on tmpfs");
    EXPECT_NE(contentOf(trash + "/info/file.trashinfo").find("Path=" + item + "\n"), std::string::npos);
    EXPECT_FALSE(exists(homeTrash + "/files/file"));
}

TEST_F(TrashTest, StickySharedTrashIsPreferredAndAPlainOneIsNot)
{
    if (!folder.mountTmpfs("mnt"))
        GTEST_SKIP() << "needs permission to mount a tmpfs";
    folder.makeDirectory("mnt/.Trash");
    // A .Trash without the sticky bit is passed over for .Trash-uid; once made 01777 it is used,
    // with the item below its uid folder.
    ASSERT_TRUE(compat::trash::moveToTrash(folder.writeFile("mnt/plain")));
    EXPECT_TRUE(exists(folder / ("mnt/.Trash-" + uid + "/files/plain")));

    ASSERT_EQ(::chmod((folder / "mnt/.Trash").c_str(), 01777), 0);
    ASSERT_TRUE(compat::trash::moveToTrash(folder.writeFile("mnt/sticky")));
    EXPECT_TRUE(exists(folder / ("mnt/.Trash/" + uid + "/files/sticky")));
}

TEST_F(TrashTest, BindMountOfTheHomeFileSystemUsesTheTrashAtItsTop)
{
    // Same device as the home trash, yet a rename out of the bind mount fails: the mount's own trash takes it.
    folder.makeDirectory("source");
    if (!folder.bindMount("source", "bound"))
        GTEST_SKIP() << "needs permission to bind-mount";
    const std::string item = folder.writeFile("bound/file", "bound");

    ASSERT_TRUE(compat::trash::moveToTrash(item));
    EXPECT_EQ(contentOf(folder / ("bound/.Trash-" + uid + "/files/file")), "bound");
}

TEST_F(TrashTest, NoUsableTrashFailsAndKeepsTheItem)
{
    if (!folder.mountTmpfs("mnt"))
        GTEST_SKIP() << "needs permission to mount a tmpfs";
    // A file where the trash folder should be: nothing may be deleted for good instead.
    folder.writeFile("mnt/.Trash-" + uid);
    const std::string item = folder.writeFile("mnt/keep", "mine");

    // The move fails with an error set, and the item keeps its content.
    EXPECT_FALSE(compat::trash::moveToTrash(item));
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(contentOf(item), "mine");
}

// Each user is a process of this program started through setpriv, its part in WAYFOLD_TRASH_PART: "swap" and a
// folder whose entries "65534" and "decoy" it swaps for ever, or "trash" and the paths it moves to the trash.
TEST_F(TrashTest, TrashAsAnotherUser)
{
    // Does nothing unless the variable is set, as in a normal run.
    const char* part = std::getenv("WAYFOLD_TRASH_PART");
    if (part == nullptr)
        GTEST_SKIP() << "run by TrashFoldersAnotherUserCanSwapTakeNothing";
    std::istringstream fields(part);
    std::string kind, path;
    // After the kind each field is a path; the swapper writes decoy/ready once and then exchanges
    // the two entries in a loop that never ends.
    std::getline(fields, kind, '\t');
    while (std::getline(fields, path, '\t'))
        if (kind == "trash")
            compat::trash::moveToTrash(path);
        else
            for (std::ofstream(path + "/decoy/ready");;)
                ::renameat2(AT_FDCWD, (path + "/65534").c_str(), AT_FDCWD, (path + "/decoy").c_str(), RENAME_EXCHANGE);
}

TEST_F(TrashTest, TrashFoldersAnotherUserCanSwapTakeNothing)
{
    if (!test::canActAsOtherUsers() || !folder.mountTmpfs("mnt"))
        GTEST_SKIP() << "needs root, setpriv and a tmpfs to act as two other users";
    // kUser owns the items; kOtherUser owns the shared .Trash.
    constexpr uid_t kUser = 65534, kOtherUser = 12345;
    ::chmod(folder.path().c_str(), 0755);
    // The other user made the shared .Trash, sticky and his, and a folder there that anybody may write to.
    folder.makeDirectory("mnt/.Trash/decoy/files");
    folder.makeDirectory("mnt/.Trash/decoy/info");
    for (const char* made : {"", "/decoy", "/decoy/files", "/decoy/info"})
    {
        const std::string path = folder / "mnt/.Trash" + made;
        ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0);
        // The .Trash itself, named by the empty suffix, gets 01777; decoy and its folders get
        // 0777.
        ASSERT_EQ(::chmod(path.c_str(), *made ? 0777 : 01777), 0);
    }
    std::string items = "trash";
    ASSERT_EQ(::chown(folder.makeDirectory("mnt/work").c_str(), kUser, kUser), 0);
    // Forty files of kUser, their paths added tab-separated after the kind field.
    for (int n = 0; n < 40; ++n)
    {
        items += "\t" + folder.writeFile("mnt/work/doc" + std::to_string(n), "mine");
        // The text after the last tab is the path just added.
        ASSERT_EQ(::chown(items.substr(items.rfind('\t') + 1).c_str(), kUser, kUser), 0);
    }
    const auto start = [&](uid_t user, const std::string& part)
    {
        return test::startThisProgramAs(user, user, "TrashTest.TrashAsAnotherUser",
                                        {"WAYFOLD_TRASH_PART=" + part, "XDG_DATA_HOME=" + folder / "data"});
    };
    const pid_t swapper = start(kOtherUser, "swap\t" + folder / "mnt/.Trash");
    // Waits up to 500 times 10 ms, that is 5 s, for the ready file, so swapping has begun before
    // the user starts.
    for (int wait = 0; wait < 500 && !exists(folder / "mnt/.Trash/decoy/ready"); ++wait)
        ::usleep(10000);
    int status = 0;
    const pid_t user = start(kUser, items);
    // Waits for the user's process; the swapper loops for ever, so it is killed after.
    ASSERT_EQ(::waitpid(user, &status, 0), user);
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Every document and record is the user's: in place, or in a trash folder of the user's.
    int found = 0;
    // Every doc entry, item or record, must sit in a folder owned by kUser; only items are
    // counted, so 40 means none went missing.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "mnt"))
        if (entry.path().filename().string().rfind("doc", 0) == 0)
        {
            struct stat holder;
            ASSERT_EQ(::stat(entry.path().parent_path().c_str(), &holder), 0);
            EXPECT_EQ(holder.st_uid, kUser) << entry.path();
            found += entry.path().extension() != ".trashinfo";
        }
    EXPECT_EQ(found, 40);
}
} // namespace
