// The command processor's cycle against a recording stand-in for the REST client.

#include "EngineHarness.h"
#include "tests/support/ScratchFolder.h"

#include "compat/FileApi.h"
#include "compat/FileNameText.h"
#include "qcl/File.h"
#include "sync/CommandProcessor.h"
#include "sync/CommandProcessorFiles.h"
#include "url/Error.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <stdexcept>

namespace
{
using enginetest::waitUntil;
using namespace std::chrono_literals;

// Answers what a test scripts and records every call by name; anything unscripted fails the call.
class RecordingApi : public dwl::IWayfoldApi
{
public:
    // Returns a copy taken under the lock, so a test thread can read the calls while the
    // processor's thread is still recording new ones.
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mMutex);
        return mCalls;
    }
    // Matches the whole recorded text, argument included, so a test asks for "createShare Newer"
    // and not just "createShare"; it searches a fresh copy from calls().
    bool called(const std::string& name) const
    {
        const auto all = calls();
        return std::find(all.begin(), all.end(), name) != all.end();
    }

    // The device id handed out on registration; ANewDeviceStartsFromMessageZero expects the
    // processor to hold exactly this (0, 7) afterwards.
    std::function<qcl::uint128()> onRegisterDevice = [] { return qcl::uint128::fromHalves(0, 7); };
    // Gets the number the processor asks for; the default empty optional stands for no message
    // waiting at that number.
    std::function<std::optional<ServerMessage>(std::uint64_t)> onGetServerMessage = [](std::uint64_t)
    { return std::optional<ServerMessage>(); };
    // Returned as it is by getShares, so a test lists here the Shares the server is to know.
    std::vector<Share> shares;
    // While false, renameDocument fails the same way as every other unscripted call; when true,
    // the call is recorded with its new name.
    bool acceptRenames = false;

    void setMustCloseSocket(bool) override {}
    // The comma operator records the call first and then yields the fixed user id.
    qcl::uint128 getUserId() override { return record("getUserId"), qcl::uint128::fromHalves(0, 1); }
    qcl::uint128 registerDevice() override { return record("registerDevice"), onRegisterDevice(); }
    void unregisterDevice(qcl::uint128) override { record("unregisterDevice"); }
    // Each call increments mNextId, so every new Share gets its own pair: the first gives share
    // (1, 1) and root asset (2, 1), the second (1, 2) and (2, 2).
    dwl::IdPair createShare(const std::wstring& name, bool) override
    {
        record("createShare " + qcl::string::utf16ToUtf8(name));
        ++mNextId;
        return {qcl::uint128::fromHalves(1, mNextId), qcl::uint128::fromHalves(2, mNextId)};
    }
    // unexpected records the name before throwing, so a stray call still shows up in calls()
    // besides failing the processor's step.
    void removeShare(const qcl::uint128&) override { unexpected("removeShare"); }
    qcl::uint128 createFolder(const std::wstring&, const dwl::IdPair&) override
    {
        // No return is needed because unexpected is [[noreturn]] and always throws.
        unexpected("createFolder");
    }
    qcl::uint128 createDocument(const std::wstring&, const dwl::IdPair&) override
    {
        unexpected("createDocument");
    }
    std::uint64_t uploadContent(const dwl::IdPair&, HANDLE) override { unexpected("uploadContent"); }
    void downloadContent(const dwl::IdPair&, HANDLE) override { unexpected("downloadContent"); }
    void renameDocument(const dwl::IdPair&, const std::wstring& name) override
    {
        // Throws when renames are not accepted, so the record below is reached only for an
        // accepted rename.
        if (!acceptRenames)
            unexpected("renameDocument");
        record("renameDocument " + qcl::string::utf16ToUtf8(name));
    }
    void renameFolder(const dwl::IdPair&, const std::wstring&) override { unexpected("renameFolder"); }
    void moveAsset(const dwl::IdPair&, const qcl::uint128&) override { unexpected("moveAsset"); }
    void removeAsset(const dwl::IdPair&) override { unexpected("removeAsset"); }
    // The message number is passed on so that a script can answer per number, as
    // ServerDeletionTest does for message 0 alone.
    std::optional<ServerMessage> getServerMessage(std::uint64_t number) override
    {
        record("getServerMessage");
        return onGetServerMessage(number);
    }
    // Only the Shares and their empty roots are there.
    AssetProperties getAssetProperties(const dwl::IdPair&) override
    {
        // Every lookup fails with NotFoundError, because the only assets the tests set up are the
        // Shares and their empty roots.
        record("getAssetProperties");
        throw url::NotFoundError(L"no such asset");
    }
    Share getShareProperties(const qcl::uint128&) override { unexpected("getShareProperties"); }
    // Records the call, then returns a copy of the scripted list.
    std::vector<Share> getShares() override { return record("getShares"), shares; }
    std::vector<Asset> getChildren(const dwl::IdPair&) override
    {
        // Every folder the processor brings down is empty.
        return record("getChildren"), std::vector<Asset>();
    }

