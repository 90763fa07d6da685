/*
 * Tells whether a name at the top of the folder is one that is never a Share. The names are
 * ".Trash", "lost+found", the program's own trash name, or ".Trash-" followed by digits. One
 * template serves both narrow and wide names.
 */
#include "compat/LeftOutNames.h"

#include "compat/Trash.h"

#include <algorithm>

namespace compat
{
namespace
{
template <class Char> bool isLeftOut(std::basic_string_view<Char> name)
{
    // Compares unit by unit with the narrow text, so a wide name matches only when each of its
    // characters equals the corresponding byte.
    const auto is = [&](std::string_view text)
    { return std::equal(name.begin(), name.end(), text.begin(), text.end()); };
    if (is(".Trash") || is("lost+found") || is(trash::ownTrashName))
        return true;
    constexpr std::string_view userTrash = ".Trash-";
    // The "<=" needs at least one character after the prefix, so ".Trash-" alone is not left out.
    if (name.size() <= userTrash.size() || !std::equal(userTrash.begin(), userTrash.end(), name.begin()))
        return false;
    // ".Trash-1000" is left out, but ".Trash-10a" is not.
    return std::all_of(name.begin() + userTrash.size(), name.end(), [](Char c) { return c >= '0' && c <= '9'; });
}
} // namespace

bool isLeftOutAtTop(std::string_view name)
{
    return isLeftOut(name);
}

bool isLeftOutAtTop(std::wstring_view name)
{
    return isLeftOut(name);
}
} // namespace compat
