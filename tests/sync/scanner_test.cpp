/*
 * Tests the scanner and the one-shot folder scan against a scratch folder on disk. For the
 * scanner, the fixture sets the quiet time and callbacks in SetUp, then `start` pins the root and
 * starts it; each snapshot reaches the Receiver, which turns it into a Listing of relative paths
 * and sizes and wakes tests waiting on its condition variable for a number of snapshots or for a
 * folder error. Other tests run FolderScan directly on a Tree::Directory made from the root's file
 * id. They compare the listing, and the per-folder notes of repeated ids, notes below and listing
 * errors, with what they expect. TearDown stops the scanner after each test.
 */
#include "compat/FileApi.h"
#include "compat/FileNameText.h"
#include "qcl/File.h"
#include "qcl/String.h"
#include "sync/FolderScan.h"
#include "sync/Scanner.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// Turns a UTF-16 name or path into the file-name bytes the POSIX calls and the expected listings
// use, so names compare as std::string.
std::string native(const std::wstring& path)
{
    std::string bytes;
    compat::utf16ToFileName(path.data(), path.data() + path.size(), bytes);
    return bytes;
}

using namespace std::chrono_literals;
using dwl::Tree;

// Relative path (with "/") to size; directories have the size -1.
using Listing = std::map<std::string, long long>;

// Depth first: a folder is entered as -1 before its children, so an empty folder still shows up,
// and its children get its path plus "/" as prefix.
void list(const Tree::Directory& directory, const std::string& prefix, Listing& listing)
{
    for (const Tree::Node& child : directory.children())
    {
        const std::string path = prefix + native(child.name());
        if (const Tree::Directory* subdirectory = child.asDirectory())
        {
            listing[path] = -1;
            list(*subdirectory, path + "/", listing);
        }
        else
            listing[path] = static_cast<long long>(child.asFile()->size());
    }
}

// Keeps what the scanner hands over, as the receiver in the program does: a copy of every snapshot.
class Receiver
{
public:
    // Runs on the scanner's thread. The listing is built before locking, so the lock covers only
    // the appends. The root name and the listing are pushed together, so index i of both vectors
    // belongs to the same snapshot.
    void snapshot(Tree::Directory* root)
    {
        Listing listing;
        list(*root, "", listing);
        std::lock_guard lock(mMutex);
        mRootNames.push_back(root->name());
        mSnapshots.push_back(std::move(listing));
        mChanged.notify_all();
    }
    // Errors wake waiters as snapshots do, so a test can wait for an error instead of a snapshot.
    void folderError(const std::wstring& message)
    {
        std::lock_guard lock(mMutex);
        mErrors.push_back(message);
        mChanged.notify_all();
    }

    // Waits (bounded, for a failing test) until the predicate holds for the snapshots and errors so far.
    template <class Predicate>
    bool waitUntil(Predicate predicate)
    {
        std::unique_lock lock(mMutex);
        // Returns false when 120 s pass without the predicate holding; the predicate sees the
        // vectors only under the lock.
        return mChanged.wait_for(lock, 120s, [&] { return predicate(mSnapshots, mErrors); });
    }
    std::size_t snapshotCount()
    {
        std::lock_guard lock(mMutex);
        return mSnapshots.size();
    }
    // Called only after a wait has shown that at least one snapshot came.
    Listing last()
    {
        std::lock_guard lock(mMutex);
        return mSnapshots.back();
    }
    std::wstring lastRootName()
    {
        std::lock_guard lock(mMutex);
        return mRootNames.back();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Listing> mSnapshots;
    std::vector<std::wstring> mRootNames;
    std::vector<std::wstring> mErrors;
};

class ScannerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        root = folder.makeDirectory("root");
        // Short, so that tests stay fast; tests that need a longer quiet time set it again before
        // `start`.
        scanner.setQuietTime(200ms);
        scanner.setSnapshotCallback(
            [this](Tree::Directory* snapshot, const dwl::ScanWindow&) { receiver.snapshot(snapshot); });
        scanner.setFolderErrorCallback([this](const std::wstring& message) { receiver.folderError(message); });
    }
    void TearDown() override { scanner.stop(); }

    void start()
    {
        scanner.setFolder(dwl::PinnedFolder::of(compat::fileNameToUtf16(root)));
        scanner.start();
    }
    // Returns the latest snapshot, which may be later than number `count`. A time-out is recorded
    // as a failure, but the last snapshot is still returned.
    Listing waitForSnapshot(std::size_t count)
    {
        EXPECT_TRUE(receiver.waitUntil([&](const auto& snapshots, const auto&) { return snapshots.size() >= count; }));
        return receiver.last();
    }
    void setAttribute(const std::string& relative, DWORD attribute)
    {
        const std::wstring path = compat::fileNameToUtf16(folder / relative);
        // ORs the new flag into the current attributes, so attributes set earlier stay.
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), GetFileAttributesW(path.c_str()) | attribute));
    }

    test::ScratchFolder folder;
    std::string root;
    Receiver receiver;
    dwl::Scanner scanner;
};

