// Who may change what a folder holds: its owner, and the write permissions of its access ACL (read through
// the system's ACL library; on a file system without ACLs, its mode), with the groups among them that have
// other members than the user. Root may change anything anyway: a folder of root's in the Wayfold folder that
// nobody else may write to (the lost+found of a disk of its own) is nobody else's.

#include "compat/FileNameText.h"
#include "compat/FileObject.h"
#include "compat/FolderAt.h"
#include "compat/HandleTable.h"
#include "compat/LastError.h"
#include "compat/LeftOutNames.h"
#include "compat/PrivateFiles.h"
#include "compat/UserGroup.h"

#include <acl/libacl.h>
#include <sys/acl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

namespace
{
using compat::FolderAccess;

BOOL failWithErrno(int error)
{
    compat::setLastErrorFromErrno(error);
    return FALSE;
}

// The user the process acts as, and whether its own group is its alone (asked afresh once, when a group that may
// write needs it).
class Judge
{
public:
    // nullopt with errno when it cannot be told. With `rootsToo` an item of root's that nobody else may write
    // to counts as the user's own.
    std::optional<FolderAccess> accessOf(const char* aclPath, const struct stat& status,
                                         bool rootsToo = false);

private:
    bool isUsersOwnGroup(gid_t group);
    // Whether anybody but the owner may write, as the access ACL says; nullopt with errno when it cannot be
    // read.
    std::optional<bool> othersMayWrite(const char* aclPath, const struct stat& status);

    uid_t mUser = ::geteuid();
    gid_t mGroup = ::getegid();
    std::optional<bool> mGroupIsUsersAlone;
};

bool Judge::isUsersOwnGroup(gid_t group)
{
    if (group != mGroup)
        return false;
    if (!mGroupIsUsersAlone)
        mGroupIsUsersAlone = compat::isUsersOwnGroup(group, true);
    return *mGroupIsUsersAlone;
}

std::optional<bool> Judge::othersMayWrite(const char* aclPath, const struct stat& status)
{
    acl_t read = ::acl_get_file(aclPath, ACL_TYPE_ACCESS);
    if (read == nullptr && (errno == ENOTSUP || errno == ENOSYS))
        read = ::acl_from_mode(status.st_mode);
    if (read == nullptr)
        return std::nullopt;
    const std::unique_ptr<void, int (*)(void*)> acl(read, ::acl_free);

    // The mask, where there is one, bounds what the named entries and the owning group are granted.
    struct Grant
    {
        acl_tag_t tag;
        bool write;
        id_t id;
    };
    std::vector<Grant> grants;
    bool maskGrantsWrite = true;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(read, which, &entry) == 1; which = ACL_NEXT_ENTRY)
    {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t permissions;
        if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &permissions) != 0)
            return std::nullopt;
        const bool write = ::acl_get_perm(permissions, ACL_WRITE) == 1;
        id_t id = 0;
        if (tag == ACL_USER || tag == ACL_GROUP)
        {
            void* qualifier = ::acl_get_qualifier(entry);
            if (qualifier == nullptr)
                return std::nullopt;
            id = tag == ACL_USER ? *static_cast<uid_t*>(qualifier) : *static_cast<gid_t*>(qualifier);
            ::acl_free(qualifier);
        }
        if (tag == ACL_MASK)
            maskGrantsWrite = write;
        else
            grants.push_back({tag, write, id});
    }
    return std::any_of(grants.begin(), grants.end(),
                       [&](const Grant& grant)
                       {
                           if (!grant.write)
                               return false;
                           switch (grant.tag)
                           {
                           case ACL_OTHER:
                               return true;
                           case ACL_USER:
                               return maskGrantsWrite && grant.id != mUser;
                           case ACL_GROUP_OBJ:
                               return maskGrantsWrite && !isUsersOwnGroup(status.st_gid);
                           case ACL_GROUP:
                               return maskGrantsWrite && !isUsersOwnGroup(static_cast<gid_t>(grant.id));
                           default:
                               return false;
                           }
                       });
}

std::optional<FolderAccess> Judge::accessOf(const char* aclPath, const struct stat& status, bool rootsToo)
{
    constexpr uid_t root = 0;
    if (status.st_uid != mUser && !(rootsToo && status.st_uid == root))
        return FolderAccess::OtherOwner;
    const std::optional<bool> open = othersMayWrite(aclPath, status);
    if (!open)
        return std::nullopt;
    if (status.st_uid != mUser)
        return *open ? FolderAccess::OtherOwner : FolderAccess::OwnersAlone;
    if (!*open)
        return FolderAccess::OwnersAlone;
    // Only the owning group may write, and it is the user's own: others belong to it.
    const bool onlyOwnGroup =
        status.st_gid == mGroup && (status.st_mode & S_IWOTH) == 0 && ::acl_extended_file(aclPath) != 1;
    return onlyOwnGroup ? FolderAccess::WritableByOwnGroup : FolderAccess::WritableByOthers;
}

// The access of the folder at `path` (a path of /proc/self/fd for an open one), into `access`.
BOOL judgeFolderAt(const std::string& path, FolderAccess& access)
{
    struct stat status = {};
    if (::stat(path.c_str(), &status) != 0)
        return failWithErrno(errno);
    const std::optional<FolderAccess> judged = Judge().accessOf(path.c_str(), status);
    if (!judged)
        return failWithErrno(errno);
    access = *judged;
    return TRUE;
}

std::string descriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

BOOL compat::getFolderAccess(HANDLE folder, FolderAccess& access)
{
    const auto file = compat::findHandle<FileObject>(folder);
    if (!file)
        return FALSE;
    return judgeFolderAt(file->fd == -1 ? file->path : descriptorPath(file->fd), access);
}

BOOL compat::getFolderAccess(LPCWSTR path, FolderAccess& access)
{
    std::string systemPath;
    return compat::toSystemPath(path, systemPath) && judgeFolderAt(systemPath, access);
}

BOOL compat::findInnerFolderOpenToOthers(HANDLE folder, std::wstring& name, FolderAccess& access)
{
    const auto file = compat::findHandle<FileObject>(folder);
    if (!file)
        return FALSE;
    if (file->fd == -1 || !file->isDirectory)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> names;
    if (compat::at::entriesOf(file->fd, names) != 0)
        return FALSE;
    std::sort(names.begin(), names.end());
    Judge judge; // asks about the user's group once for all
    for (const std::string& entry : names)
    {
        // Never a Share: root's sticky .Trash, which everybody may write to, is no way into one.
        if (compat::isLeftOutAtTop(entry))
            continue;
        // Opened without following a link, and without reading it: a folder the user cannot read is still
        // judged.
        const compat::at::Descriptor inner(
            ::openat(file->fd, entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status = {};
        if (inner.get() == -1 || ::fstat(inner.get(), &status) != 0)
        {
            if (errno == ENOENT)
                continue; // gone meanwhile
            return failWithErrno(errno);
        }
        if (!S_ISDIR(status.st_mode))
            continue;
        const std::optional<FolderAccess> judged =
            judge.accessOf(descriptorPath(inner.get()).c_str(), status, true);
        if (!judged)
            return failWithErrno(errno);
        if (*judged != FolderAccess::OwnersAlone)
        {
            access = *judged;
            name = compat::fileNameToUtf16(entry);
            return TRUE;
        }
    }
    name.clear();
    access = FolderAccess::OwnersAlone;
    return TRUE;
}
