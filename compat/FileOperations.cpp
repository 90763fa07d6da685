/*
 * Deletes files, renames entries and removes folders by turning the wide names into system paths
 * and calling the POSIX functions. A failure's errno becomes the last error together with the path
 * it concerns. A rename never replaces an existing target, except that a target naming the very
 * same directory entry as the source counts as a finished move. GetTempPathW reports TMPDIR when
 * it is an absolute path and /tmp otherwise, always ending in a slash.
 */
#include "compat/FileOperations.h"

#include "compat/FileNameText.h"
#include "compat/FolderAt.h"
#include "compat/LastError.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
BOOL failWithErrno(int error, const std::string& path)
{
    compat::setLastErrorFromErrno(error, path.c_str());
    return FALSE;
}

// Keeps a lone root: "/" stays "/", and "a//" becomes "a".
std::string trimmed(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The folder that holds the entry and the entry's name in it.
bool splitEntry(const std::string& path, struct stat& folder, std::string& name)
{
    const std::string entry = trimmed(path);
    const auto slash = entry.rfind('/');
    name = slash == std::string::npos ? entry : entry.substr(slash + 1);
    // "dir/x" gives folder "dir" and name "x", "/x" gives "/", and a bare "x" gives ".".
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : entry.substr(0, slash);
    return ::stat(parent.c_str(), &folder) == 0;
}

// Whether both paths name one directory entry, however they are spelled.
bool isSameEntry(const std::string& first, const std::string& second)
{
    struct stat firstFolder, secondFolder;
    std::string firstName, secondName;
    // Compares the folder's device and inode plus the name, so "a/./x" and "a/x" match. "." and
    // ".." are excluded because such names do not identify one entry by name within their folder.
    return splitEntry(first, firstFolder, firstName) && splitEntry(second, secondFolder, secondName) &&
           firstFolder.st_dev == secondFolder.st_dev && firstFolder.st_ino == secondFolder.st_ino &&
           firstName == secondName && firstName != "." && firstName != "..";
}
} // namespace

BOOL DeleteFileW(LPCWSTR fileName)
{
    std::string path;
    if (!compat::toSystemPath(fileName, path))
        return FALSE;
    return ::unlink(path.c_str()) == 0 ? TRUE : failWithErrno(errno, path);
}

BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName)
{
    std::string source, target;
    if (!compat::toSystemPath(existingFileName, source) || !compat::toSystemPath(newFileName, target))
        return FALSE;
    const int error = compat::at::renameNoReplace(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str());
    if (error == 0)
        return TRUE;
    struct stat status;
    // A rename of an entry onto itself, spelled differently, finds the target existing (EEXIST).
    // When the source still exists and both name the same entry, nothing is left to do.
    if (error == EEXIST && ::lstat(source.c_str(), &status) == 0 && isSameEntry(source, target))
        return TRUE;
    // For EEXIST and EXDEV the error concerns the target, so that is the path reported.
    return failWithErrno(error, error == EEXIST || error == EXDEV ? target : source);
}

BOOL RemoveDirectoryW(LPCWSTR pathName)
{
    std::string path;
    if (!compat::toSystemPath(pathName, path))
        return FALSE;
    return ::rmdir(path.c_str()) == 0 ? TRUE : failWithErrno(errno, path);
}

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer)
{
    const char* variable = std::getenv("TMPDIR");
    std::string directory = variable != nullptr && variable[0] == '/' ? variable : "/tmp";
    if (directory.back() != '/')
        directory += '/';
    const std::wstring path = compat::fileNameToUtf16(directory);
    // Too small a buffer gets the size needed including the terminator; success returns the length
    // without it. Example: "/tmp/" needs 6, so a buffer of 5 gets 6, and a buffer of 6 gets the
    // text and 5.
    if (path.size() + 1 > bufferLength || buffer == nullptr)
        return static_cast<DWORD>(path.size() + 1);
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
    return static_cast<DWORD>(path.size());
}
