/*
 * Drives the Qt configuration, missing-folder and unlink dialogs as a user would, against a fake
 * Wayfold server, and checks their texts, enabled controls, default buttons, refusal messages and
 * return codes while saving screenshots. Each test registers a handler with test::whenModalShown
 * before calling DoModal, because DoModal blocks. The handler runs once the dialog is shown, acts
 * on it and closes it, so DoModal can return. Handlers registered from inside a handler reach the
 * message boxes a dialog opens. The fixture starts the server with one user, points the server
 * list at it and presets the folder location; teardown releases any requests the server holds
 * stalled.
 */
#include "api/ServerList.h"
#include "api/WayfoldApi.h"
#include "app/ConfigurationDlg.h"
#include "app/MissingWayfoldFolderDlg.h"
#include "app/UnlinkDialog.h"
#include "app/qt/QtUserInterface.h"
#include "json_spirit/Reader.h"

#include "QtTestSupport.h"
#include "support/FakeWayfoldServer.h"

#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

namespace
{
using dwl::ConfigurationDlg;
using View = dwl::ui::ConfigurationView;

class DialogViewsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::qtApplication();
        server.start();
        server.addUser("ann@example.com", "secret");
        useServer("Test server", server.baseUrl());
        configuration.wayfoldFolderLocation = L"/home/ann";
    }
    // A test that stalled the server ends with its held requests let go, so nothing stays blocked
    // on them when the fixture goes.
    void TearDown() override { server.releaseStalls(); }

    // The display name and URL are spliced into the JSON text as they are, so they must contain
    // nothing that breaks the quoting; the single entry "Test" is also the default server.
    void useServer(const std::string& displayName, const std::string& baseUrl)
    {
        servers = dwl::ServerList::loadFromValue(
            json_spirit::parseMemberList(R"(Servers: { "Test": { "DisplayName": ")" + displayName +
                                         R"(", "BaseUrl": ")" + baseUrl + R"(" } }  DefaultServer: "Test")"));
    }

    // The handler must be registered before the dialog is made, since DoModal does not return
    // until the handler has closed the dialog; the dialog's result code is passed back.
    int runConfigurationDialog(std::function<void(QWidget&)> user)
    {
        test::whenModalShown(std::move(user));
        ConfigurationDlg dialog(configuration, api, servers, ui);
        return dialog.DoModal();
    }

    // The user fills the dialog in (`fill`) and presses Login; the message box that refuses the login is
    // photographed as `screenshot` and closed, and so is the dialog. What the user copies of its whole text
    // (selected with the keyboard, or as far as the mouse selects) is kept in `refusalText`.
    void refuseLogin(const std::function<void(QWidget& dialog)>& fill, const std::string& screenshot)
    {
        // The outer handler registers the inner one before clicking Login, so that the inner one
        // is already waiting when the refusal box appears.
        const int result = runConfigurationDialog(
            [&](QWidget& dialog)
            {
                test::whenModalShown(
                    [&](QWidget& box)
                    {
                        // The refusal is expected to be a QMessageBox; if it is any other widget,
                        // the reference dynamic_cast throws std::bad_cast.
                        auto& message = dynamic_cast<QMessageBox&>(box);
                        EXPECT_TRUE(test::saveScreenshot(box, screenshot));
                        auto* label = message.findChild<QLabel*>("qt_msgbox_label");
                        // Ctrl+A then Ctrl+C copies the whole message the way a keyboard user
                        // would, and the copy is what the test compares.
                        QTest::keyClick(label, Qt::Key_A, Qt::ControlModifier);
                        QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
                        refusalText = QApplication::clipboard()->text();
                        // The mouse selects as many characters as the clipboard holds. The label
                        // reports line breaks as QChar::ParagraphSeparator, so they are turned
                        // into '\n' before both copies are compared.
                        label->setSelection(0, static_cast<int>(refusalText.size()));
                        EXPECT_EQ(refusalText,
                                  label->selectedText().replace(QChar::ParagraphSeparator, '\n'));
                        message.button(QMessageBox::Ok)->click();
                        // The dialog is closed only after the box, which makes DoModal return
                        // IDCANCEL whatever the refusal was.
                        test::control<QPushButton>(dialog, View::ExitButton)->click();
                    },
                    &dialog);
                fill(dialog);
                test::control<QPushButton>(dialog, View::LoginButton)->click();
            });
        EXPECT_EQ(dwl::ui::IDCANCEL, result);
    }

    fake::FakeWayfoldServer server;
    dwl::ServerList servers;
    dwl::WayfoldApi api;
    dwl::Configuration configuration;
    dwl::qt::QtUserInterface ui;
    QString refusalText;
};

