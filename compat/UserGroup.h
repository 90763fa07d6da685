#pragma once
// Whether a group is the user's own: the group the process acts in, with nobody else in it, as a private
// group of the user (what umask 002 is meant for). Write may be left to such a group, never to another.

#include <sys/types.h>

namespace compat
{
// Whether anybody but `user` belongs to `group`: named among its members, or with it as primary group. A
// member whose name is not known counts as another.
bool groupHasOtherMembers(gid_t group, uid_t user);
// Whether `group` is the effective group of the process and nobody but its effective user belongs to it.
bool isUsersOwnGroup(gid_t group);
} // namespace compat