private:
    // Takes the same lock as calls(), because the processor's thread records while the test thread
    // reads.
    void record(const std::string& call)
    {
        std::lock_guard lock(mMutex);
        mCalls.push_back(call);
    }
    // Marked [[noreturn]] so overrides with a return type need no return after calling it.
    [[noreturn]] void unexpected(const std::string& call)
    {
        record(call);
        throw std::logic_error("unexpected call: " + call);
    }

    // Mutable so that the const calls() can lock it.
    mutable std::mutex mMutex;
    std::vector<std::string> mCalls;
    // Counts createShare calls only; it is the second half of both ids handed out.
    std::uint64_t mNextId = 0;
};

// Records the reports; startScanner runs a hook so that tests can post snapshots at that moment.
class RecordingCallback : public dwl::CommandProcessor::Callback
{
public:
    // Every report the processor makes lands here, by name with an optional detail, for the tests
    // to count and compare.
    enginetest::Reports reports;
    // Runs inside startScanner, on whichever thread the processor calls it from; tests use it to
    // post snapshots at exactly that moment.
    std::function<void()> onStartScanner = [] {};

    void onDeviceRegistered(const qcl::uint128&) override { reports.add("onDeviceRegistered"); }
    void onFileTooBig(const std::wstring& path, std::uint64_t, std::uint64_t) override
    {
        reports.add("onFileTooBig", path);
    }
    void onServerUnavailable(const url::Error&) override { reports.add("onServerUnavailable"); }
    void onServerAvailable() override { reports.add("onServerAvailable"); }
    void setSynchronising(bool) override {}
    // Kept as wide text so that messageApplied can look for L"1" among the details.
    void setNextServerMessageNumber(std::uint64_t number) override
    {
        reports.add("setNextServerMessageNumber", std::to_wstring(number));
    }
    void onDocumentDownloaded(const dwl::Tree::File&, const dwl::Tree::Directory&) override {}
    void onDocumentDownloadFailed(const std::wstring&, const std::wstring&, const std::wstring&) override {}
    void onFolderDownloadFailed(const std::wstring&, const std::wstring&, const std::wstring&) override {}
    void onLocalRemovalFailed(const dwl::Tree::Node& node, const dwl::Tree::Directory&,
                              const std::wstring&) override
    {
        // The detail is the node's name, so a test can check which item could not be removed.
        reports.add("onLocalRemovalFailed", node.name());
    }
    void onLocalUpdateBlocked(const dwl::Tree::Node&, const dwl::Tree::Directory&,
                              const std::wstring&) override
    {
    }
    void onDocumentCreationFailed(const std::wstring&, const dwl::Tree::Directory&, const std::error_code&,
                                  const std::wstring&) override
    {
    }
    void onFolderCreationFailed(const std::wstring&, const dwl::Tree::Directory&, const std::error_code&,
                                const std::wstring&) override
    {
    }
    void onShareCreationFailed(const std::wstring&, const std::error_code&, const std::wstring&) override {}
    void onDocumentUploadFailed(const dwl::Tree::File&, const dwl::Tree::Directory&, const std::error_code&,
                                const std::wstring&) override
    {
    }
    void onItemUnreadable(const dwl::Tree::Node&, const dwl::Tree::Directory&, const std::wstring&) override {}
    void onOtherName(const dwl::Tree::File&, const dwl::Tree::Directory&, const std::wstring&) override {}
    void onItemNotSeen(const dwl::Tree::Node&, const dwl::Tree::Directory&, dwl::UnseenBecause) override {}
    void requestRescan() override {}
    void onWayfoldFolderMissing(const std::wstring& reason) override { reports.add("onWayfoldFolderMissing", reason); }
    // Records first and only then runs the hook, so the report is there even if the hook posts
    // snapshots that the processor acts on at once.
    void startScanner() override
    {
        reports.add("startScanner");
        onStartScanner();
    }
    void stopScanner() override { reports.add("stopScanner"); }
};

