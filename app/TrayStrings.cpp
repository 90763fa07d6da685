/*
 * Builds the two support-site addresses and fills the program's string table with the tray
 * window's texts, each under the numeric id that the matching IDS_ constant in TrayStrings.h
 * names. The addresses are the fixed support site followed by a page path; the ask address is also
 * written into the unexpected-error text, converted to UTF-16. registerTrayStrings must run once,
 * before the first of these texts is loaded. The texts carry numbered %1%-style placeholders for
 * their arguments.
 */
#include "app/TrayStrings.h"

#include "compat/ModuleApi.h"
#include "qcl/String.h"

namespace dwl::strings
{
// Appends the keyword-search path for the Windows client to supportSite, so the search address
// changes with supportSite alone.
std::string supportSearchUrl()
{
    // A std::string is built first because supportSite is a plain const char*, and adding two
    // pointers would not join the texts.
    return std::string(supportSite) + "/app/answers/list/kw/QuillmereWayfoldForWindows/search/1";
}

// The page for reporting an error, which the unexpected-error text (id 213) names.
std::string supportAskUrl()
{
    return std::string(supportSite) + "/app/ask";
}

// All the tray texts go to the table in one call, keyed by id, so an id missing here is missing
// from the table.
void registerTrayStrings()
{
    // The table is handed only this string's c_str() pointer. Because the string is static, that
    // pointer stays valid for the whole life of the program, not just for this call. It is built
    // once, on the first call, from supportAskUrl converted to UTF-16.
    static const std::wstring unexpected =
        L"Quillmere Wayfold has experienced an unexpected error and must shut down. Please contact Quillmere "
        L"Wayfold Assistance at " +
        qcl::string::utf8ToUtf16(supportAskUrl()) + L" to report this error.";
    // GetModuleHandleW(nullptr) names the program's own module, so these ids share its table with
    // the dialogs' strings. Some ids are derived rather than named. Server error reasons are
    // IDS_SERVER_ERROR_REASON_BASE (259) plus codes 1 to 10, so code 4 gives 263. Unseen items are
    // 280 or 284 plus the UnseenBecause reason, and restored places are 290 plus the RestoredCopy
    // kind. Keeping those blocks contiguous is what makes the arithmetic land on the right text.
    compat::registerStrings(
        GetModuleHandleW(nullptr),
        {
            {210, L"Folder '%1%' could not be downloaded to '%2%'"},
            {211, L"Document '%1%' could not be removed from Share '%2%' in your Wayfold folder."},
            {213, unexpected.c_str()},
            {217, L"Server %1% is currently unavailable"},
            {218, L"Folder '%1%' could not be removed from Share '%2%' in your Wayfold folder."},
            {219, L"Document '%1%' cannot been added to Quillmere Wayfold because it is bigger than %2%."},
            {220, L"The server is temporarily unavailable.\r\nYour Shares will be updated when the server is "
                  L"available."},
            {221, L"The server is now available.\r\nYour Shares will be updated shortly."},
            {222, L"'%1%' has been downloaded to '%2%'"},
            {223, L"'%1%' could not be downloaded to '%2%'"},
            {224, L"Shortcut to Quillmere Wayfold folder"},
            {225, L"A newer version of Quillmere Wayfold is available.\nRight click and choose 'Update' to "
                  L"apply."},
            {228, L"Share '%1%' has been ended, but could not be removed from your Wayfold folder."},
            {229, L"'%1%' in Share '%2%' has been updated. However, the change cannot be reflected in your "
                  L"Wayfold folder as it is being used by another program."},
            {230,
             L"Share '%1%' has been updated. However, the change cannot be reflected in your Wayfold folder "
             L"as it is being used by another program."},
            {231, L"Downloading update (%1%%%)"},
            {232, L"Downloading update..."},
            {235, L"An error occurred while downloading the update"},
            {236, L"Update to version %1%"},
            {237, L"Connected to %1%"},
            {238, L"Synchronising with %1%"},
            {240, L"Share '%1%' cannot be created on the server. %2%"},
            {241, L"Share '%1%' cannot be created on the server."},
            {242,
             L"Folder '%1%' cannot be added to Share '%2%'. %3% Please remove this folder from your Wayfold "
             L"folder."},
            {243, L"Folder '%1%' cannot be added to Share '%2%'. Please remove this folder from your Wayfold "
                  L"folder."},
            {244, L"Document '%1%' cannot be added to Share '%2%'. %3% Please remove this document from your "
                  L"Wayfold folder."},
            {245,
             L"Document '%1%' cannot be added to Share '%2%'. Please remove this document from your Wayfold "
             L"folder."},
            {246,
             L"Document '%1%' cannot be uploaded to Share '%2%'. %3% Please remove this document from your "
             L"Wayfold folder."},
            {247, L"Document '%1%' cannot be uploaded to Share '%2%'. Please remove this document from your "
                  L"Wayfold folder."},
            {248, L"'%1%' could not be downloaded to '%2%'. %3%"},
            {249, L"Folder '%1%' could not be downloaded to '%2%'. %3%"},
            {250, L"Version %2% of Quillmere Wayfold has been downloaded to '%1%'. Install it from there."},
            {251, L"An error occurred while downloading the update. %1%"},
            {252, L"Document '%1%' in Share '%2%' cannot be read. %3% It is synchronised once it can be read."},
            {253, L"Folder '%1%' in Share '%2%' cannot be read. %3% What it holds is synchronised once it can be "
                  L"read."},
            {254, L"'%1%' in Share '%2%' is another name of '%3%', synchronised under that name only."},
            {255, L"There is one more problem that could not be shown here. The log of Quillmere Wayfold has it, "
                  L"in this folder:\n%1%"},
            {256, L"There are %1% more problems that could not be shown here. The log of Quillmere Wayfold has "
                  L"them all, in this folder:\n%2%"},
            {257, L"'%1%' in Share '%2%' has been updated. However, the change cannot be reflected in your "
                  L"Wayfold folder. %3%"},
            {258, L"Share '%1%' has been updated. However, the change cannot be reflected in your Wayfold "
                  L"folder. %2%"},
            {260, L"You are using a suspended account."},
            {261, L"You have exceeded your usage plan quota. Upgrade your plan to receive more connections."},
            {262,
             L"You have not accepted the terms of service. Log in to Quillmere Wayfold and create a Share to "
             L"accept."},
            {263, L"You do not have permission to perform this action."},
            {264, L"The Share does not exist."},
            {265, L"You have not accepted the Share."},
            {266, L"The Share owner has exceeded their usage plan quota."},
            {267, L"The Share owner\x2019s account has been suspended."},
            {268, L"The document is not available yet."},
            {269, L"The action is not supported by the Share's associated Wayfold Link."},
            {280, L"'%1%' in Share '%2%' has been replaced by a symbolic link. What the link leads to is not "
                  L"synchronised, and nothing is removed from the Share."},
            {281, L"Another disk is mounted in place of '%1%' in Share '%2%'. What it holds is not synchronised, "
                  L"and nothing is removed from the Share."},
            {282, L"Something that is not synchronised (a hidden item, or one that is no file or folder) stands "
                  L"in place of '%1%' in Share '%2%'. Nothing is removed from the Share."},
            {284, L"The folder of Share '%1%' has been replaced by a symbolic link. What the link leads to is "
                  L"not synchronised, and nothing is removed from the Share."},
            {285, L"Another disk is mounted in place of the folder of Share '%1%'. What it holds is not "
                  L"synchronised, and nothing is removed from the Share."},
            {286, L"Something that is not synchronised (a hidden item, or one that is no file or folder) stands "
                  L"in place of the folder of Share '%1%'. Nothing is removed from the Share."},
            {288, L"%1% was restored from a copy that lacks items. Nothing is removed on the server: what the copy "
                  L"lacks comes down again."},
            {289, L"%1% was restored from a copy that held older versions of %2%. The server's versions replace "
                  L"them, and the copy's go to the Trash. Nothing is removed on the server."},
            {290, L"Your Wayfold folder"},
            {291, L"The folder of Share '%1%'"},
            {292, L"'%1%' in Share '%2%'"},
            {293, L"'%1%'"},
            {294, L"%2% documents, among them '%1%'"},
            {270, L"No Trash could take a former version of '%1%': it is kept as '%2%' at the top of your "
                  L"Wayfold folder. Such names start with a dot, so file managers hide them; later ones go "
                  L"there too."},
            {271, L"'%1%' in Share '%2%' was changed on another Device after this computer last received it, so "
                  L"it was not removed: it comes back with that change."},
            {272, L"Folder '%1%' in Share '%2%' holds documents that were added or changed on another Device, so "
                  L"it was not removed: it comes back with them."},
            {273, L"Share '%2%' holds documents that were added or changed on another Device, so it was not "
                  L"removed: it comes back with them."},
        });
}
} // namespace dwl::strings
