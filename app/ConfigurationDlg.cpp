/*
 * Runs the sign-in dialog. It fills the view from the Configuration and the ServerList, then
 * checks the typed e-mail, password and server by asking the WayfoldApi for the user's id on a
 * worker thread. When that succeeds, it checks and creates the folder location, writes every value
 * back into the Configuration and ends the view with IDOK. OnLogin keeps the check as a
 * std::future in mLoginCheck. The worker posts to the view, whose OnPingEnded takes the result and
 * routes it to OnPingSucceeded, or through a rethrow to OnPingFailed, which maps each error type
 * to a message and a control to focus. In Password mode only the password is editable and the
 * stored folder location is kept.
 */
#include "app/ConfigurationDlg.h"

#include "api/WayfoldApi.h"
#include "app/DisplayErrorMessage.h"
#include "app/EmailAddress.h"
#include "app/Paths.h"
#include "app/Strings.h"
#include "app/WayfoldFolder.h"
#include "compat/FileApi.h"
#include "compat/LeftOutNames.h"
#include "qcl/File.h"
#include "qcl/Format.h"
#include "qcl/Log.h"
#include "qcl/Window.h"
#include "qcl/qcl_scope.h"
#include "url/Error.h"

#include <curl/curl.h>

namespace dwl
{
namespace
{
// The e-mail address failed the grammar; no request was sent.
struct InvalidEmailAddress
{
};

using View = ui::ConfigurationView;

// The folder's name as put into the location messages (IDS_INVALID_LOCATION,
// IDS_NOT_A_FIXED_DRIVE, IDS_FOLDER_HAS_CONTENT).
const wchar_t* const folderName = L"Wayfold";

// Strips spaces, tabs, carriage returns and line feeds from both ends only; L"  /home/a \n" gives
// L"/home/a", and an all-blank text gives an empty string.
std::wstring trimmed(const std::wstring& text)
{
    const auto isSpace = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    // Testing end > begin keeps the two scans from crossing, so an all-blank text ends with begin
    // == end and substr returns an empty string.
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// True only for curl's own errors for a peer certificate that failed verification or a CA bundle
// it could not read; an error of any other category with the same number does not count.
bool isUntrustedConnection(const std::error_code& code)
{
    return code.category() == url::curlCategory() &&
           (code.value() == CURLE_PEER_FAILED_VERIFICATION || code.value() == CURLE_SSL_CACERT_BADFILE);
}
} // namespace

ConfigurationDlg::ConfigurationDlg(Configuration& configuration, WayfoldApi& api, const ServerList& servers,
                                   ui::UserInterface& ui, Mode mode)
    : mConfiguration(configuration), mApi(api), mServers(servers), mUi(ui), mMode(mode)
{
}

ConfigurationDlg::~ConfigurationDlg()
{
    // A check still running is stopped and waited for, so its worker is done with the API and the
    // view before they go.
    abortLoginCheck();
}

// Creates the view and runs it modally with this object as its handler, returning what run
// returns, which the handlers set through end.
int ConfigurationDlg::DoModal(HWND parent)
{
    mView = mUi.newConfigurationView(parent);
    // The guard runs however run leaves, exceptions included; the check is aborted before the view
    // is reset because the worker holds a plain pointer to the view.
    const auto release = qcl::scope::makeGuard(
        [this]
        {
            abortLoginCheck(); // the check reports to the view, which goes now
            mView.reset();
        });
    return mView->run(*this);
}

void ConfigurationDlg::OnInitDialog()
{
    // Any qcl runtime error while filling the view, such as a string that cannot be loaded, is
    // shown and the dialog ends at once with IDCANCEL.
    try
    {
        qcl::setWindowText(mView->window(), loadString(IDS_APP_TITLE));
        setText(View::EmailEdit, mConfiguration.userName);
        setText(View::PasswordEdit, mConfiguration.password);
        setText(View::FolderLocationEdit, mConfiguration.wayfoldFolderLocation);

        // A stored server key that is no longer in the list falls back to the server ServerList
        // picks for the user's location; if that is null too, no entry gets selected.
        const ServerList::Server* chosen = mServers.find(mConfiguration.server);
        if (chosen == nullptr)
            chosen = mServers.getServerForUserLocation();
        const ServerList::Servers& servers = mServers.servers();
        // Entries are added in list order, so a combo box index equals the index in servers(),
        // which selectedServer relies on.
        for (std::size_t i = 0; i < servers.size(); ++i)
        {
            mView->addServer(servers[i]->displayName);
            if (servers[i].get() == chosen)
                mView->selectServer(static_cast<int>(i));
        }

        // Password mode leaves only the password edit, the forgotten-password link and the login
        // button usable, and the prompt asks for the password again.
        if (mMode == Mode::Password)
        {
            setText(View::Prompt, loadString(IDS_REENTER_PASSWORD));
            for (const int id : {View::ServerComboBox, View::EmailEdit, View::FolderLocationEdit,
                                 View::ChangeFolderButton, View::SignUpLink})
                mView->setEnabled(id, false);
            mView->setFocus(View::PasswordEdit, true);
        }
    }
    catch (const qcl::basic_runtime_error<wchar_t>& e)
    {
        displayErrorMessage(mUi.messageBox(), mView->window(), e.message(), std::wstring(), ui::MB_ICONERROR);
        mView->end(ui::IDCANCEL);
    }
}

void ConfigurationDlg::OnLogin()
{
    if (mLoginCheck.valid())
        return; // one check at a time
    try
    {
        // Validation happens before any control is disabled or any API setting changes; its throws
        // go through catch (...) to OnPingFailed, which rethrows the current exception to pick the
        // message.
        const ServerList::Server* server = selectedServer();
        const std::wstring email = text(View::EmailEdit);
        if (!isValidEmailAddress(email))
            throw InvalidEmailAddress();
        if (server == nullptr)
            throw qcl::basic_runtime_error<wchar_t>(L"No server is selected");

        // Controls stay disabled while the check runs; OnPingEnded enables them again.
        EnableControls(false);
        // The API is set for the chosen server before the worker starts: certificate verification
        // on or off per server (CURLOPT_SSL_VERIFYPEER takes 1 or 0), the genuine-server check,
        // the REST address and the credentials.
        mApi.session().setOption(CURLOPT_SSL_VERIFYPEER, server->checkCertificate ? 1L : 0L);
        mApi.setCheckForGenuineServer(server->checkForGenuineServer);
        mApi.setServerUrl(server->restUrl);
        mApi.setCredentials(email, text(View::PasswordEdit));

        // The worker gets plain pointers rather than this; abortLoginCheck waits for it before the
        // view or the dialog goes.
        ui::ConfigurationView* view = mView.get();
        WayfoldApi* api = &mApi;
        mLoginCheck = std::async(std::launch::async,
                                 [view, api]
                                 {
                                     // The guard posts the end to the view even when getUserId
                                     // throws, and the result or the exception stays in the future
                                     // for OnPingEnded to get.
                                     const auto report =
                                         qcl::scope::makeGuard([view] { view->postPingEnded(); });
                                     return api->getUserId();
                                 });
    }
    catch (...)
    {
        // A throw during set-up re-enables what it may have disabled, then reports through
        // OnPingFailed while the exception is still current.
        EnableControls(true);
        OnPingFailed();
    }
}

// Runs after the worker posts its end. The future is moved out first, so mLoginCheck is empty
// again, and a new login may start, before the result is handled.
void ConfigurationDlg::OnPingEnded()
{
    if (!mLoginCheck.valid())
        return; // Exit released the check already
    std::future<qcl::uint128> check = std::move(mLoginCheck);
    EnableControls(true);
    try
    {
        // get rethrows whatever the worker threw, and OnPingSucceeded may throw when no server is
        // selected; both reach OnPingFailed.
        OnPingSucceeded(check.get());
    }
    catch (...)
    {
        OnPingFailed();
    }
}

// Must be called from inside a catch handler: the bare throw rethrows the current exception, and
// the inner handlers, tried top to bottom, pick the message and the control to focus.
void ConfigurationDlg::OnPingFailed()
{
    const ServerList::Server* server = selectedServer();
    // With no server selected, the name put into the short message is empty.
    const std::wstring serverName = server == nullptr ? std::wstring() : server->displayName;
    // show formats the short string with the server name; a focus of 0 leaves the focus where it
    // is.
    const auto show = [&](UINT shortId, UINT longId, int focus, bool selectAll = false)
    {
        showError(qcl::format(loadString(shortId), serverName), loadString(longId));
        if (focus != 0)
            mView->setFocus(focus, selectAll);
    };
    try
    {
        try
        {
            throw;
        }
        catch (const InvalidEmailAddress&)
        {
            show(IDS_WRONG_EMAIL_OR_PASSWORD, IDS_TRY_AGAIN_CAPS_LOCK, View::EmailEdit, true);
        }
        catch (const url::NetworkError& e)
        {
            QCL_LOG_ERROR(e.message());
            show(IDS_SERVER_NOT_FOUND, IDS_CHECK_SERVER, View::ServerComboBox);
        }
        catch (const url::HttpAuthenticationError& e)
        {
            QCL_LOG_ERROR(e.message());
            show(IDS_WRONG_EMAIL_OR_PASSWORD, IDS_TRY_AGAIN_CAPS_LOCK, View::PasswordEdit, true);
        }
        catch (const url::NotFoundError& e)
        {
            QCL_LOG_ERROR(e.message());
            show(IDS_NOT_A_WAYFOLD_SERVER, IDS_CHECK_SERVER, View::ServerComboBox);
        }
        catch (const url::NotAcceptableError& e)
        {
            QCL_LOG_ERROR(e.message());
            // For an outdated client, the server's downloads page opens when it has one, and focus
            // then goes to the server list.
            show(IDS_OLD_VERSION, IDS_PLEASE_UPGRADE, 0);
            if (server != nullptr && !server->downloadsUrl.empty())
                LaunchWebBrowser(server->downloadsUrl);
            mView->setFocus(View::ServerComboBox);
        }
        catch (const url::HttpError& e)
        {
            QCL_LOG_ERROR(e.message());
            show(IDS_SERVER_NOT_FOUND, IDS_CHECK_SERVER, View::ServerComboBox);
        }
        catch (const url::Error& e)
        {
            QCL_LOG_ERROR(e.message());
            // A certificate that failed verification, or an unreadable CA file, reads as an
            // untrusted connection; every other error here reads as server not found.
            show(isUntrustedConnection(e.code) ? IDS_UNTRUSTED_CONNECTION : IDS_SERVER_NOT_FOUND,
                 IDS_CHECK_SERVER, View::ServerComboBox);
        }
        catch (const qcl::basic_runtime_error<wchar_t>& e)
        {
            QCL_LOG_ERROR(e.message());
            show(IDS_SERVER_NOT_FOUND, IDS_CHECK_SERVER, 0);
        }
        catch (const std::exception& e)
        {
            // A malformed answer, or anything else unforeseen: the dialog stays usable.
            QCL_LOG_ERROR(L"Login check failed: " << qcl::string::escaped(std::string(e.what())));
            show(IDS_SERVER_NOT_FOUND, IDS_CHECK_SERVER, 0);
        }
    }
    catch (const std::exception& e)
    {
        // The outer handler keeps a failure while showing the message, such as a string that
        // cannot be loaded or formatted, from leaving this method.
        QCL_LOG_ERROR(L"Cannot report the failed login check: "
                      << qcl::string::escaped(std::string(e.what())));
    }
}

// Runs once the server accepted the credentials. Nothing is written to mConfiguration until every
// check below has passed, so a rejected location leaves the configuration as it was and the dialog
// open.
void ConfigurationDlg::OnPingSucceeded(const qcl::uint128& userId)
{
    std::wstring location = mConfiguration.wayfoldFolderLocation;
    if (mMode != Mode::Password)
    {
        // The typed location as normalised by folderLocationFromEdit; nullopt when it is not an
        // absolute path.
        const std::optional<std::wstring> typed = folderLocationFromEdit();
        if (!typed)
        {
            showError(
                qcl::format(loadString(IDS_INVALID_LOCATION), folderName, text(View::FolderLocationEdit)),
                std::wstring());
            mView->setFocus(View::FolderLocationEdit, true);
            return;
        }
        location = *typed;
        if (!CheckIfFolderIsOkOrInformUser(location))
        {
            mView->setFocus(View::FolderLocationEdit, true);
            return;
        }
        // The folder is made only after the location passed the checks; a FolderOpenToOthers
        // thrown while making it is refused like one found by the check.
        const std::wstring folder = Paths::wayfoldFolder(location);
        try
        {
            createWayfoldFolder(folder); // there, open to us, and to nobody else
        }
        catch (const FolderOpenToOthers& e)
        {
            refuseFolder(e);
            mView->setFocus(View::FolderLocationEdit, true);
            return;
        }
        catch (const qcl::SystemError& e)
        {
            QCL_LOG_ERROR(e.message());
            showError(qcl::format(loadString(IDS_INVALID_LOCATION), folderName, location), std::wstring());
            mView->setFocus(View::FolderLocationEdit, true);
            return;
        }
    }
    const ServerList::Server* server = selectedServer();
    // This throw leaves through OnPingEnded's catch and ends in OnPingFailed.
    if (server == nullptr)
        throw qcl::basic_runtime_error<wchar_t>(L"No server is selected");
    mConfiguration.wayfoldFolderLocation = location;
    mConfiguration.server = server->key;
    mConfiguration.userName = text(View::EmailEdit);
    mConfiguration.password = text(View::PasswordEdit);
    mConfiguration.userId = userId;
    mView->end(ui::IDOK);
}

// Returns true when the location may be used: it is on a suitable volume, its folder is not open
// to others, and the folder is the one already synchronised with this account, is empty, or is not
// made yet. Otherwise it shows why and returns false.
bool ConfigurationDlg::CheckIfFolderIsOkOrInformUser(const std::wstring& location)
{
    if (!isSuitableVolume(location))
    {
        showError(qcl::format(loadString(IDS_NOT_A_FIXED_DRIVE), folderName), std::wstring());
        return false;
    }
    const std::wstring folder = Paths::wayfoldFolder(location);
    try
    {
        // Only FolderOpenToOthers refuses the location here; any other system error is left to the
        // emptiness check below.
        openUsersOwnFolder(folder);
    }
    catch (const FolderOpenToOthers& e)
    {
        refuseFolder(e);
        return false;
    }
    catch (const qcl::SystemError&)
    {
        // Not there yet, or not a folder: told below, or when it is made.
    }
    // Signing in again to the same account keeps the folder that is already synchronised with it.
    if (isConfiguredFolderOfSameAccount(location))
        return true;
    try
    {
        const DWORD wanted = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE |
                             FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED;
        // A disk's lost+found and trash at its top are no content: they are never Shares.
        if (!qcl::file::isDirectoryEmpty(folder, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, wanted,
                                         [](const std::wstring& name) { return compat::isLeftOutAtTop(name); }))
        {
            showError(qcl::format(loadString(IDS_FOLDER_HAS_CONTENT), folderName), std::wstring());
            // The folder is opened in the shell so the user sees its content; failing to open it
            // is only logged.
            if (!mUi.shell().openFolder(folder))
                QCL_LOG_WARN(L"Cannot open folder " << qcl::string::escaped(folder, L'\''));
            return false;
        }
    }
    catch (const qcl::SystemError& e)
    {
        // A missing path means the folder is still to be made, which is accepted; any other error
        // shows the location as invalid.
        if (e.code() == std::error_code(static_cast<int>(ERROR_PATH_NOT_FOUND), qcl::windowsCategory()))
            return true; // not made yet
        QCL_LOG_ERROR(e.message());
        showError(qcl::format(loadString(IDS_INVALID_LOCATION), folderName, location), std::wstring());
        return false;
    }
    return true;
}

void ConfigurationDlg::refuseFolder(const FolderOpenToOthers& refusal)
{
    // Logs the refusal, then shows its cause with its remedy as the long message.
    QCL_LOG_ERROR(refusal.message());
    showError(refusal.cause(), refusal.remedy(false));
}

bool ConfigurationDlg::isConfiguredFolderOfSameAccount(const std::wstring& location)
{
    // Compares the selected server's key, the typed e-mail and the location with the stored
    // configuration; false when no server is selected.
    const ServerList::Server* server = selectedServer();
    return server != nullptr &&
           isSameAccountAndFolder(mConfiguration, server->key, text(View::EmailEdit), location);
}

void ConfigurationDlg::OnChangeFolder()
{
    // Browsing starts at the typed location, or with an empty start when that is not a valid path.
    // It keeps asking until the user cancels or picks a location that passes the folder check;
    // each rejected pick, already explained to the user, becomes the next start.
    std::wstring start = folderLocationFromEdit().value_or(std::wstring());
    while (true)
    {
        const std::optional<std::wstring> chosen = mUi.shell().browseForFolder(
            mView->window(), loadString(IDS_SELECT_FOLDER_LOCATION), start, &isSuitableVolume);
        // A cancel or an empty choice leaves the edit as it was.
        if (!chosen || chosen->empty())
            return;
        if (CheckIfFolderIsOkOrInformUser(*chosen))
        {
            setText(View::FolderLocationEdit, *chosen);
            return;
        }
        start = *chosen;
    }
}

void ConfigurationDlg::OnCancel()
{
    // The check is stopped before the dialog ends, so no result arrives for a dialog that is gone.
    abortLoginCheck();
    mView->end(ui::IDCANCEL);
}

void ConfigurationDlg::OnLinkClicked(int id)
{
    // With no server selected no page opens; any link other than SignUpLink opens the
    // forgotten-password page.
    const ServerList::Server* server = selectedServer();
    if (server == nullptr)
        return;
    LaunchWebBrowser(id == View::SignUpLink ? server->signUpUrl : server->forgottenPasswordUrl);
}

void ConfigurationDlg::EnableControls(bool enable)
{
    // In Password mode these controls stay disabled, as OnInitDialog left them, whatever enable
    // says.
    if (mMode != Mode::Password)
        for (const int id : {View::ServerComboBox, View::EmailEdit, View::FolderLocationEdit,
                             View::ChangeFolderButton, View::SignUpLink})
            mView->setEnabled(id, enable);
    // Exit stays enabled: it is how the user gives up on a server that does not answer.
    for (const int id : {View::ForgottenPasswordLink, View::PasswordEdit, View::LoginButton})
        mView->setEnabled(id, enable);
    // On re-enabling, Login becomes the default button and takes focus, so Enter tries again;
    // OnPingFailed may then move focus to the control at fault.
    if (enable)
    {
        mView->setDefaultButton(View::LoginButton);
        mView->setFocus(View::LoginButton);
    }
}

void ConfigurationDlg::LaunchWebBrowser(const std::string& url)
{
    QCL_LOG_DEBUG(L"Launching Web Browser with URL " << qcl::string::escaped(url));
    // A URL the shell cannot open is reported in an error box.
    if (!mUi.shell().openUrl(url))
        showError(qcl::format(L"Cannot open URL '%1%'", url), std::wstring());
}

void ConfigurationDlg::abortLoginCheck()
{
    // Does nothing when no check runs. Otherwise it asks the API to close its socket so the
    // request ends early, waits for the worker, and empties mLoginCheck; the guard clears the
    // close flag again however this returns.
    if (!mLoginCheck.valid())
        return;
    const auto resetAbort = qcl::scope::makeGuard([this] { mApi.setMustCloseSocket(false); });
    mApi.setMustCloseSocket(true);
    mLoginCheck.wait();
    // Emptying the future rather than getting it drops the result or the exception; the
    // OnPingEnded the worker posted meanwhile then finds no check and returns.
    mLoginCheck = {};
}

// Trims the typed location and expands a leading "~" or "~/" with the default folder location. It
// then requires a leading "/" and drops trailing slashes while keeping a lone "/". So " ~/Docs/ "
// becomes defaultFolderLocation() + "/Docs", "/" stays "/", and "C:\x" or "~user" gives nullopt.
std::optional<std::wstring> ConfigurationDlg::folderLocationFromEdit()
{
    std::wstring location = trimmed(text(View::FolderLocationEdit));
    if (location == L"~" || location.starts_with(L"~/"))
    {
        try
        {
            location = Paths::defaultFolderLocation() + location.substr(1);
        }
        catch (const qcl::basic_runtime_error<wchar_t>& e)
        {
            QCL_LOG_ERROR(e.message());
            return std::nullopt;
        }
    }
    if (!location.starts_with(L"/"))
        return std::nullopt;
    while (location.size() > 1 && location.back() == L'/')
        location.pop_back();
    return location;
}

const ServerList::Server* ConfigurationDlg::selectedServer()
{
    // Maps the view's selection index into servers(); a negative index (nothing selected) or one
    // past the end gives null.
    const int index = mView->selectedServer();
    const ServerList::Servers& servers = mServers.servers();
    return index >= 0 && static_cast<std::size_t>(index) < servers.size() ? servers[index].get() : nullptr;
}

std::wstring ConfigurationDlg::text(int control)
{
    return qcl::getWindowText(mView->control(control));
}

void ConfigurationDlg::setText(int control, const std::wstring& text)
{
    qcl::setWindowText(mView->control(control), text);
}

void ConfigurationDlg::showError(const std::wstring& shortMessage, const std::wstring& longMessage)
{
    // Every error here is an error-icon box owned by the dialog's window.
    displayErrorMessage(mUi.messageBox(), mView->window(), shortMessage, longMessage, ui::MB_ICONERROR);
}
} // namespace dwl
