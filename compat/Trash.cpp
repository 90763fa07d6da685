#include "compat/Trash.h"

#include "compat/FileNameText.h"
#include "compat/LastError.h"
#include "compat/VolumeApi.h"
#include "compat/WriteAll.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace compat::trash
{
namespace
{
// The longest file name the file systems take, less room for ".trashinfo".
constexpr std::size_t maxNameBytes = 255 - 10;
constexpr int maxNameAttempts = 10000;

std::string parentOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The device of the path, or of its nearest existing ancestor.
bool deviceOfNearestExisting(std::string path, dev_t& device)
{
    for (;;)
    {
        struct stat status;
        if (::stat(path.c_str(), &status) == 0)
        {
            device = status.st_dev;
            return true;
        }
        if (errno != ENOENT || path == "/" || path.empty())
            return false;
        path = parentOf(path);
    }
}

// The mount point that holds `directory` (which must exist): from the mount table, which also knows bind
// mounts; else the highest ancestor on the same device.
std::string topDirectoryOf(std::string directory, dev_t device)
{
    wchar_t mountPoint[4096];
    std::string found;
    if (GetVolumePathNameW(compat::fileNameToUtf16(directory).c_str(), mountPoint, 4096) &&
        compat::toSystemPath(mountPoint, found) && !found.empty())
    {
        while (found.size() > 1 && found.back() == '/')
            found.pop_back();
        return found;
    }
    while (directory != "/")
    {
        const std::string parent = parentOf(directory);
        struct stat status;
        if (::stat(parent.c_str(), &status) != 0 || status.st_dev != device)
            break;
        directory = parent;
    }
    return directory;
}

std::string homeTrash()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/')
        return std::string(dataHome) + "/Trash";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/')
        return {};
    return std::string(home) + "/.local/share/Trash";
}

bool makeDirectories(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    if (errno != ENOENT || path == "/")
        return false;
    return makeDirectories(parentOf(path)) && (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST);
}

// Opens the folder `name` of the open folder `parent`, made private when it is missing, never through a link. It
// must be the user's, and with `isPrivate` the user's alone (0700): another user who could write to it could take
// what goes there. 0 or the errno value.
int openOwnFolder(int parent, const std::string& name, uid_t user, bool isPrivate, compat::at::Descriptor& folder)
{
    const auto open = [&] { return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); };
    compat::at::Descriptor opened(open());
    if (!opened && errno == ENOENT && (::mkdirat(parent, name.c_str(), 0700) == 0 || errno == EEXIST))
        opened.reset(open());
    struct stat status;
    if (!opened)
        return errno == ENOTDIR || errno == ELOOP ? EACCES : errno; // no folder of the user's
    if (::fstat(opened.get(), &status) != 0)
        return errno;
    if (status.st_uid != user || (isPrivate && (status.st_mode & 07777) != 0700))
        return EACCES;
    folder = std::move(opened);
    return 0;
}

// Opens the trash folder `name` of `parent` (whose path is `parentPath`) and the two folders in it.
int openTrash(int parent, const std::string& parentPath, const std::string& name, bool isPrivate, Trashed& trash)
{
    const uid_t user = ::getuid();
    compat::at::Descriptor folder;
    int error = openOwnFolder(parent, name, user, isPrivate, folder);
    if (error == 0)
        error = openOwnFolder(folder.get(), "files", user, false, trash.files);
    if (error == 0)
        error = openOwnFolder(folder.get(), "info", user, false, trash.info);
    trash.path = parentPath + "/" + name;
    return error;
}

