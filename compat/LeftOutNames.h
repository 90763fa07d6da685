#pragma once
// Entries at the top of the Wayfold folder that are never Shares, whoever made them: the trash folders of a disk
// whose top the Wayfold folder is (root's shared ".Trash" and each user's ".Trash-<uid>"), the disk's "lost+found",
// and the folder's own trash (see Trash.h). The scanner leaves them out, no Share is placed under such a name, and
// who may write to them says nothing about the Shares.

#include <string_view>

namespace compat
{
bool isLeftOutAtTop(std::string_view name);
bool isLeftOutAtTop(std::wstring_view name);
} // namespace compat