TEST_F(DialogViewsTest, ConfigurationDialogShowsItsControlsWithLoginAsDefault)
{
    std::map<int, QString> texts;
    bool loginIsDefault = false;
    const int result = runConfigurationDialog(
        [&](QWidget& dialog)
        {
            EXPECT_TRUE(test::saveScreenshot(dialog, "configuration"));
            // Key 0 holds the window title, kept apart from the control ids used as the other
            // keys.
            texts[0] = dialog.windowTitle();
            for (const int id : {View::Prompt, View::SignUpLink, View::ForgottenPasswordLink})
                texts[id] = test::control<QLabel>(dialog, id)->text();
            for (const int id : {View::ChangeFolderButton, View::LoginButton, View::ExitButton})
                texts[id] = test::control<QPushButton>(dialog, id)->text();
            texts[View::FolderLocationEdit] =
                test::control<QLineEdit>(dialog, View::FolderLocationEdit)->text();
            texts[View::ServerComboBox] =
                test::control<QComboBox>(dialog, View::ServerComboBox)->currentText();
            loginIsDefault = test::control<QPushButton>(dialog, View::LoginButton)->isDefault();
            test::control<QPushButton>(dialog, View::ExitButton)->click();
        });
    EXPECT_EQ(dwl::ui::IDCANCEL, result);
    EXPECT_TRUE(loginIsDefault);
    // The links are expected as anchors to "#", and each '&' marks the mnemonic letter of its
    // button.
    const std::map<int, QString> expected = {
        {0, "Quillmere Wayfold"},
        {View::Prompt, "Please enter your Quillmere Wayfold account details to login."},
        {View::SignUpLink, "<a href=\"#\">Create an account</a>"},
        {View::ForgottenPasswordLink, "<a href=\"#\">Forgotten your password?</a>"},
        {View::ChangeFolderButton, "&Change..."},
        {View::LoginButton, "&Login"},
        {View::ExitButton, "E&xit"},
        {View::FolderLocationEdit, "/home/ann"},
        {View::ServerComboBox, "Test server"},
    };
    EXPECT_EQ(expected, texts);
}

