#include "compat/UserGroup.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace compat
{
namespace
{
constexpr std::size_t kEntryBufferSize = 64 * 1024;
} // namespace

bool groupHasOtherMembers(gid_t group, uid_t user)
{
    std::vector<char> buffer(kEntryBufferSize);
    struct group entry = {};
    struct group* found = nullptr;
    if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0)
        return true;
    if (found != nullptr)
        for (char** member = found->gr_mem; *member != nullptr; ++member)
        {
            std::vector<char> userBuffer(kEntryBufferSize);
            struct passwd who = {};
            struct passwd* known = nullptr;
            if (::getpwnam_r(*member, &who, userBuffer.data(), userBuffer.size(), &known) != 0 ||
                known == nullptr || known->pw_uid != user)
                return true;
        }
    bool other = false;
    ::setpwent();
    struct passwd who = {};
    struct passwd* next = nullptr;
    int error = 0;
    while ((error = ::getpwent_r(&who, buffer.data(), buffer.size(), &next)) == 0 && next != nullptr)
        if (next->pw_gid == group && next->pw_uid != user)
        {
            other = true;
            break;
        }
    ::endpwent();
    // An entry too long to be read may be another member.
    return other || error == ERANGE;
}

bool isUsersOwnGroup(gid_t group)
{
    return group == ::getegid() && !groupHasOtherMembers(group, ::geteuid());
}
} // namespace compat
