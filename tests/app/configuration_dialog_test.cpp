/*
 * Tests of the configuration dialog, driven through a fake user interface against a fake server
 * that each fixture starts on its own. Each test stores a script in the fake interface, which runs
 * it when `DoModal` is called: the script types into the fake view, fires its events, waits for
 * the server check (the ping) to end and then delivers `OnPingEnded` itself. The results are read
 * back from the return code of `DoModal`, the message boxes recorded, the view's focus and the
 * configuration fields. Folder checks that need an ordinary user run this same program again as
 * that user, with a list of expected outcomes.
 */
#include "app/ConfigurationDlg.h"

#include "api/ServerList.h"
#include "api/WayfoldApi.h"
#include "app/Paths.h"
#include "app/WayfoldFolder.h"
#include "compat/FileApi.h"
#include "json_spirit/Reader.h"
#include "qcl/String.h"

#include "FakeUserInterface.h"
#include "support/FakeWayfoldServer.h"
#include "support/OtherUser.h"
#include "support/ScratchFolder.h"
#include "support/TestCertificate.h"

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <sys/acl.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using dwl::ConfigurationDlg;
using View = dwl::ui::ConfigurationView;
using qcl::string::utf8ToUtf16;

// The folder checks need a disk file system; the temporary-files folder may be a memory one.
const bool scratchOnDisk = ::setenv("TMPDIR", std::filesystem::current_path().c_str(), 1) == 0;

// Expected for an unreachable server, and also for a 5xx, a 403 or a malformed answer to the users
// request, as the failure rows below show.
const std::wstring notFound =
    L"The server 'Test server' could not be found.\r\n\r\nCheck the server and try again.";
// Shown both for a wrong password and for an e-mail address refused before any request is made.
const std::wstring wrongAccount = L"The email or password you entered is incorrect.\r\n\r\nPlease try again "
                                  L"(make sure your caps lock is off).";

// `extra` is raw JSON text placed right after the Test server's BaseUrl member, inside its object,
// so it must start with a comma, for example `, "CheckCertificate": true`. Test is the default
// server and the one every login uses.
dwl::ServerList serverList(const std::string& baseUrl, const std::string& extra = "")
{
    return dwl::ServerList::loadFromValue(json_spirit::parseMemberList(
        R"(Servers: { "Other": { "DisplayName": "Other server", "BaseUrl": "http://other.example" },
                      "Test": { "DisplayName": "Test server", "BaseUrl": ")" +
        baseUrl + "\"" + extra + R"( } }
           DefaultServer: "Test")"));
}

// Each test gets a fresh fake server holding one user, a server list pointed at it, and a scratch
// folder as the default folder location.
class ConfigurationDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The setenv above runs during static initialisation, before any test, so the scratch
        // folders made from here on lie under the current directory.
        ASSERT_TRUE(scratchOnDisk);
        // The server must be started before its base URL is read into the server list.
        server.start();
        servers = serverList(server.baseUrl());
        server.addUser("ann@example.com", "secret");
        configuration.wayfoldFolderLocation = utf8ToUtf16(scratch.path());
    }
    // Lets go of any request that a Stall fault still holds, so that the server can shut down.
    void TearDown() override { server.releaseStalls(); }

    // Runs the dialog as a user who types the account (and the location, when given) and presses Login
    // once; checks of the view after the login are made by `afterLogin`.
    int login(const std::wstring& email, const std::wstring& password,
              std::optional<std::wstring> location = {},
              ConfigurationDlg::Mode mode = ConfigurationDlg::Mode::Configuration,
              std::function<void(test::FakeConfigurationView&)> afterLogin = {})
    {
        // The script captures the parameters by reference; this is sound because it only runs
        // inside `DoModal` below, while they are still alive.
        ui.configurationScript = [&](test::FakeConfigurationView& view, View::Events& events)
        {
            view.setText(View::EmailEdit, email);
            view.setText(View::PasswordEdit, password);
            if (location)
                view.setText(View::FolderLocationEdit, *location);
            events.OnLogin();
            // A disabled Login button means a check is running in the background: the script waits
            // for it and delivers its end, as the event loop would. When the button stays enabled,
            // the dialog refused the input before any request, as with an invalid e-mail address.
            if (!view.isEnabled(View::LoginButton))
            {
                ASSERT_TRUE(view.waitForPingEnded());
                events.OnPingEnded();
            }
            if (afterLogin)
                afterLogin(view);
        };
        // A new dialog is built for each call, so every login starts from the configuration as the
        // previous one left it.
        ConfigurationDlg dialog(configuration, api, servers, ui, mode);
        return dialog.DoModal();
    }

    // Only the texts of the boxes recorded since the last clear, so that tests can compare the
    // whole sequence at once.
    std::vector<std::wstring> messages() const
    {
        std::vector<std::wstring> texts;
        for (const auto& shown : ui.box.shown)
            texts.push_back(shown.text);
        return texts;
    }

    fake::FakeWayfoldServer server;
    dwl::ServerList servers;
    dwl::WayfoldApi api;
    dwl::Configuration configuration;
    test::FakeUserInterface ui;
    test::ScratchFolder scratch;
};

