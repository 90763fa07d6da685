/*
 * Reads what the tree records of a file from an open handle, builds and recognises the names of
 * hidden download files, and offers small helpers over the tree and over exceptions. readFileFacts
 * by path opens a handle with openExisting that asks for no access, then the handle overload fills
 * id, size and write time from one query and the change time from a second query through
 * changeTimeOf. takeUpChangeTime, shareOf and folderOfAsset work only on Tree nodes, while
 * localIdOf, rethrowWithContext and reasonOf turn exceptions into an id, a prefixed message or
 * plain text.
 */
#include "sync/CommandProcessorFiles.h"

#include "compat/LastError.h"
#include "qcl/File.h"
#include "qcl/Format.h"
#include "url/Error.h"

#include <sstream>

namespace dwl::commandprocessor
{
qcl::Handle openExisting(const std::wstring& path, DWORD access, DWORD shareMode)
{
    // FILE_FLAG_BACKUP_SEMANTICS lets the same call open directories as well as files, and
    // OPEN_EXISTING makes a missing item fail instead of creating it.
    return qcl::file::open(path, access, shareMode, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS);
}

FileFacts readFileFacts(HANDLE file, const std::wstring& path)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information))
        throw qcl::SystemError(qcl::format(L"Cannot get information about '%1%'", path), GetLastError());
    FileFacts facts;
    // Each 64-bit value joins a high and a low 32-bit half: a size with nFileSizeHigh 1 and
    // nFileSizeLow 5 gives 4294967301.
    facts.localId = (std::uint64_t(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    facts.size = (std::uint64_t(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    facts.lastModificationTime = (std::uint64_t(information.ftLastWriteTime.dwHighDateTime) << 32) |
                                 information.ftLastWriteTime.dwLowDateTime;
    // BY_HANDLE_FILE_INFORMATION has no change time, so a second query on the same handle supplies
    // it; if that query fails, the whole read throws.
    facts.changeTime = changeTimeOf(file, path);
    return facts;
}

std::uint64_t changeTimeOf(HANDLE file, const std::wstring& path)
{
    FILE_BASIC_INFO information{};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &information, sizeof information))
        throw qcl::SystemError(qcl::format(L"Cannot get information about '%1%'", path), GetLastError());
    return static_cast<std::uint64_t>(information.ChangeTime.QuadPart);
}

FileFacts readFileFacts(const std::wstring& path)
{
    // No access asked: the handle only describes the item, so nobody else is hindered.
    const qcl::Handle file = openExisting(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    return readFileFacts(file.get(), path);
}

namespace
{
const std::wstring kDownloadPrefix = L".wayfold-";
const std::wstring kDownloadSuffix = L".download";
const std::wstring kFormerSuffix = L".former";
} // namespace

std::wstring downloadFileName(const qcl::uint128& assetId)
{
    std::wostringstream name;
    name << kDownloadPrefix << assetId << kDownloadSuffix;
    return name.str();
}

bool isDownloadFileName(const std::wstring& name)
{
    // Also a download's name with ".former": where a disk cannot swap two names in one step, the file that a
    // download displaces waits there for a moment (see compat::at::exchangeAt).
    const std::wstring_view download = name.ends_with(kFormerSuffix)
                                           ? std::wstring_view(name).substr(0, name.size() - kFormerSuffix.size())
                                           : std::wstring_view(name);
    // Once any ".former" is cut off, a name counts only with the prefix, the suffix and exactly 39
    // characters between them.
    return download.size() == kDownloadPrefix.size() + 39 + kDownloadSuffix.size() &&
           download.starts_with(kDownloadPrefix) && download.ends_with(kDownloadSuffix);
}

void takeUpChangeTime(Tree::Node& recorded, const Tree::Node& scanned)
{
    Tree::File* file = recorded.asFile();
    const Tree::File* now = scanned.asFile();
    // The record is updated only when both nodes are files, a non-zero change time was already
    // recorded, and id, size and write time all agree; a folder, a first record or any difference
    // leaves it untouched.
    if (file && now && file->changeTime() != 0 && now->localId() == file->localId() && now->size() == file->size() &&
        now->lastModificationTime() == file->lastModificationTime())
        file->setChangeTime(now->changeTime());
}

Tree::Directory& shareOf(Tree::Node& node)
{
    Tree::Node* share = &node;
    // Climbs until the node's parent is the root, so a node just below the root is returned as it
    // is.
    while (share->parent() != nullptr && share->parent()->parent() != nullptr)
        share = share->parent();
    return *share->asDirectory();
}

Tree::Directory* folderOfAsset(Tree::Directory& root, const qcl::uint128& shareId, const qcl::uint128& folderId)
{
    Tree::Directory* share = root.findChildById(shareId);
    if (!share)
        return nullptr;
    // The Share directory itself answers for its root folder's id without a search.
    if (share->assetId() == folderId)
        return share;
    Tree::Node* node = Tree::findNodeById(share, folderId);
    return node ? node->asDirectory() : nullptr;
}

std::optional<std::uint64_t> localIdOf(const Tree::DuplicatedLocalIdError& error)
{
    const std::wstring message = error.message();
    // Reads the last 19 characters, as in "0000-0000-0000-0001": hyphens are skipped and each
    // lowercase hex digit shifts four bits in, so that example gives 1; a shorter message or any
    // other character, uppercase hex included, gives no id.
    if (message.size() < 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const wchar_t unit : message.substr(message.size() - 19))
    {
        if (unit == L'-')
            continue;
        const int digit = unit >= L'0' && unit <= L'9'   ? unit - L'0'
                          : unit >= L'a' && unit <= L'f' ? unit - L'a' + 10
                                                         : -1;
        if (digit < 0)
            return std::nullopt;
        value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    return value;
}

void rethrowWithContext(const std::wstring& context)
{
    try
    {
        // Rethrows the exception in flight so that its type can be matched; with none in flight
        // the program terminates.
        throw;
    }
    catch (url::Error& error)
    {
        error.prependMessage(context);
        throw;
    }
    catch (const qcl::basic_runtime_error<wchar_t>& error)
    {
        // The new object carries only the prefixed message, so the derived class of the caught
        // error is not kept.
        throw qcl::basic_runtime_error<wchar_t>(context + L": " + error.message());
    }
}

std::wstring reasonOf(const std::exception& error)
{
    if (const auto* wide = dynamic_cast<const qcl::basic_runtime_error<wchar_t>*>(&error))
        return wide->message();
    // Any other exception gives its what() text, read as UTF-8.
    return qcl::string::utf8ToUtf16(error.what());
}
} // namespace dwl::commandprocessor
