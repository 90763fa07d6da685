/*
 * Decides whether a group is private to the effective user by reading the group's entry and then
 * walking the whole user database, and keeps the last answer for up to a minute. isUsersOwnGroup
 * holds one static mutex across both the cache check and the walk, so the shared
 * setpwent/getpwent_r position is never used by two threads at once.
 */
#include "compat/UserGroup.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

namespace compat
{
namespace
{
constexpr std::size_t kEntryBufferSize = 64 * 1024;

// Called only under the lock of isUsersOwnGroup.
bool groupHasOtherMembers(gid_t group, uid_t user)
{
    std::vector<char> buffer(kEntryBufferSize);
    struct group entry = {};
    struct group* found = nullptr;
    // A group entry that cannot be read counts as shared, so a doubt never leaves write to the
    // group.
    if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0)
        return true;
    // A group with no entry lists no members, so only the primary-group walk below can show
    // another user.
    if (found != nullptr)
        for (char** member = found->gr_mem; *member != nullptr; ++member)
        {
            std::vector<char> userBuffer(kEntryBufferSize);
            struct passwd who = {};
            struct passwd* known = nullptr;
            // Each named member must resolve to the effective user; an unreadable or unknown name
            // ends the check as shared.
            if (::getpwnam_r(*member, &who, userBuffer.data(), userBuffer.size(), &known) != 0 ||
                known == nullptr || known->pw_uid != user)
                return true;
        }
    bool other = false;
    ::setpwent();
    struct passwd who = {};
    struct passwd* next = nullptr;
    int error = 0;
    // The walk stops at the first error or at the end of the database. It reuses the buffer of the
    // group lookup, whose entry is no longer read.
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
} // namespace

bool isUsersOwnGroup(gid_t group, bool fresh)
{
    if (group != ::getegid())
        return false;
    struct Answer
    {
        gid_t group;
        uid_t user;
        std::chrono::steady_clock::time_point at;
        bool own;
    };
    static std::mutex mutex;
    static std::optional<Answer> last;
    const uid_t user = ::geteuid();
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    // A cached answer serves only the same group and user, and only within a minute. For example,
    // when the same question is asked again after 90 seconds, the database is walked anew.
    if (fresh || !last || last->group != group || last->user != user || now - last->at > std::chrono::minutes(1))
        last = Answer{group, user, now, !groupHasOtherMembers(group, user)};
    return last->own;
}
} // namespace compat