TEST_F(DialogViewsTest, PasswordDialogLeavesOnlyThePasswordEditable)
{
    test::whenModalShown(
        [&](QWidget& dialog)
        {
            EXPECT_TRUE(test::saveScreenshot(dialog, "password"));
            EXPECT_FALSE(test::control(dialog, View::EmailEdit)->isEnabled());
            EXPECT_EQ(test::control(dialog, View::PasswordEdit), dialog.focusWidget());
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
    ConfigurationDlg dialog(configuration, api, servers, ui, ConfigurationDlg::Mode::Password);
    EXPECT_EQ(dwl::ui::IDCANCEL, dialog.DoModal());
}

TEST_F(DialogViewsTest, ExitDuringAStalledCheckClosesTheDialog)
{
    // The server holds the user lookup unanswered, so the dialog stays in its checking state while
    // the handler inspects it.
    server.addFault(fake::FaultRule::of(fake::FaultKind::Stall, "GET", "/rest/users"));
    std::map<int, bool> enabled;
    const int result = runConfigurationDialog(
        [&](QWidget& dialog)
        {
            test::control<QLineEdit>(dialog, View::EmailEdit)->setText("ann@example.com");
            test::control<QLineEdit>(dialog, View::PasswordEdit)->setText("secret");
            test::control<QPushButton>(dialog, View::LoginButton)->click();
            // Waits until exactly one request is held, so that the enabled states below are read
            // in the middle of the check.
            ASSERT_TRUE(server.waitForStalled(1));
            for (const int id : {View::EmailEdit, View::PasswordEdit, View::ServerComboBox, View::LoginButton,
                                 View::ExitButton})
                enabled[id] = test::control(dialog, id)->isEnabled();
            EXPECT_TRUE(test::saveScreenshot(dialog, "configuration-checking"));
            test::control<QPushButton>(dialog, View::ExitButton)->click();
        });
    EXPECT_EQ(dwl::ui::IDCANCEL, result);
    // While the check runs, only Exit is expected to stay enabled.
    EXPECT_EQ((std::map<int, bool>{{View::EmailEdit, false},
                                   {View::PasswordEdit, false},
                                   {View::ServerComboBox, false},
                                   {View::LoginButton, false},
                                   {View::ExitButton, true}}),
              enabled);
    // Leaving in the middle of a check is expected to store no user name.
    EXPECT_TRUE(configuration.userName.empty());
}

TEST_F(DialogViewsTest, AServerNameWithMarkupIsShownAsPlainText)
{
    // A server that is started and then stopped yields a URL nobody listens on, which is what the
    // "could not be found" refusal needs.
    fake::FakeWayfoldServer stopped;
    stopped.start();
    const std::string closedUrl = stopped.baseUrl();
    stopped.stop();
    useServer("<b>Bold</b> &amp; Co", closedUrl);
    refuseLogin([](QWidget& dialog)
                { test::control<QLineEdit>(dialog, View::EmailEdit)->setText("ann@example.com"); },
                "server-not-found");
    // The markup in the display name is expected to appear in the message exactly as written, not
    // rendered.
    EXPECT_EQ("The server '<b>Bold</b> &amp; Co' could not be found.\n\nCheck the server and try again.",
              refusalText);
}

TEST_F(DialogViewsTest, AWayfoldFolderThatOthersMayWriteToIsRefusedWithWhatToDo)
{
    // On the disk of the build folder: a memory file system is no place for the Wayfold folder.
    const std::filesystem::path location =
        std::filesystem::current_path() / ("open-to-others-" + std::to_string(::getpid()));
    std::filesystem::create_directories(location /
                                        "Wayfold/Plans"); // a Share folder made by an older version
    // Mode 0777 leaves the Plans folder writable by everyone, which is what makes the login be
    // refused.
    std::filesystem::permissions(location / "Wayfold/Plans", std::filesystem::perms(0777));
    refuseLogin(
        [&](QWidget& dialog)
        {
            test::control<QLineEdit>(dialog, View::EmailEdit)->setText("ann@example.com");
            test::control<QLineEdit>(dialog, View::PasswordEdit)->setText("secret");
            test::control<QLineEdit>(dialog, View::FolderLocationEdit)
                ->setText(QString::fromStdString(location));
        },
        "folder-open-to-others");
    // The folder is removed before the message is compared, so a failed expectation still leaves
    // nothing behind.
    std::filesystem::remove_all(location);
    const QString folder = QString::fromStdString(location / "Wayfold");
    // The message is expected to name the Plans folder and to give commands that start in the
    // Wayfold folder, one level above it.
    EXPECT_EQ(
        "Cannot use folder '" + folder +
            "/Plans': other users may write to it.\n\nTo remove their permission to write, also where an "
            "access control list grants it, run these commands and try again, or choose a different "
            "location:\ncd '" +
            folder +
            "'\nfind . ! -user \"$(id -u)\" -prune -o -exec chmod go-w {} +\nfind . ! -user \"$(id -u)\" -prune -o "
            "-exec setfacl -b {} +",
        refusalText);
}

TEST_F(DialogViewsTest, MissingFolderDialogReturnsTheButtonPressed)
{
    dwl::MissingWayfoldFolderDlg dialog(ui);
    dialog.setWayfoldFolder(L"/home/ann/<i>papers</i>/Wayfold");
    // Each pair holds the code DoModal should return and the user action that produces it; Return
    // is expected to act as Retry.
    const std::pair<int, std::function<void(QWidget&)>> presses[] = {
        {dwl::ui::IDRETRY, [](QWidget& d) { QTest::keyClick(&d, Qt::Key_Return); }},
        {dwl::ui::IDABORT, [](QWidget& d) { test::control<QPushButton>(d, dwl::ui::IDABORT)->click(); }},
        {dwl::ui::IDCANCEL, [](QWidget& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
    };
    QString message;
    for (const auto& [expected, press] : presses)
    {
        // The init-capture copies the std::function into the handler, since a structured binding
        // cannot be captured directly; a handler is registered again before each DoModal.
        test::whenModalShown(
            [&, press = press](QWidget& shown)
            {
                message = test::control<QPlainTextEdit>(shown, 1004)->toPlainText();
                EXPECT_TRUE(test::saveScreenshot(shown, "missing-folder"));
                press(shown);
            });
        EXPECT_EQ(expected, dialog.DoModal(nullptr));
    }
    // The folder name keeps its markup as written, and the message breaks the line before the
    // parent folder.
    EXPECT_TRUE(message.contains("original location in \n'/home/ann/<i>papers</i>/' and then click Retry."));
}

TEST_F(DialogViewsTest, UnlinkDialogReturnsTheButtonPressed)
{
    dwl::UnlinkDialog dialog(ui);
    const std::pair<int, std::function<void(QWidget&)>> presses[] = {
        {dwl::ui::IDOK, [](QWidget& d) { QTest::keyClick(&d, Qt::Key_Return); }},
        {dwl::ui::IDCANCEL, [](QWidget& d) { test::control<QPushButton>(d, dwl::ui::IDCANCEL)->click(); }},
        {dwl::ui::IDCANCEL, [](QWidget& d) { d.close(); }},
    };
    for (const auto& [expected, press] : presses)
    {
        test::whenModalShown(
            [&, press = press](QWidget& shown)
            {
                // isShown is expected to be true while the dialog is modal.
                EXPECT_TRUE(dialog.isShown());
                EXPECT_TRUE(test::saveScreenshot(shown, "unlink"));
                press(shown);
            });
        EXPECT_EQ(expected, dialog.DoModal(nullptr));
    }
}
} // namespace
