#pragma once
// Whether a group is the user's own: the group the process acts in, with nobody else in it, as a private
// group of the user (what umask 002 is meant for). Write may be left to such a group, never to another.
//
// The one judgement for the whole process, under one lock: reading the user database walks it with a position
// that the process shares, so two walks at once would each see part of it.

#include <sys/types.h>

namespace compat
{
// Whether `group` is the effective group of the process and nobody but its effective user belongs to it: named
// among its members, or with it as primary group (a member whose name is not known counts as another). The user
// database (perhaps a directory service) is read once a minute at most; with `fresh`, at once.
bool isUsersOwnGroup(gid_t group, bool fresh = false);
} // namespace compat