// Whether the open folder is `keepOutOf` or lies inside it, as far as the same disk goes up.
bool liesIn(int folder, const KeepOutOf* keepOutOf)
{
    struct stat outer;
    if (keepOutOf == nullptr || ::fstat(keepOutOf->folder, &outer) != 0)
        return false;
    compat::at::Descriptor walked(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (struct stat here; walked && ::fstat(walked.get(), &here) == 0 && here.st_dev == outer.st_dev;)
    {
        if (here.st_ino == outer.st_ino)
            return true;
        compat::at::Descriptor parent(::openat(walked.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat above;
        if (!parent || ::fstat(parent.get(), &above) != 0 ||
            (above.st_dev == here.st_dev && above.st_ino == here.st_ino))
            return false;
        walked = std::move(parent);
    }
    return false;
}

int openOwnTrash(const KeepOutOf& keepOutOf, Trashed& trash)
{
    return openTrash(keepOutOf.folder, keepOutOf.path, ownTrashName, true, trash);
}

int openHomeTrash(Trashed& trash, const KeepOutOf* keepOutOf)
{
    const std::string home = homeTrash();
    const std::string parent = parentOf(home);
    const auto open = [&] { return ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); };
    compat::at::Descriptor folder(open());
    if (!folder && errno == ENOENT && makeDirectories(parent))
        folder.reset(open());
    if (!folder)
        return errno;
    if (liesIn(folder.get(), keepOutOf))
        return openOwnTrash(*keepOutOf, trash);
    return openTrash(folder.get(), parent, baseNameOf(home), false, trash);
}

// The trash at the top of the mount `topDirectory` of `device`: the user's folder in a shared .Trash, which
// counts only when root made it, sticky and no link (whoever else owns it can swap the folders in it), or else
// .Trash-<uid>. 0 or the errno value.
int openTopDirectoryTrash(const std::string& topDirectory, dev_t device, Trashed& trash, const KeepOutOf* keepOutOf)
{
    const std::string base = topDirectory == "/" ? std::string() : topDirectory;
    const std::string uid = std::to_string(::getuid());
    const compat::at::Descriptor top(::open(topDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status;
    if (!top || ::fstat(top.get(), &status) != 0)
        return errno;
    if (status.st_dev != device)
        return EXDEV;
    // Its trash would be an entry of the folder kept out of, or lie inside it.
    if (liesIn(top.get(), keepOutOf))
        return openOwnTrash(*keepOutOf, trash);
    const compat::at::Descriptor shared(::openat(top.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (shared && ::fstat(shared.get(), &status) == 0 && status.st_uid == 0 && (status.st_mode & S_ISVTX) &&
        openTrash(shared.get(), base + "/.Trash", uid, true, trash) == 0)
        return 0;
    return openTrash(top.get(), base, ".Trash-" + uid, true, trash);
}

std::string localTimestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Cuts a name to at most `limit` bytes without splitting a UTF-8 sequence.
std::string cutName(const std::string& name, std::size_t limit)
{
    if (name.size() <= limit)
        return name;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.substr(0, end);
}

// Attempt 1 keeps the name; later attempts put ".n" before the extension: "report.2.pdf".
std::string candidateName(const std::string& name, int attempt)
{
    if (attempt == 1)
        return cutName(name, maxNameBytes);
    auto dot = name.rfind('.');
    if (dot == 0 || dot == std::string::npos)
        dot = name.size();
    std::string suffix(1, '.');
    suffix += std::to_string(attempt);
    std::string extension = name.substr(dot);
    if (extension.size() > maxNameBytes / 2)
        extension.clear();
    const std::string stem = cutName(name.substr(0, dot), maxNameBytes - suffix.size() - extension.size());
    return stem + suffix + extension;
}
} // namespace

std::string trashInfoText(const std::string& recordedPath, const std::string& deletionDate)
{
    return "[Trash Info]\nPath=" + percentEncodedPath(recordedPath) + "\nDeletionDate=" + deletionDate + "\n";
}

namespace
{
// Moves the entry `entry` of `folder` (AT_FDCWD with a path, or an open folder with a name) into the trash under a
// free name, with its record saying it came from `path`. 0 or the errno value.
int moveInto(Trashed& trash, int folder, const std::string& entry, const std::string& path,
             compat::trash::Trashed* trashed)
{
    const std::string name = baseNameOf(path);
    const std::string record = trashInfoText(path, localTimestamp());
    int lastError = EEXIST;
    for (int attempt = 1; attempt <= maxNameAttempts; ++attempt)
    {
        const std::string candidate = candidateName(name, attempt);
        const std::string recordName = candidate + ".trashinfo";
        // The record is created first and exclusively: it reserves the name among concurrent trashers.
        const int fd = ::openat(trash.info.get(), recordName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        // The record is durable before the item moves, so that a crash never leaves an item nobody can
        // restore.
        const bool written = writeAll(fd, record.data(), record.size()) && ::fsync(fd) == 0;
        const int writeError = errno;
        ::close(fd);
        if (!written)
        {
            ::unlinkat(trash.info.get(), recordName.c_str(), 0);
            return writeError;
        }
        ::fsync(trash.info.get());
        lastError = compat::at::renameNoReplace(folder, entry.c_str(), trash.files.get(), candidate.c_str());
        if (lastError == 0)
        {
            ::fsync(trash.files.get());
            if (folder != AT_FDCWD)
                ::fsync(folder);
            if (trashed)
            {
                *trashed = std::move(trash);
                trashed->name = candidate;
            }
            return 0;
        }
        ::unlinkat(trash.info.get(), recordName.c_str(), 0);
        if (lastError != EEXIST)
            return lastError;
    }
    return lastError;
}

// The trash of the file system of `item`, found at `path`: the home trash when it lives there, else the trash at
// the top of its mount. 0 or the errno value.
int openTrashFor(const std::string& path, const struct stat& item, Trashed& trash, const KeepOutOf* keepOutOf)
{
    const std::string home = homeTrash();
    dev_t homeDevice = 0;
    if (!home.empty() && deviceOfNearestExisting(home, homeDevice) && homeDevice == item.st_dev)
        return openHomeTrash(trash, keepOutOf);
    return openTopDirectoryTrash(topDirectoryOf(parentOf(path), item.st_dev), item.st_dev, trash, keepOutOf);
}
} // namespace

std::string trashFolderFor(const std::string& path, const KeepOutOf* keepOutOf)
{
    struct stat item;
    Trashed trash;
    const int error = ::lstat(path.c_str(), &item) != 0 ? errno : openTrashFor(path, item, trash, keepOutOf);
    if (error == 0)
        return trash.path;
    setLastErrorFromErrno(error, path.c_str());
    return {};
}

bool moveToTrash(const std::string& path)
{
    return moveToTrashAt(AT_FDCWD, path, path);
}

bool moveToTrashAt(int folder, const std::string& entry, const std::string& path, Trashed* trashed,
                   const KeepOutOf* keepOutOf)
{
    if (path.empty() || path[0] != '/' || path.back() == '/' || entry.empty())
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    struct stat item;
    if (::fstatat(folder, entry.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0)
    {
        setLastErrorFromErrno(errno, path.c_str());
        return false;
    }
    Trashed trash;
    int error = openTrashFor(path, item, trash, keepOutOf);
    if (error == 0)
        error = moveInto(trash, folder, entry, path, trashed);
    // One file system seen through two mounts (a bind mount): the trash at the top of the item's own mount.
    if (error == EXDEV)
    {
        Trashed own;
        error = openTopDirectoryTrash(topDirectoryOf(parentOf(path), item.st_dev), item.st_dev, own, keepOutOf);
        if (error == 0)
            error = moveInto(own, folder, entry, path, trashed);
    }
    if (error != 0)
    {
        setLastErrorFromErrno(error, path.c_str());
        return false;
    }
    return true;
}

int moveBackFromTrash(const Trashed& trashed, int folder, const std::string& entry)
{
    if (const int error = compat::at::renameNoReplace(trashed.files.get(), trashed.name.c_str(), folder, entry.c_str());
        error != 0)
        return error;
    ::fsync(folder);
    ::unlinkat(trashed.info.get(), (trashed.name + ".trashinfo").c_str(), 0);
    return 0;
}

int statusOfTrashed(const Trashed& trashed, compat::at::ItemStatus& status)
{
    return compat::at::statusAt(trashed.files.get(), trashed.path + "/files/", trashed.name, status);
}
} // namespace compat::trash

int SHFileOperationW(SHFILEOPSTRUCTW* operation)
{
    if (operation == nullptr || operation->pFrom == nullptr)
        return static_cast<int>(ERROR_INVALID_PARAMETER);
    operation->fAnyOperationsAborted = FALSE;
    if (operation->wFunc != FO_DELETE || !(operation->fFlags & FOF_ALLOWUNDO))
        return static_cast<int>(ERROR_NOT_SUPPORTED);
    for (const wchar_t* path = operation->pFrom; *path != 0;
         path += std::char_traits<wchar_t>::length(path) + 1)
    {
        std::string systemPath;
        if (!compat::toSystemPath(path, systemPath) || !compat::trash::moveToTrash(systemPath))
            return static_cast<int>(GetLastError());
    }
    return 0;
}
