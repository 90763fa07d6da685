// Putting a finished download in place of a document's file (LocalFolder::replace), which takes a write lease on
// the file first so that a file another program holds open is never replaced, and which the engine checks before
// it fetches the content (LocalFolder::checkReplaceable), against the floor: the same download swapped in with one
// exchange of names, the file it displaced removed and the folder synced, with no check and no lease. Both make
// and write the download the same way in each iteration.
//
// The same where the displaced file is kept (its change time not known to be the recorded one), which puts it in
// the trash of its disk, against the floor of a trash: the record written and made durable, the file moved under
// it, the folders synced. Both take the file and its record out of the trash again in each iteration, so that its
// name stays free.
//
// The same on a disk that refuses the rename flags (most FUSE file systems), which this program's own renameat2
// plays for the cases named ..._flagsRefused: the replace in plain steps (the former file set aside with a second
// name, the download renamed over the document), against the floor of such a disk: the download renamed over the
// document, the folder synced.
//
// What the lease costs in system calls: bench/count-syscalls runs one case under strace and prints the calls an
// iteration makes; run it on this program built from a commit before the lease and after it.

#include "compat/FileNameText.h"
#include "compat/FolderAt.h"
#include "qcl/File.h"
#include "sync/LocalFolder.h"
#include "tests/support/ScratchFolder.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
std::atomic<bool> gRefuseFlags{false};
} // namespace

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) noexcept
{
    if (flags != 0 && gRefuseFlags)
        return errno = EINVAL, -1;
    using Function = int (*)(int, const char*, int, const char*, unsigned);
    static const auto next = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, "renameat2"));
    return next(fromFolder, from, toFolder, to, flags);
}

namespace
{
using dwl::Tree;

constexpr int kIterations = 2000;
const std::string kContent(1000, 's');

struct Document
{
    Document()
    {
        ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
        scratch.makeDirectory("data/Trash/files");
        scratch.makeDirectory("data/Trash/info");
        scratch.makeDirectory("root/share");
        scratch.writeFile("root/share/doc.txt", kContent);
        const std::wstring root = compat::fileNameToUtf16(scratch / "root");
        tree = std::make_unique<Tree::Directory>(0, root);
        share = &tree->addChild(std::make_unique<Tree::Directory>(qcl::file::getFileId(root + L"/share"), L"share"));
        const auto facts = dwl::commandprocessor::readFileFacts(root + L"/share/doc.txt");
        file = &share->addChild(std::make_unique<Tree::File>(facts.localId, L"doc.txt", facts.size,
                                                              facts.lastModificationTime, facts.changeTime));
        folder.open(*tree, dwl::PinnedFolder::of(root));
    }

    dwl::LocalFolder::Download download()
    {
        auto made = folder.createDownload(*share, L".wayfold-bench.download", L"doc.txt", {});
        DWORD written = 0;
        WriteFile(made.handle(), kContent.data(), static_cast<DWORD>(kContent.size()), &written, nullptr);
        made.written();
        made.finish();
        return made;
    }

    void replace(benchmark::State& state, std::uint64_t recordedChangeTime)
    {
        auto made = download();
        folder.checkReplaceable(made, *file);
        if (!folder.replace(made, *file))
            state.SkipWithError("not replaced");
        const auto& facts = made.facts();
        file->setLocalId(facts.localId);
        file->setContent(facts.size, facts.lastModificationTime, recordedChangeTime ? facts.changeTime : 0, 1);
    }

    void emptyTrash()
    {
        ::unlink((scratch / "data/Trash/files/doc.txt").c_str());
        ::unlink((scratch / "data/Trash/info/doc.txt.trashinfo").c_str());
    }

    test::ScratchFolder scratch;
    std::unique_ptr<Tree::Directory> tree;
    Tree::Directory* share = nullptr;
    Tree::File* file = nullptr;
    dwl::LocalFolder folder;
};

void BM_ReplaceDocument(benchmark::State& state)
{
    Document document;
    for (auto _ : state)
        document.replace(state, 1);
}
BENCHMARK(BM_ReplaceDocument)->Iterations(kIterations);

void BM_ReplaceDocument_floor(benchmark::State& state)
{
    Document document;
    compat::at::Descriptor share;
    compat::at::openFolder(document.scratch / "root/share", share);
    for (auto _ : state)
    {
        auto download = document.download();
        compat::at::exchangeAt(share.get(), ".wayfold-bench.download", "doc.txt", "aside");
        compat::at::removeFileAt(share.get(), ".wayfold-bench.download");
        compat::at::syncFolder(share.get());
    }
}
BENCHMARK(BM_ReplaceDocument_floor)->Iterations(kIterations);

void BM_ReplaceDocument_flagsRefused(benchmark::State& state)
{
    Document document;
    gRefuseFlags = true;
    for (auto _ : state)
        document.replace(state, 1);
    gRefuseFlags = false;
    compat::at::forgetRenameRefusals();
}
BENCHMARK(BM_ReplaceDocument_flagsRefused)->Iterations(kIterations);

void BM_ReplaceDocument_flagsRefused_floor(benchmark::State& state)
{
    Document document;
    compat::at::Descriptor share;
    compat::at::openFolder(document.scratch / "root/share", share);
    for (auto _ : state)
    {
        auto download = document.download();
        if (::renameat(share.get(), ".wayfold-bench.download", share.get(), "doc.txt") != 0)
            state.SkipWithError("not renamed");
        compat::at::syncFolder(share.get());
    }
}
BENCHMARK(BM_ReplaceDocument_flagsRefused_floor)->Iterations(kIterations);

void BM_ReplaceDocumentKeepingTheFormer(benchmark::State& state)
{
    Document document;
    document.file->setChangeTime(0);
    for (auto _ : state)
    {
        document.replace(state, 0);
        document.emptyTrash();
    }
}
BENCHMARK(BM_ReplaceDocumentKeepingTheFormer)->Iterations(kIterations);

void BM_ReplaceDocumentKeepingTheFormer_floor(benchmark::State& state)
{
    Document document;
    compat::at::Descriptor share, files, info;
    compat::at::openFolder(document.scratch / "root/share", share);
    compat::at::openFolder(document.scratch / "data/Trash/files", files);
    compat::at::openFolder(document.scratch / "data/Trash/info", info);
    const std::string record = "[Trash Info]\nPath=" + document.scratch / "root/share/doc.txt" +
                               "\nDeletionDate=2026-01-01T00:00:00\n";
    for (auto _ : state)
    {
        auto download = document.download();
        compat::at::exchangeAt(share.get(), ".wayfold-bench.download", "doc.txt", "aside");
        const int fd = ::openat(info.get(), "doc.txt.trashinfo", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (::write(fd, record.data(), record.size()) < 0 || ::fsync(fd) != 0)
            state.SkipWithError("no record");
        ::close(fd);
        compat::at::syncFolder(info.get());
        compat::at::renameAt(share.get(), ".wayfold-bench.download", files.get(), "doc.txt");
        compat::at::syncFolder(files.get());
        compat::at::syncFolder(share.get());
        document.emptyTrash();
    }
}
BENCHMARK(BM_ReplaceDocumentKeepingTheFormer_floor)->Iterations(kIterations);
} // namespace

BENCHMARK_MAIN();