class CommandProcessorTest : public ::testing::Test
{
protected:
    // The tree's root takes the scratch folder's own file id as its local id, and snapshotWith
    // reuses that id so that snapshots describe the same root.
    CommandProcessorTest()
    {
        folder = compat::fileNameToUtf16(scratch.path());
        tree = std::make_unique<dwl::Tree::Directory>(qcl::file::getFileId(folder), folder);
        processor.setTree(*tree);
        processor.setFolder(dwl::PinnedFolder::of(folder));
        // Any exception that escapes the processor's thread becomes a "threadError" report holding
        // its message; stopAndCheck expects none.
        processor.setErrorCallback([this](qcl::NamedThread*)
                                   { callback.reports.add("threadError", qcl::currentExceptionMessage()); });
    }

    // Stops the processor's thread before any member is destroyed, even when a test failed before
    // calling stopAndCheck.
    ~CommandProcessorTest() override { processor.stop(); }

    // A snapshot of the folder holding one (empty) directory per name; local ids are made up.
    std::unique_ptr<dwl::Tree::Directory> snapshotWith(std::initializer_list<const wchar_t*> names)
    {
        // The root keeps the tree's local id; only the child folders get new ids.
        auto root = std::make_unique<dwl::Tree::Directory>(tree->localId(), folder);
        for (const wchar_t* name : names)
            root->addChild(std::make_unique<dwl::Tree::Directory>(++mNextLocalId, name));
        return root;
    }

    // Besides checking that no thread error occurred, it requires exactly one stopScanner report
    // after stop.
    void stopAndCheck()
    {
        processor.stop();
        EXPECT_EQ(callback.reports.details("threadError"), std::vector<std::wstring>());
        EXPECT_EQ(callback.reports.count("stopScanner"), 1u);
    }

    test::ScratchFolder scratch;
    std::wstring folder;
    std::unique_ptr<dwl::Tree::Directory> tree;
    RecordingApi api;
    RecordingCallback callback;
    // Declared after api and callback, which it refers to, so both are built before it and outlive
    // it.
    dwl::CommandProcessor processor{api, callback};

private:
    // Made-up local ids start above this value.
    std::uint64_t mNextLocalId = 1000;
};

TEST_F(CommandProcessorTest, OfTwoWaitingSnapshotsOnlyTheNewerIsProcessed)
{
    // Both arrive while the thread starts the scanner, before it waits.
    callback.onStartScanner = [&]
    {
        processor.postSnapshot(snapshotWith({L"Older"}));
        processor.postSnapshot(snapshotWith({L"Newer"}));
    };
    processor.start();
    ASSERT_TRUE(waitUntil([&] { return api.called("createShare Newer"); }));
    stopAndCheck();
    // The whole list is that single call, so "Older" never reached the server.
    EXPECT_EQ(api.calls(), std::vector<std::string>{"createShare Newer"});
}

TEST_F(CommandProcessorTest, TheFirstSnapshotIsSentBeforeTheServerIsAskedForMessages)
{
    // The device id is the one onRegisterDevice would hand out, and the tree is already marked
    // synchronised.
    processor.setDeviceId(qcl::uint128::fromHalves(0, 7));
    tree->setSynchronised(true);
    processor.setPollingInterval(20ms);
    processor.start();
    // Posting only after startScanner makes the snapshot arrive once the thread is already
    // running.
    ASSERT_TRUE(waitUntil([&] { return callback.reports.count("startScanner") == 1; }));
    processor.postSnapshot(snapshotWith({L"Offline"}));
    ASSERT_TRUE(waitUntil([&] { return api.called("getServerMessage"); }));
    stopAndCheck();
    // The first recorded call is the snapshot's createShare, so it went out before any
    // getServerMessage.
    EXPECT_EQ(api.calls().front(), "createShare Offline");
}