TEST_F(ScannerTest, EmptyFolderGivesTheRootAlone)
{
    start();
    // An empty listing means the root has no children; the root itself is named by its full path.
    EXPECT_TRUE(waitForSnapshot(1).empty());
    EXPECT_EQ(receiver.lastRootName(), compat::fileNameToUtf16(root));
}

// Only `.dotfile` and the plain folder and files are expected to stay: a leading dot alone does
// not hide a file, and a hidden folder drops out with its contents.
TEST_F(ScannerTest, SkipsHiddenSystemTemporaryLinksMountsSpecialFilesAndBadNames)
{
    folder.writeFile("root/plain.txt", "hello");
    folder.writeFile("root/.dotfile", "");
    folder.makeDirectory("root/dir");
    folder.writeFile("root/dir/inner.txt", "abc");
    folder.writeFile("root/hidden.txt");
    setAttribute("root/hidden.txt", FILE_ATTRIBUTE_HIDDEN);
    folder.makeDirectory("root/hiddenDir");
    folder.writeFile("root/hiddenDir/below");
    setAttribute("root/hiddenDir", FILE_ATTRIBUTE_HIDDEN);
    folder.writeFile("root/system.txt");
    setAttribute("root/system.txt", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN);
    folder.writeFile("root/temporary.txt");
    setAttribute("root/temporary.txt", FILE_ATTRIBUTE_TEMPORARY);
    folder.makeDirectory("outside");
    folder.writeFile("outside/behind-link");
    // One link to a folder outside the root and one to a file inside it; neither may appear, nor
    // may the folder behind the first link.
    ASSERT_EQ(::symlink((folder / "outside").c_str(), (folder / "root/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink("plain.txt", (folder / "root/filelink").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder / "root/fifo").c_str(), 0600), 0);
    const int unixSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = folder / "root/socket";
    // Strictly less, so that the zero left by `address{}` after the copied bytes ends the path.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(unixSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A name whose bytes are not valid UTF-8.
    folder.writeFile("root/bad\xff name");
    // Mounting may be refused. The other checks still run, and the test is only reported as
    // skipped at its end.
    const bool mounted = folder.mountTmpfs("root/mounted");
    if (mounted)
        folder.writeFile("root/mounted/on-tmpfs");

    start();
    const Listing expected{{".dotfile", 0}, {"dir", -1}, {"dir/inner.txt", 3}, {"plain.txt", 5}};
    EXPECT_EQ(waitForSnapshot(1), expected);
    ::close(unixSocket);
    if (!mounted)
        GTEST_SKIP() << "the mount point case needs permission to mount a tmpfs";
}

// The scan notes of the folders, by relative path ("" for the root).
using Notes = std::map<std::string, std::string>;

// The flags are joined in a fixed order (repeat, below, error) into one string. Only folders with
// some note are recorded: the root under "", the others as "/a", "/b/deep".
void listNotes(const Tree::Directory& directory, const std::string& path, Notes& notes)
{
    std::string note;
    if (directory.holdsRepeatedLocalId())
        note += "repeat ";
    if (directory.hasNotesBelow())
        note += "below ";
    if (!directory.isContentKnown())
        note += "error " + std::to_string(directory.listingError());
    if (!note.empty())
        notes[path] = note;
    for (const Tree::Node& child : directory.children())
        if (const Tree::Directory* subdirectory = child.asDirectory())
            listNotes(*subdirectory, path + "/" + native(child.name()), notes);
}

struct Scanned
{
    Listing listing;
    Notes notes;
};

// Scans synchronously, with neither the scanner's thread nor change monitoring; the root node gets
// the id read by path.
Scanned scan(const std::string& root)
{
    const std::wstring path = compat::fileNameToUtf16(root);
    Tree::Directory snapshot(qcl::file::getFileId(path), path);
    dwl::FolderScan().run(snapshot, path);
    Scanned scanned;
    list(snapshot, "", scanned.listing);
    listNotes(snapshot, "", scanned.notes);
    return scanned;
}

TEST_F(ScannerTest, HardLinksStayAtEveryPlaceAndTheirFoldersAreNoted)
{
    for (const char* directory : {"root/a", "root/b/deep", "root/c"})
        folder.makeDirectory(directory);
    folder.writeFile("root/a/one", "linked");
    folder.writeFile("root/c/plain", "");
    for (const char* link : {"root/b/deep/two", "root/b/deep/three"})
        ASSERT_EQ(::link((folder / "root/a/one").c_str(), (folder / link).c_str()), 0);

    const Scanned scanned = scan(root);
    const Listing listing{{"a", -1},           {"a/one", 6},      {"b", -1}, {"b/deep", -1},
                          {"b/deep/three", 6}, {"b/deep/two", 6}, {"c", -1}, {"c/plain", 0}};
    EXPECT_EQ(scanned.listing, listing);
    // a/one, b/deep/two and b/deep/three share one inode, so a and b/deep hold a repeated id. b
    // and the root get "below" because a folder under them has a note; c has none.
    const Notes notes{{"", "below "}, {"/a", "repeat "}, {"/b", "below "}, {"/b/deep", "repeat "}};
    EXPECT_EQ(scanned.notes, notes);
}

// Root ignores file modes: the body runs as an ordinary user in a child process. The result is its exit
// status.
int asOrdinaryUser(const std::function<int()>& body)
{
    // Without root the body runs in this process. As root, the child drops the group first, since
    // it could not change its group once it had dropped the user. 100 means dropping failed; -1
    // means the wait failed or the child did not exit normally.
    if (::geteuid() != 0)
        return body();
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(::setgid(65534) == 0 && ::setuid(65534) == 0 ? body() : 100);
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ScannerTest, FolderThatCannotBeReadStaysWithoutContentWhileTheRestIsScanned)
{
    for (const char* directory : {"root/open", "root/locked/sub", "root/names-only"})
        folder.makeDirectory(directory);
    folder.writeFile("root/open/x.txt", "xx");
    folder.writeFile("root/locked/secret.txt");
    folder.writeFile("root/locked/sub/deep.txt");
    folder.writeFile("root/names-only/y.txt");
    folder.writeFile("root/z.txt", "z");
    // So the ordinary user can reach the root at all.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((folder / "root/locked").c_str(), 0), 0);
    // Read but no search permission: the names can be listed, but nothing about an entry can be
    // read.
    ASSERT_EQ(::chmod((folder / "root/names-only").c_str(), 0444), 0); // listed, but no entry can be read

    const int result = asOrdinaryUser(
        [&]
        {
            const Scanned scanned = scan(root);
            const Listing listing{
                {"locked", -1}, {"names-only", -1}, {"open", -1}, {"open/x.txt", 2}, {"z.txt", 1}};
            // Both closed folders keep their entries with no content and a listing error. Nothing
            // inside them is listed, and the root notes that a folder below it has a note.
            const Notes notes{{"", "below "}, {"/locked", "error 5"}, {"/names-only", "error 5"}};
            // Only the exit status gets back to the parent when the body runs in a child, so the
            // checks are reduced to 0 or 1.
            return scanned.listing == listing && scanned.notes == notes ? 0 : 1;
        });
    ::chmod((folder / "root/locked").c_str(), 0755);
    ::chmod((folder / "root/names-only").c_str(), 0755);
    EXPECT_EQ(result, 0);
}

// The scan reads ids, sizes and times with the listing; they must be what the file's own handle reports, since
// the ids are stored in the tree database and compared with ids read by path elsewhere.
void expectNodesMatchTheDisk(const Tree::Directory& directory, const std::wstring& path)
{
    for (const Tree::Node& child : directory.children())
    {
        const std::wstring childPath = path + L"/" + child.name();
        SCOPED_TRACE(native(childPath));
        EXPECT_EQ(child.localId(), qcl::file::getFileId(childPath));
        if (const Tree::Directory* subdirectory = child.asDirectory())
            expectNodesMatchTheDisk(*subdirectory, childPath);
        else
        {
            // The file is reopened by path. Its handle's size and last-write time must match the
            // node's, with the FILETIME halves joined high << 32 | low into the 64-bit value the
            // node stores.
            const qcl::Handle file = qcl::file::open(childPath, 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0);
            const FILETIME lastWrite = qcl::File::getLastWriteTime(file.get());
            EXPECT_EQ(child.asFile()->size(), static_cast<std::uint64_t>(qcl::File::getSize(file.get())));
            EXPECT_EQ(child.asFile()->lastModificationTime(),
                      (std::uint64_t(lastWrite.dwHighDateTime) << 32) | lastWrite.dwLowDateTime);
        }
    }
}

TEST_F(ScannerTest, SnapshotIdsSizesAndTimesAreThoseReadByPath)
{
    folder.writeFile("root/a.txt", std::string(100000, 'a'));
    folder.makeDirectory("root/dir/deeper");
    folder.writeFile("root/dir/b.txt", "bb");
    folder.writeFile("root/dir/deeper/c.txt", "");
    folder.writeFile("root/dir/hidden.txt");
    setAttribute("root/dir/hidden.txt", FILE_ATTRIBUTE_HIDDEN);
    // A new file that takes over a deleted file's inode must not keep the old id.
    const std::wstring rootPath = compat::fileNameToUtf16(root);
    folder.writeFile("root/replaced");
    // Deleting and writing the file again may give it the same inode; the scanned id must still
    // differ from this one.
    const std::uint64_t before = qcl::file::getFileId(rootPath + L"/replaced");
    ASSERT_EQ(::unlink((folder / "root/replaced").c_str()), 0);
    folder.writeFile("root/replaced");

    Tree::Directory snapshot(qcl::file::getFileId(rootPath), rootPath);
    dwl::FolderScan().run(snapshot, rootPath);
    Listing listing;
    list(snapshot, "", listing);
    // dir/hidden.txt is skipped as hidden. A file written with no content is one byte long here,
    // as the size of `replaced` shows.
    const Listing expected{{"a.txt", 100000}, {"dir", -1},       {"dir/b.txt", 2},
                           {"dir/deeper", -1}, {"dir/deeper/c.txt", 0}, {"replaced", 1}};
    EXPECT_EQ(listing, expected);
    expectNodesMatchTheDisk(snapshot, rootPath);
    for (const Tree::Node& child : snapshot.children())
    {
        if (child.name() == L"replaced")
        {
            EXPECT_NE(child.localId(), before);
        }
    }
}

TEST_F(ScannerTest, FolderThatIsMissingOrNoFolderIsReportedByItsPattern)
{
    folder.writeFile("root/file");
    for (const std::string relative : {"root/missing", "root/file"})
    {
        const std::wstring path = compat::fileNameToUtf16(folder / relative);
        // There is no id, since the path cannot be opened as a folder.
        Tree::Directory snapshot(0, path);
        try
        {
            dwl::FolderScan().run(snapshot, path);
            ADD_FAILURE() << relative << " was scanned";
        }
        catch (const qcl::SystemError& error)
        {
            // `rfind` from 0 checks a prefix. A missing path and a plain file both give this
            // message and ERROR_PATH_NOT_FOUND.
            EXPECT_EQ(error.message().rfind(L"Cannot find '" + path + L"/*': ", 0), 0u) << error.what();
            EXPECT_EQ(error.code().value(), static_cast<int>(ERROR_PATH_NOT_FOUND));
        }
    }
}

// Ten writes 100 ms apart stay within the 1 s quiet time of each other. So all ten are in snapshot
// 2 and no snapshot comes between them.
TEST_F(ScannerTest, ChangesKeepPostponingTheScanUntilQuiet)
{
    scanner.setQuietTime(1s);
    start();
    waitForSnapshot(1);

    // One change every 100 ms: the folder never stays quiet for the quiet time until the writer is done.
    for (int i = 0; i < 10; ++i)
    {
        folder.writeFile("root/step" + std::to_string(i));
        std::this_thread::sleep_for(100ms);
    }
    const Listing after = waitForSnapshot(2);
    EXPECT_EQ(after.size(), 10u);
    EXPECT_EQ(receiver.snapshotCount(), 2u);
}

TEST_F(ScannerTest, BurstOfTenThousandFilesGivesOneRescan)
{
    scanner.setQuietTime(1s);
    start();
    waitForSnapshot(1);

    // Written as fast as possible; all the change records must add up to one snapshot with every
    // file.
    for (int i = 0; i < 10000; ++i)
        folder.writeFile("root/file" + std::to_string(i));
    const Listing after = waitForSnapshot(2);
    EXPECT_EQ(after.size(), 10000u);
    EXPECT_EQ(receiver.snapshotCount(), 2u);
}

TEST_F(ScannerTest, ReplacedFolderGivesNoSnapshotUntilItIsBack)
{
    folder.writeFile("root/share-content");
    start();
    EXPECT_EQ(waitForSnapshot(1).size(), 1u);

    // The root is moved away and an empty folder made in its place. The scanner must report an
    // error and send no snapshot of the new folder.
    ASSERT_EQ(std::rename(root.c_str(), (folder / "moved-away").c_str()), 0);
    folder.makeDirectory("root");
    EXPECT_TRUE(receiver.waitUntil([](const auto&, const auto& errors) { return !errors.empty(); }));
    EXPECT_EQ(receiver.snapshotCount(), 1u);

    ASSERT_EQ(::rmdir(root.c_str()), 0);
    // Once the original folder is back under its path, scanning resumes with its one file.
    ASSERT_EQ(std::rename((folder / "moved-away").c_str(), root.c_str()), 0);
    const Listing back = waitForSnapshot(2);
    EXPECT_EQ(back.size(), 1u);
}

TEST_F(ScannerTest, RegularRescanWithoutChanges)
{
    // With no change at all, the rescan interval alone must bring snapshots 2 and 3.
    scanner.setRescanInterval(1);
    start();
    waitForSnapshot(3);
}
} // namespace