TEST_F(ConfigurationDialogTest, SuccessfulLoginStoresTheAccountAndMakesTheFolder)
{
    configuration.deviceId = qcl::uint128::fromHalves(1, 2);
    // The location is typed with two leading spaces and a trailing "/ ", and it is expected to be
    // stored without them.
    ASSERT_EQ(dwl::ui::IDOK,
              login(L"ann@example.com", L"secret", L"  " + utf8ToUtf16(scratch.path()) + L"/ "));

    EXPECT_EQ(utf8ToUtf16(scratch.path()), configuration.wayfoldFolderLocation);
    EXPECT_EQ(L"Test", configuration.server);
    EXPECT_EQ(L"ann@example.com", configuration.userName);
    EXPECT_EQ(L"secret", configuration.password);
    EXPECT_EQ(server.userId("ann@example.com"), configuration.userId.str());
    // The device id is set before the login only to show that a successful login leaves it alone.
    EXPECT_EQ(qcl::uint128::fromHalves(1, 2), configuration.deviceId); // untouched
    EXPECT_TRUE(ui.box.shown.empty());

    const std::wstring folder = dwl::Paths::wayfoldFolder(configuration.wayfoldFolderLocation);
    // The folder's attributes come through the compatibility file layer; the folder has to carry
    // the system flag, and its description file both the hidden and the system flags.
    EXPECT_TRUE(::GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_SYSTEM);
    const std::wstring description = folder + L"/.directory";
    EXPECT_EQ(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
              ::GetFileAttributesW(description.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    // The description file is read back as text, and two of its entries are checked.
    std::ifstream file(scratch / "Wayfold/.directory");
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_NE(std::string::npos, text.find("Comment=Your Quillmere Wayfold Shares\n"));
    EXPECT_NE(std::string::npos, text.find("Icon=wayfold\n")); // the installed icon's name
}

// `focus` is a view control id; `selectsAll` is whether moving the focus there also selects the
// text of the edit.
struct FailureRow
{
    const char* name;
    std::wstring email;
    std::wstring password;
    std::optional<fake::FaultRule> fault;
    std::wstring message;
    int focus;
    bool selectsAll;
};

TEST_F(ConfigurationDialogTest, EachFailedLoginShowsItsMessageAndMovesTheFocus)
{
    // Builds a fault that answers the users request with the given HTTP status.
    const auto onUsers = [](int status) { return fake::FaultRule::status_("GET", "/rest/users", status); };
    const std::wstring notWayfold =
        L"'Test server' is not an Quillmere Wayfold server\r\n\r\nCheck the server and "
        L"try again.";
    // 404 and 410 mean the server is not of the expected kind; 500, 403 and a malformed 200 answer
    // count as a server that could not be found.
    const FailureRow rows[] = {
        {"wrong password", L"ann@example.com", L"wrong", {}, wrongAccount, View::PasswordEdit, true},
        {"not found", L"ann@example.com", L"secret", onUsers(404), notWayfold, View::ServerComboBox, false},
        {"gone", L"ann@example.com", L"secret", onUsers(410), notWayfold, View::ServerComboBox, false},
        {"server error", L"ann@example.com", L"secret", onUsers(500), notFound, View::ServerComboBox, false},
        {"forbidden", L"ann@example.com", L"secret", onUsers(403), notFound, View::ServerComboBox, false},
        // A malformed answer is a fault of the server like a 5xx answer.
        {"malformed answer", L"ann@example.com", L"secret",
         fake::FaultRule::status_("GET", "/rest/users", 200, "{ not json"), notFound, View::ServerComboBox,
         false},
    };
    for (const FailureRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Each row starts with no boxes and no faults, so that a fault from the previous row
        // cannot leak into this one.
        ui.box.shown.clear();
        server.clearFaults();
        if (row.fault)
            server.addFault(*row.fault);
        // A copy of the configuration, to prove afterwards that a failed login stored nothing.
        const dwl::Configuration before = configuration;
        int focus = 0;
        bool selectsAll = false;
        bool usable = false;
        // A failed login leaves the dialog open, so once the script ends `DoModal` returns -1
        // rather than OK.
        EXPECT_EQ(-1, login(row.email, row.password, {}, ConfigurationDlg::Mode::Configuration,
                            [&](auto& view)
                            {
                                focus = view.focus;
                                selectsAll = view.focusSelectsAll;
                                // After the failure no control may stay disabled, and Login must
                                // be the default button again.
                                usable = view.disabled.empty() && view.defaultButton == View::LoginButton;
                            }));
        EXPECT_EQ(std::vector<std::wstring>{row.message}, messages());
        EXPECT_EQ(dwl::ui::MB_ICONERROR, ui.box.shown.at(0).flags);
        EXPECT_EQ(L"Quillmere Wayfold", ui.box.shown.at(0).caption);
        EXPECT_EQ(row.focus, focus);
        EXPECT_EQ(row.selectsAll, selectsAll);
        EXPECT_TRUE(usable);
        EXPECT_EQ(before, configuration);
    }
}

// "ann." before the @ fails the address check, so no request under /rest/ is ever made.
TEST_F(ConfigurationDialogTest, AnInvalidEmailAddressIsRefusedBeforeAnyRequest)
{
    int focus = 0;
    EXPECT_EQ(-1, login(L"ann.@example.com", L"secret", {}, ConfigurationDlg::Mode::Configuration,
                        [&](auto& view) { focus = view.focus; }));
    EXPECT_EQ(std::vector<std::wstring>{wrongAccount}, messages());
    EXPECT_EQ(View::EmailEdit, focus);
    EXPECT_TRUE(server.requests("/rest/").empty());
}

TEST_F(ConfigurationDialogTest, ARefusedVersionOpensTheDownloadsPageWhenThereIsOne)
{
    const std::wstring oldVersion =
        L"You have an old version of Quillmere Wayfold.\r\nThis version is no longer "
        L"compatible.\r\n\r\nPlease upgrade to a later version of Quillmere Wayfold.";
    // The first pass uses a server entry with no downloads address and expects nothing to be
    // opened; the second adds one and expects exactly that address to be opened.
    for (const std::string downloads : {"", "http://downloads.example/get"})
    {
        SCOPED_TRACE(downloads);
        // Adds a DownloadsUrl member to the Test server's entry only when the pass has one.
        servers = serverList(server.baseUrl(),
                             downloads.empty() ? "" : R"(, "DownloadsUrl": ")" + downloads + "\"");
        ui.box.shown.clear();
        ui.shellRecord.openedUrls.clear();
        // A 406 answer to the users request is taken as a refusal of the client's version.
        server.addFault(fake::FaultRule::status_("GET", "/rest/users", 406));
        int focus = 0;
        login(L"ann@example.com", L"secret", {}, ConfigurationDlg::Mode::Configuration,
              [&](auto& view) { focus = view.focus; });
        EXPECT_EQ(std::vector<std::wstring>{oldVersion}, messages());
        EXPECT_EQ(downloads.empty() ? std::vector<std::string>{} : std::vector<std::string>{downloads},
                  ui.shellRecord.openedUrls);
        EXPECT_EQ(View::ServerComboBox, focus);
    }
}

TEST_F(ConfigurationDialogTest, UnreachableAndUntrustedServersAreNamed)
{
    // Nothing listens on the port of a stopped server.
    fake::FakeWayfoldServer stopped;
    // The server is started only to get a port from it; once it is stopped, a connection to that
    // port is refused.
    stopped.start();
    const std::string closedUrl = stopped.baseUrl();
    stopped.stop();
    servers = serverList(closedUrl);
    login(L"ann@example.com", L"secret");
    EXPECT_EQ(std::vector<std::wstring>{notFound}, messages());

    // An HTTPS server with a test certificate; because the list asks for the certificate to be
    // checked, the connection is named untrusted.
    const fake::TestCertificate certificate;
    fake::FakeWayfoldServer secure({.dataFolder = {},
                                    .certificateFile = certificate.certificateFile(),
                                    .privateKeyFile = certificate.privateKeyFile(),
                                    .requestLogLimit = 0});
    secure.start();
    secure.addUser("ann@example.com", "secret");
    servers = serverList(secure.baseUrl(), R"(, "CheckCertificate": true)");
    ui.box.shown.clear();
    login(L"ann@example.com", L"secret");
    EXPECT_EQ(
        std::vector<std::wstring>{L"'Test server' is an untrusted connection\r\n\r\nCheck the server and try "
                                  L"again."},
        messages());
}

// Password mode: the account and the location are set beforehand, and only the password is typed
// in.
TEST_F(ConfigurationDialogTest, PasswordModeChangesOnlyThePassword)
{
    configuration.server = L"Test";
    configuration.userName = L"ann@example.com";
    configuration.password = L"old";
    // A location that is not a path shows that password mode neither checks nor stores the
    // location.
    configuration.wayfoldFolderLocation = L"not even a path";
    std::set<int> disabled;
    std::wstring prompt;
    int focus = 0;
    ui.configurationScript = [&](test::FakeConfigurationView& view, View::Events& events)
    {
        // The disabled set, the prompt and the focus are all captured before anything is typed, as
        // the dialog first shows them.
        disabled = view.disabled;
        prompt = view.text(View::Prompt);
        focus = view.focus;
        view.setText(View::PasswordEdit, L"secret");
        events.OnLogin();
        ASSERT_TRUE(view.waitForPingEnded());
        events.OnPingEnded();
        EXPECT_EQ(disabled, view.disabled) << "the account's controls stay disabled after the check";
    };
    ConfigurationDlg dialog(configuration, api, servers, ui, ConfigurationDlg::Mode::Password);
    ASSERT_EQ(dwl::ui::IDOK, dialog.DoModal());

    EXPECT_EQ((std::set<int>{View::ServerComboBox, View::EmailEdit, View::FolderLocationEdit,
                             View::ChangeFolderButton, View::SignUpLink}),
              disabled);
    EXPECT_EQ(L"Quillmere Wayfold could not verify your account details.\nPlease re-enter your password.",
              prompt);
    EXPECT_EQ(View::PasswordEdit, focus);
    EXPECT_EQ(L"secret", configuration.password);
    EXPECT_EQ(L"not even a path", configuration.wayfoldFolderLocation);
    EXPECT_TRUE(ui.box.shown.empty());
}

// Each row is a location that is refused with its message and the focus moved to the location
// edit; nothing of the account is stored.
TEST_F(ConfigurationDialogTest, UnsuitableLocationsAreRefusedAndNothingIsStored)
{
    const std::wstring base = utf8ToUtf16(scratch.path());
    scratch.makeDirectory("busy/Wayfold");
    scratch.writeFile("busy/Wayfold/notes.txt");
    scratch.makeDirectory("blocked");
    // A file named Wayfold takes the place where the folder would go, so this location is invalid.
    scratch.writeFile("blocked/Wayfold");
    const std::wstring invalid =
        L"is not a valid location.\r\n\r\nPlease choose a different location and try again.";
    const std::wstring notFixed =
        L"The Wayfold folder must be created on a fixed drive on your local computer.\r\n\r\n"
        L"Please choose a different location and try again.";
    struct Row
    {
        std::wstring location;
        std::wstring message; // the end of it
    };
    std::vector<Row> rows = {
        {L"relative/folder", L"'relative/folder' " + invalid},
        {L"", L"'' " + invalid},
        {base + L"/blocked", L"'" + base + L"/blocked' " + invalid},
        {base + L"/busy",
         L"The Wayfold folder in this location contains content.\r\n\r\nTo use this folder, remove "
         L"all of its content and try again.\r\n\r\nAlternatively, select another location for your "
         L"Wayfold folder."},
    };
    // Only added when the scratch folder can mount a memory file system here; without that the row
    // is skipped.
    if (scratch.mountTmpfs("memory"))
        rows.push_back({base + L"/memory", notFixed});
    scratch.makeDirectory("frozen");
    // A bind mount that is then remounted read-only gives the same "not a fixed drive" refusal; it
    // is skipped when the mount is refused.
    if (scratch.bindMount("frozen", "frozen-ro") && ::mount(nullptr, (scratch / "frozen-ro").c_str(), nullptr,
                                                            MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0)
        rows.push_back({base + L"/frozen-ro", notFixed});
    for (const Row& row : rows)
    {
        SCOPED_TRACE(qcl::string::utf16ToUtf8(row.location));
        ui.box.shown.clear();
        int focus = 0;
        EXPECT_EQ(-1, login(L"ann@example.com", L"secret", row.location,
                            ConfigurationDlg::Mode::Configuration, [&](auto& view) { focus = view.focus; }));
        EXPECT_EQ(std::vector<std::wstring>{row.message}, messages());
        EXPECT_EQ(View::FolderLocationEdit, focus);
        EXPECT_TRUE(configuration.userName.empty());
    }
    // Only the busy location opens its Wayfold folder for the user, and only once.
    EXPECT_EQ(std::vector<std::wstring>{base + L"/busy/Wayfold"}, ui.shellRecord.openedFolders);
}

TEST_F(ConfigurationDialogTest, AcceptableExistingFolders)
{
    // Only our own hidden description inside: empty enough. So is a disk's top with its lost+found and trash.
    scratch.makeDirectory("old/Wayfold");
    // An empty Wayfold folder, with only the description the dialog writes, is accepted.
    ASSERT_EQ(dwl::ui::IDOK, login(L"ann@example.com", L"secret", utf8ToUtf16(scratch / "old")));
    // lost+found and the two trash folders are not counted as content, so this disk top is
    // accepted as if empty.
    for (const char* neverAShare : {"disk/Wayfold/lost+found", "disk/Wayfold/.Trash", "disk/Wayfold/.Trash-1000"})
        scratch.makeDirectory(neverAShare);
    EXPECT_EQ(dwl::ui::IDOK, login(L"ann@example.com", L"secret", utf8ToUtf16(scratch / "disk")));
    EXPECT_EQ(messages(), std::vector<std::wstring>());
    // Logging in at "old" again makes the configuration name this account and location for the
    // next step.
    ASSERT_EQ(dwl::ui::IDOK, login(L"ann@example.com", L"secret", utf8ToUtf16(scratch / "old")));

    // The synchronised folder of the same account at the same place is kept, content and all, the user's own
    // folder description too.
    ::unlink((scratch / "old/Wayfold/.directory").c_str());
    // With the configuration naming the same account and place, the content is kept and the user's
    // own description is not written over.
    scratch.writeFile("old/Wayfold/.directory", "mine");
    scratch.writeFile("old/Wayfold/notes.txt");
    EXPECT_EQ(dwl::ui::IDOK, login(L"ann@example.com", L"secret", utf8ToUtf16(scratch / "old")));
    EXPECT_TRUE(ui.box.shown.empty());
    std::ifstream description(scratch / "old/Wayfold/.directory");
    EXPECT_EQ("mine", std::string((std::istreambuf_iterator<char>(description)), {}));

    // "~/" is the home folder.
    const std::string home = scratch.makeDirectory("home");
    ::setenv("HOME", home.c_str(), 1);
    // HOME is set just before this login, so "~/sub" expands to the sub folder of that home.
    EXPECT_EQ(dwl::ui::IDOK, login(L"ann@example.com", L"secret", L"~/sub"));
    EXPECT_EQ(utf8ToUtf16(home) + L"/sub", configuration.wayfoldFolderLocation);
}

TEST_F(ConfigurationDialogTest, TheFolderMadeIsPrivateAndOneAnotherUserCouldChangeIsRefused)
{
    // With a umask of 0 the modes come from the dialog alone; each level it makes must then be
    // 0700.
    const mode_t previous = ::umask(0);
    ASSERT_EQ(dwl::ui::IDOK, login(L"ann@example.com", L"secret", utf8ToUtf16(scratch / "new/sub")));
    ::umask(previous);
    for (const char* made : {"new", "new/sub", "new/sub/Wayfold"})
        EXPECT_EQ(std::filesystem::status(scratch / made).permissions(), std::filesystem::perms(0700))
            << made;

    const std::string open = scratch.makeDirectory("open/Wayfold");
    // 0777 lets others write, so the folder is refused with commands that remove write permission
    // and access-control entries.
    std::filesystem::permissions(open, std::filesystem::perms(0777));
    std::vector<std::string> refused = {"open"};
    std::vector<std::wstring> expected = {
        L"Cannot use folder '" + utf8ToUtf16(open) +
        L"': other users may write to it.\r\n\r\nTo remove their permission to write, also where an access "
        L"control list grants it, run these commands and try again, or choose a different location:\ncd '" +
        utf8ToUtf16(open) +
        L"'\nfind . ! -user \"$(id -u)\" -prune -o -exec chmod go-w {} +\nfind . ! -user \"$(id -u)\" -prune -o -exec "
        L"setfacl -b {} +"};
    const std::string foreign = scratch.makeDirectory("foreign/Wayfold"); // made by another user, empty
    // The ownership change needs root; without it only the "open" row is checked.
    if (::geteuid() == 0 && ::chown(foreign.c_str(), 65534, 65534) == 0)
    {
        refused.push_back("foreign");
        expected.push_back(
            L"Cannot use folder '" + utf8ToUtf16(foreign) +
            L"': it belongs to another user.\r\n\r\nPlease choose a different location and try "
            L"again.");
    }
    for (const std::string& location : refused)
    {
        int focus = 0;
        EXPECT_EQ(-1, login(L"ann@example.com", L"secret", utf8ToUtf16(scratch / location),
                            ConfigurationDlg::Mode::Configuration, [&](auto& view) { focus = view.focus; }));
        EXPECT_EQ(View::FolderLocationEdit, focus);
    }
    EXPECT_EQ(expected, messages());
    // The refused foreign folder is not written into, not even its description.
    EXPECT_FALSE(std::filesystem::exists(foreign + "/.directory")); // nothing written into it
    // The location stays the one of the first successful login, since both later logins failed.
    EXPECT_EQ(utf8ToUtf16(scratch / "new/sub"), configuration.wayfoldFolderLocation);

    const std::string shared = scratch.makeDirectory("shared/Wayfold");
    // Writable by the group, as a umask of 002 leaves it, and still accepted here.
    std::filesystem::permissions(shared, std::filesystem::perms(0775)); // as umask 002 makes it
    EXPECT_EQ(dwl::ui::IDOK, login(L"ann@example.com", L"secret", utf8ToUtf16(scratch / "shared")));
}

// Root may write anywhere, so the folder checks are made as an ordinary user: setpriv starts this program
// again (only CheckFoldersAsOrdinaryUser) as that user, in the group given, with a list of "location TAB
// refusal" lines (no refusal: the folder is used).
constexpr uid_t kOrdinaryUser = 65534;
// Owner of the foreign folder, a uid other than kOrdinaryUser.
constexpr uid_t kOtherUser = 12345;
constexpr gid_t kOtherGroup = 12345;
constexpr gid_t kGroupOfTheUserAlone = 54321; // no member, nobody's primary group
constexpr gid_t kSharedGroup = 0;             // root's

// Carries the path of the checks list to the child process; its presence is what makes
// CheckFoldersAsOrdinaryUser run rather than skip.
const char* const kChecksVariable = "WAYFOLD_ORDINARY_USER_FOLDER_CHECKS";

// Runs the checks listed in `checks` in a new process of this program as the ordinary user; its exit status.
int checkAsOrdinaryUser(const std::string& folder, gid_t group, const std::string& checks)
{
    // One list file per group, written before the child starts and placed in the folder it is
    // given.
    const std::string list = folder + "/checks-" + std::to_string(group);
    std::ofstream(list) << checks;
    // Its scratch folders are made in the folder it starts in.
    const pid_t child = test::startThisProgramAs(
        kOrdinaryUser, group, "*.CheckFoldersAsOrdinaryUser",
        {std::string(kChecksVariable) + "=" + list, "HOME=" + folder, "XDG_DATA_HOME=" + folder + "/data"},
        folder);
    int status = 0;
    // -1 when the child could not be started, the wait failed or the child did not exit normally;
    // otherwise its exit status, which is 0 when every check in the child passed.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Stages folders with modes, owners, groups and access-control lists, then has an ordinary user
// check them both when opening the folder at start and when signing in.
TEST(ConfigurationDialog, FoldersOtherUsersMayWriteToAreRefusedToAnOrdinaryUserAtSignInAndAtStart)
{
    if (!test::canActAsOtherUsers())
        GTEST_SKIP() << "needs root and setpriv to stage folders of other users and groups";
    test::ScratchFolder scratch;
    ::chmod(scratch.path().c_str(), 0755);
    // The scratch folder belongs to the ordinary user so that the child can make its own scratch
    // folders in it.
    ASSERT_EQ(::chown(scratch.path().c_str(), kOrdinaryUser, kGroupOfTheUserAlone), 0);
    // Makes the folder, gives it to the ordinary user in `group`, sets its mode, then, if given,
    // sets an access ACL from its text; that ACL's mask entry then sets the group bits the mode
    // shows.
    const auto stage = [&](const std::string& folder, mode_t mode, gid_t group, const char* acl = nullptr)
    {
        const std::string path = scratch.makeDirectory(folder);
        ASSERT_EQ(::chown(path.c_str(), kOrdinaryUser, group), 0);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        if (acl)
        {
            const acl_t entries = ::acl_from_text(acl);
            ASSERT_NE(entries, nullptr) << acl;
            ASSERT_EQ(::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, entries), 0) << acl;
            ::acl_free(entries);
        }
    };
    // Parent folders that only their owner may write to, so that only the Wayfold folders below
    // them decide each outcome.
    for (const char* location : {"user-acl", "group-acl", "masked-acl", "share", "foreign", "shared-group",
                                 "own-group", "disk", "root"})
        stage(location, 0755, kGroupOfTheUserAlone);
    // The mode of these shows 0770, as if the user's own group could write.
    stage("user-acl/Wayfold", 0700, kGroupOfTheUserAlone, "u::rwx,u:12345:rwx,g::---,m::rwx,o::---");
    stage("group-acl/Wayfold", 0700, kGroupOfTheUserAlone, "u::rwx,g::---,g:12345:rwx,m::rwx,o::---");
    // What chmod go-w leaves of such an entry: it may read, and no longer write.
    stage("masked-acl/Wayfold", 0700, kGroupOfTheUserAlone, "u::rwx,u:12345:rwx,g::---,m::r-x,o::---");
    stage("share/Wayfold", 0755, kGroupOfTheUserAlone); // after chmod go-w on what an older version made
    // A writable Share inside an otherwise fine folder: the refusal names the Share's path.
    stage("share/Wayfold/Plans", 0777, kGroupOfTheUserAlone);
    stage("foreign/Wayfold", 0700, kOtherGroup);
    // Given to the other user only after staging, since staging sets the ordinary user as owner.
    ASSERT_EQ(::chown((scratch / "foreign/Wayfold").c_str(), kOtherUser, kOtherGroup), 0);
    // Writable by group 0; this is checked in the second run, where the user belongs to that
    // group.
    stage("shared-group/Wayfold", 0770, kSharedGroup);
    stage("own-group/Wayfold", 0775, kGroupOfTheUserAlone); // as umask 002 makes it
    // The top of a disk of its own, with root's lost+found and sticky .Trash; a folder of root's that others may
    // write to.
    stage("disk/Wayfold", 0755, kGroupOfTheUserAlone);
    stage("disk/Wayfold/lost+found", 0700, 0);
    // Sticky and writable by all, like a disk's trash; once root owns it, the disk row expects no
    // refusal.
    stage("disk/Wayfold/.Trash", 01777, 0);
    stage("root/Wayfold", 0755, kGroupOfTheUserAlone);
    stage("root/Wayfold/Plans", 0775, kOtherGroup);
    // A group of -1 leaves the group unchanged, so only the owner becomes root.
    for (const char* rootsOwn : {"disk/Wayfold/lost+found", "disk/Wayfold/.Trash", "root/Wayfold/Plans"})
        ASSERT_EQ(::chown((scratch / rootsOwn).c_str(), 0, static_cast<gid_t>(-1)), 0);

    // One "location TAB refusal" line; with an empty `why` the refusal is empty and the folder is
    // expected to be used.
    const auto line = [&](const std::string& location, const std::string& refused, const std::string& why)
    {
        return scratch / location + "\t" +
               (why.empty() ? "" : "Cannot use folder '" + scratch / refused + "': " + why) + "\n";
    };
    const std::string othersMayWrite = "other users may write to it";
    // First run, in a group that has only this user: ACL entries, a writable Share and folders
    // owned by others are refused, while the masked ACL, the user's own group and the disk top are
    // accepted.
    EXPECT_EQ(checkAsOrdinaryUser(scratch.path(), kGroupOfTheUserAlone,
                                  line("user-acl", "user-acl/Wayfold", othersMayWrite) +
                                      line("group-acl", "group-acl/Wayfold", othersMayWrite) +
                                      line("share", "share/Wayfold/Plans", othersMayWrite) +
                                      line("foreign", "foreign/Wayfold", "it belongs to another user") +
                                      line("root", "root/Wayfold/Plans", "it belongs to another user") +
                                      line("masked-acl", "", "") + line("own-group", "", "") +
                                      line("disk", "", "")),
              0);
    // Second run, in the shared group, where a group-writable folder is refused because other
    // users belong to that group.
    EXPECT_EQ(checkAsOrdinaryUser(scratch.path(), kSharedGroup,
                                  line("shared-group", "shared-group/Wayfold",
                                       "your group may write to it, and other users belong to that group")),
              0);
}

// Runs only in the child started by the test above; in a normal run the variable is unset and the
// test skips.
TEST_F(ConfigurationDialogTest, CheckFoldersAsOrdinaryUser)
{
    const char* list = std::getenv(kChecksVariable);
    if (list == nullptr)
        GTEST_SKIP() << "run by FoldersOtherUsersMayWriteToAreRefusedToAnOrdinaryUserAtSignInAndAtStart";
    // The checks mean nothing as root, who may write anywhere.
    ASSERT_NE(::geteuid(), 0u);
    std::ifstream checks(list);
    std::string location, refusal;
    int checked = 0;
    // Each pass reads the location up to the tab and the refusal up to the end of the line; the
    // loop ends at the first incomplete line.
    for (; std::getline(checks, location, '\t') && std::getline(checks, refusal); ++checked)
    {
        SCOPED_TRACE(location);
        const std::wstring expected = utf8ToUtf16(refusal);
        // At start.
        try
        {
            // Opening the folder at start must throw exactly when a refusal is expected; if it
            // returns, an empty refusal is the only one that matches.
            dwl::openUsersOwnFolder(dwl::Paths::wayfoldFolder(utf8ToUtf16(location)));
            EXPECT_EQ(expected, L"");
        }
        catch (const dwl::FolderOpenToOthers& error)
        {
            EXPECT_EQ(expected, error.message());
        }
        // At sign-in again (a folder with content is the user's own folder).
        ui.box.shown.clear();
        // The configuration is set to this account and location, so that a folder with content
        // counts as the user's own at sign-in.
        std::tie(configuration.server, configuration.userName, configuration.wayfoldFolderLocation) =
            std::tuple(L"Test", L"ann@example.com", utf8ToUtf16(location));
        const int result = login(L"ann@example.com", L"secret", utf8ToUtf16(location));
        if (expected.empty())
        {
            EXPECT_EQ(dwl::ui::IDOK, result);
            EXPECT_TRUE(ui.box.shown.empty());
        }
        else
        {
            EXPECT_EQ(-1, result);
            ASSERT_EQ(1u, ui.box.shown.size());
            // The box starts with the refusal, then "." and two line breaks, which makes 5
            // characters: for a refusal of 40 characters, the first 45 are compared.
            EXPECT_EQ(expected + L".\r\n\r\n", ui.box.shown[0].text.substr(0, expected.size() + 5));
        }
    }
    // At least one line must have been read, so an empty or unreadable list fails the test.
    EXPECT_GT(checked, 0);
}

// The browser's answers are taken in order: the busy folder is refused with a box and the browser
// opens again; the fine folder ends the choice, so "/proc" is left unused.
TEST_F(ConfigurationDialogTest, TheFolderBrowserOffersOnlySuitableFoldersAndReopensOnRefusal)
{
    scratch.makeDirectory("busy/Wayfold");
    scratch.writeFile("busy/Wayfold/notes.txt");
    const std::wstring busy = utf8ToUtf16(scratch / "busy");
    const std::wstring fine = utf8ToUtf16(scratch.makeDirectory("fine"));
    ui.shellRecord.browserAnswers = {busy, fine, L"/proc"};
    std::wstring chosen;
    ui.configurationScript = [&](test::FakeConfigurationView& view, View::Events& events)
    {
        events.OnChangeFolder();
        chosen = view.text(View::FolderLocationEdit);
        events.OnCancel();
    };
    ConfigurationDlg dialog(configuration, api, servers, ui);
    EXPECT_EQ(dwl::ui::IDCANCEL, dialog.DoModal());
    EXPECT_EQ(fine, chosen);
    // One entry for each answer the browser gave in this dialog: the busy folder and the fine one.
    EXPECT_EQ((std::vector<bool>{true, true}), ui.shellRecord.browserAccepted);
    EXPECT_EQ(1u, ui.box.shown.size()); // the busy folder's

    ui.shellRecord.browserAccepted.clear();
    // The record is empty again before the second dialog, which is offered only "/proc".
    EXPECT_EQ(std::vector<bool>{}, ui.shellRecord.browserAccepted);
    ui.shellRecord.browserAnswers = {L"/proc"};
    ConfigurationDlg again(configuration, api, servers, ui);
    again.DoModal();
    // "/proc" is given a false entry, unlike the two folders above.
    EXPECT_EQ(std::vector<bool>{false}, ui.shellRecord.browserAccepted);
}

TEST_F(ConfigurationDialogTest, ExitDuringAStalledCheckAbortsItAndALateCompletionIsIgnored)
{
    // The users request is held by the server until it is released, so the check stays running.
    server.addFault(fake::FaultRule::of(fake::FaultKind::Stall, "GET", "/rest/users"));
    bool exitEnabledDuringCheck = false;
    bool accountDisabledDuringCheck = false;
    ui.configurationScript = [&](test::FakeConfigurationView& view, View::Events& events)
    {
        view.setText(View::EmailEdit, L"ann@example.com");
        view.setText(View::PasswordEdit, L"secret");
        events.OnLogin();
        // Waits until the server holds the request, so that the view is read while the check runs.
        ASSERT_TRUE(server.waitForStalled(1));
        exitEnabledDuringCheck = view.isEnabled(View::ExitButton);
        // During the check the account controls and Login are disabled, while Exit stays enabled.
        accountDisabledDuringCheck = !view.isEnabled(View::EmailEdit) && !view.isEnabled(View::LoginButton);
        events.OnCancel(); // returns once the check has ended
        ASSERT_TRUE(view.waitForPingEnded());
        events.OnPingEnded();
    };
    ConfigurationDlg dialog(configuration, api, servers, ui);
    EXPECT_EQ(dwl::ui::IDCANCEL, dialog.DoModal());
    EXPECT_TRUE(exitEnabledDuringCheck);
    EXPECT_TRUE(accountDisabledDuringCheck);
    // No box is shown and no account is stored: the result that comes in after the cancel is
    // ignored.
    EXPECT_TRUE(ui.box.shown.empty());
    EXPECT_TRUE(configuration.userName.empty());
}
} // namespace