TEST_F(CommandProcessorTest, WithoutASnapshotTheServerIsAskedOnceTheFirstSnapshotWaitIsOver)
{
    processor.setDeviceId(qcl::uint128::fromHalves(0, 7));
    tree->setSynchronised(true);
    processor.setPollingInterval(20ms);
    // With no snapshot posted, the processor may ask the server only after this wait has run out;
    // the elapsed time checked below must therefore be at least 300 ms.
    processor.setFirstSnapshotWait(300ms);
    const auto start = std::chrono::steady_clock::now();
    processor.start();
    ASSERT_TRUE(waitUntil([&] { return api.called("getServerMessage"); }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    stopAndCheck();
}

TEST_F(CommandProcessorTest, ANewDeviceStartsFromMessageZeroAndBringsEveryShareDownAgain)
{
    // The Share exists on disk, in the tree and on the server, and both it and the root are marked
    // synchronised.
    const std::wstring sharePath = folder + L"/Docs";
    std::filesystem::create_directories(scratch / "Docs");
    auto& share =
        tree->addChild(std::make_unique<dwl::Tree::Directory>(qcl::file::getFileId(sharePath), L"Docs"));
    share.setShareId(qcl::uint128::fromHalves(1, 1));
    share.setAssetId(qcl::uint128::fromHalves(2, 1));
    share.setSynchronised(true);
    tree->setSynchronised(true);
    api.shares = {{qcl::uint128::fromHalves(1, 1), qcl::uint128::fromHalves(2, 1), L"Docs"}};
    // The stored number 42 belongs to the old device; the new device is expected to report 0
    // instead.
    processor.setNextServerMessageNumber(42);
    // The server is asked without waiting for a first snapshot.
    processor.setFirstSnapshotAwaited(false);
    processor.setPollingInterval(20ms);

    processor.start();
    ASSERT_TRUE(waitUntil([&] { return api.called("getServerMessage"); }));
    stopAndCheck();
    // No device id was set, so registration is the very first call.
    EXPECT_EQ(api.calls()[0], "registerDevice");
    EXPECT_TRUE(api.called("getChildren")); // the Share itself, not only the list, was brought down
    // Exactly one number was reported, and it is "0", not 42.
    EXPECT_EQ(callback.reports.details("setNextServerMessageNumber"), std::vector<std::wstring>{L"0"});
    EXPECT_EQ(processor.deviceId(), qcl::uint128::fromHalves(0, 7));
    EXPECT_TRUE(share.isSynchronised());
    EXPECT_TRUE(tree->isSynchronised());
}

TEST_F(CommandProcessorTest, AServerOutageIsReportedOnceAndItsEndOnce)
{
    processor.setDeviceId(qcl::uint128::fromHalves(0, 7));
    tree->setSynchronised(true);
    processor.setFirstSnapshotAwaited(false);
    processor.setPollingInterval(5ms);
    std::atomic<int> failures{0};
    // The first five polls throw NetworkError with code 7; every later poll finds no message.
    api.onGetServerMessage = [&](std::uint64_t) -> std::optional<dwl::IWayfoldApi::ServerMessage>
    {
        if (++failures <= 5)
            throw url::NetworkError(7, L"Cannot GET messages");
        return std::nullopt;
    };
    processor.start();
    // More than six polls means the sixth one succeeded and polling went on after it, so both
    // reports have had their chance to appear.
    ASSERT_TRUE(waitUntil([&] { return failures > 6; }));
    stopAndCheck();
    // Five failures in a row make a single unavailable report, and the first success after them a
    // single available report.
    EXPECT_EQ(callback.reports.count("onServerUnavailable"), 1u);
    EXPECT_EQ(callback.reports.count("onServerAvailable"), 1u);
}

TEST_F(CommandProcessorTest, ADuplicatedLocalIdDropsTheNodeWhoseItemIsGoneAndKeepsTheThreadRunning)
{
    // The file on disk holds "real", four bytes, which matches the size 4 given to the real.txt
    // node.
    std::filesystem::create_directories(scratch / "Docs");
    const std::string real = scratch.writeFile("Docs/real.txt", "real");
    const std::uint64_t realId = qcl::file::getFileId(compat::fileNameToUtf16(real));
    auto& share = tree->addChild(
        std::make_unique<dwl::Tree::Directory>(qcl::file::getFileId(folder + L"/Docs"), L"Docs"));
    share.setShareId(qcl::uint128::fromHalves(1, 1));
    share.setSynchronised(true);
    tree->setSynchronised(true);
    // Both nodes carry realId, but only real.txt exists on disk; ghost.txt is the node whose item
    // is gone.
    share.addChild(std::make_unique<dwl::Tree::File>(realId, L"ghost.txt", 1, 1));
    share.addChild(std::make_unique<dwl::Tree::File>(realId, L"real.txt", 4, 1));

    // What a scan sees: the Docs Share holding only real.txt.
    auto snapshotOfDisk = [&]
    {
        auto root = std::make_unique<dwl::Tree::Directory>(tree->localId(), folder);
        auto& docs = root->addChild(std::make_unique<dwl::Tree::Directory>(share.localId(), L"Docs"));
        docs.addChild(std::make_unique<dwl::Tree::File>(realId, L"real.txt", 4, 1));
        return root;
    };
    callback.onStartScanner = [&] { processor.postSnapshot(snapshotOfDisk()); };
    processor.start();
    ASSERT_TRUE(waitUntil([&] { return callback.reports.count("startScanner") == 1; }));
    // A later snapshot proves that the first one was handled.
    auto later = snapshotOfDisk();
    later->addChild(std::make_unique<dwl::Tree::Directory>(4242, L"Later"));
    processor.postSnapshot(std::move(later));
    ASSERT_TRUE(waitUntil([&] { return api.called("createShare Later"); }));
    stopAndCheck();

    std::vector<std::wstring> names;
    for (const auto& child : share.children())
        names.push_back(child.name());
    // Only ghost.txt, the node without an item, was dropped from the Share.
    EXPECT_EQ(names, std::vector<std::wstring>{L"real.txt"});
    // Dropping the node clears the synchronised mark of the Share and of the root above it.
    EXPECT_FALSE(share.isSynchronised());
    EXPECT_FALSE(tree->isSynchronised());
}

// A Share "Docs" holding a.txt on disk and in the tree, and a server whose message #0 deletes that document.
class ServerDeletionTest : public CommandProcessorTest
{
protected:
    ServerDeletionTest()
    {
        // Beside the Wayfold folder: no trash inside it is used.
        ::setenv("XDG_DATA_HOME", (dataHome / "data").c_str(), 1);
        std::filesystem::create_directories(scratch / "Docs");
        fileId = qcl::file::getFileId(compat::fileNameToUtf16(scratch.writeFile("Docs/a.txt", "mine")));
        share = &tree->addChild(
            std::make_unique<dwl::Tree::Directory>(qcl::file::getFileId(folder + L"/Docs"), L"Docs"));
        share->setShareId(shareId);
        share->setAssetId(qcl::uint128::fromHalves(2, 1));
        share->setSynchronised(true);
        tree->setSynchronised(true);
        // Made from the file's real facts, so the record matches the disk until a test changes it.
        auto& file = share->addChild(recordOf("Docs/a.txt", L"a.txt"));
        file.setShareId(shareId);
        file.setAssetId(documentId);
        api.shares = {{shareId, share->assetId(), L"Docs"}};

        // Only message 0 exists, the deletion of a.txt; deletionRequests counts how often it was
        // asked for.
        api.onGetServerMessage = [this](std::uint64_t number)
        {
            if (number != 0)
                return std::optional<dwl::IWayfoldApi::ServerMessage>();
            ++deletionRequests;
            return std::optional(
                dwl::IWayfoldApi::ServerMessage{0, dwl::EventType::documentDeleted, shareId, documentId});
        };
        processor.setDeviceId(qcl::uint128::fromHalves(0, 7));
        processor.setPollingInterval(20ms);
    }

    // Undoes the setenv of the constructor.
    ~ServerDeletionTest() override { ::unsetenv("XDG_DATA_HOME"); }

    std::unique_ptr<dwl::Tree::File> recordOf(const std::string& relative, const std::wstring& name)
    {
        // Local id, size and modification time are read from the file itself.
        const auto facts = dwl::commandprocessor::readFileFacts(compat::fileNameToUtf16(scratch / relative));
        return std::make_unique<dwl::Tree::File>(facts.localId, name, facts.size, facts.lastModificationTime);
    }

    // What a scan of the folder finds now.
    std::unique_ptr<dwl::Tree::Directory> snapshotOfDisk()
    {
        // Rebuilt from the current listing of Docs at each call, so it records renames and
        // removals made since the last call.
        auto root = std::make_unique<dwl::Tree::Directory>(tree->localId(), folder);
        auto& docs = root->addChild(std::make_unique<dwl::Tree::Directory>(share->localId(), L"Docs"));
        for (const auto& entry : std::filesystem::directory_iterator(scratch / "Docs"))
            docs.addChild(recordOf("Docs/" + entry.path().filename().string(),
                                   compat::fileNameToUtf16(entry.path().filename().string())));
        return root;
    }

    // The scanner is stopped before each change of the disk, so it may have been stopped more than once.
    void stopWithoutError()
    {
        processor.stop();
        EXPECT_EQ(callback.reports.details("threadError"), std::vector<std::wstring>());
    }

    // The next message number 1 is reported only once message 0 has been dealt with.
    bool messageApplied() const
    {
        const auto numbers = callback.reports.details("setNextServerMessageNumber");
        return std::find(numbers.begin(), numbers.end(), L"1") != numbers.end();
    }

    test::ScratchFolder dataHome;
    const qcl::uint128 shareId = qcl::uint128::fromHalves(1, 1);
    const qcl::uint128 documentId = qcl::uint128::fromHalves(3, 1);
    std::uint64_t fileId = 0;
    dwl::Tree::Directory* share = nullptr;
    std::atomic<int> deletionRequests{0};
};

TEST_F(ServerDeletionTest, ADeletionOfAnItemRenamedButNotScannedWaitsForTheSnapshotThatRecordsTheRename)
{
    // The first scan ran before the user renamed the file.
    auto beforeRename = snapshotOfDisk();
    std::filesystem::rename(scratch / "Docs/a.txt", scratch / "Docs/b.txt");
    bool first = true;
    callback.onStartScanner = [&]
    {
        // The stale snapshot goes out at the first start of the scanner; every later start posts
        // the disk as it is now.
        processor.postSnapshot(first ? std::move(beforeRename) : snapshotOfDisk());
        first = false;
    };
    api.acceptRenames = true;
    processor.start();

    // Three requests without the message being applied show the deletion being held back while no
    // snapshot records the rename.
    ASSERT_TRUE(waitUntil([&] { return deletionRequests >= 3; }));
    EXPECT_FALSE(messageApplied());
    EXPECT_TRUE(std::filesystem::exists(scratch / "Docs/b.txt"));

    // A snapshot posted directly, recording b.txt, lets the rename reach the server and the
    // deletion go ahead.
    processor.postSnapshot(snapshotOfDisk());
    ASSERT_TRUE(waitUntil([&] { return messageApplied(); }));
    stopWithoutError();
    EXPECT_TRUE(api.called("renameDocument b.txt"));
    EXPECT_FALSE(std::filesystem::exists(scratch / "Docs/b.txt"));
    // The deleted document is moved to the trash under its new name.
    EXPECT_TRUE(std::filesystem::exists(dataHome / "data/Trash/files/b.txt"));
    EXPECT_TRUE(share->children().empty());
    EXPECT_EQ(callback.reports.count("onLocalRemovalFailed"), 0u);
}

TEST_F(ServerDeletionTest, ADeletionThatFailsForALocalReasonIsPassedReportedOnceAndAppliedOnceItCanBe)
{
    dataHome.makeDirectory("data");
    // A plain file where the trash folder belongs makes every move to the trash fail.
    dataHome.writeFile("data/Trash"); // a file where the trash folder belongs: no trash can be used
    callback.onStartScanner = [&] { processor.postSnapshot(snapshotOfDisk()); };
    processor.start();

    // Passed, so the messages behind it are applied; the Share is brought down again, which finds the item
    // gone from the server and retries it, at each retry point of passed work.
    ASSERT_TRUE(waitUntil([&] { return messageApplied(); }));
    // Message 0 was asked for exactly three times before it was passed.
    EXPECT_EQ(deletionRequests, 3);
    ASSERT_TRUE(waitUntil([&] { return api.called("getChildren"); }));
    // Passing the message did not remove the file.
    EXPECT_TRUE(std::filesystem::exists(scratch / "Docs/a.txt"));
    // With the blocking file gone the trash can be made, and the next retry moves a.txt into it.
    std::filesystem::remove(dataHome / "data/Trash");
    ASSERT_TRUE(waitUntil([&] { return !std::filesystem::exists(scratch / "Docs/a.txt"); }));
    stopWithoutError();
    EXPECT_TRUE(std::filesystem::exists(dataHome / "data/Trash/files/a.txt"));
    // The failure was reported once, for a.txt, although the removal was tried more than once.
    EXPECT_EQ(callback.reports.details("onLocalRemovalFailed"), std::vector<std::wstring>{L"a.txt"});
    EXPECT_TRUE(share->children().empty());
}

TEST_F(ServerDeletionTest, AHiddenItemIsNotDeleted)
{
    // The item is marked hidden on disk before the processor starts.
    ASSERT_TRUE(
        SetFileAttributesW(compat::fileNameToUtf16(scratch / "Docs/a.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
    bool first = true;
    callback.onStartScanner = [&]
    {
        // Only the first start of the scanner posts a snapshot; later starts post nothing.
        if (first)
            processor.postSnapshot(snapshotOfDisk());
        first = false;
    };
    processor.start();

    // The deletion is asked for at least three times, and a.txt is neither removed nor reported as
    // failed.
    ASSERT_TRUE(waitUntil([&] { return deletionRequests >= 3; }));
    stopWithoutError();
    EXPECT_FALSE(messageApplied());
    EXPECT_TRUE(std::filesystem::exists(scratch / "Docs/a.txt"));
    EXPECT_EQ(callback.reports.count("onLocalRemovalFailed"), 0u);
}

TEST(ChangeTimeTakeUp, ARenameTakenUpRecordsTheChangeTimeOnlyOfTheRecordedContentOfAKnownVersion)
{
    // Local id, name, size, modification time, then change time: here size 10, time 100 and change
    // time 1000.
    dwl::Tree::File recorded(7, L"a.txt", 10, 100, 1000);
    // Same size and modification time, so the rename's change time 2000 is taken up.
    dwl::commandprocessor::takeUpChangeTime(recorded, dwl::Tree::File(7, L"b.txt", 10, 100, 2000));
    EXPECT_EQ(recorded.changeTime(), 2000u);
    // An edit too: it is sent as one, and recorded with its upload.
    dwl::commandprocessor::takeUpChangeTime(recorded, dwl::Tree::File(7, L"b.txt", 11, 100, 3000));
    // Size 11, then time 101: neither matches the recorded content, so the change time stays 2000.
    dwl::commandprocessor::takeUpChangeTime(recorded, dwl::Tree::File(7, L"b.txt", 10, 101, 3000));
    EXPECT_EQ(recorded.changeTime(), 2000u);
    // A version whose change time was never known is not proven by a rename.
    dwl::Tree::File unknown(7, L"a.txt", 10, 100, 0);
    // A recorded change time of 0 is never replaced, even by a rename with matching size and time.
    dwl::commandprocessor::takeUpChangeTime(unknown, dwl::Tree::File(7, L"b.txt", 10, 100, 3000));
    EXPECT_EQ(unknown.changeTime(), 0u);
}
} // namespace
