/*
 * Shows the program's tray icon, its context menu and its balloons with Qt. A balloon goes first
 * to DesktopNotifications; when that declines it, or later hands it to the fallback, the tray icon
 * shows it itself. Every outcome reaches mOnBalloonSettled through settle, keyed by the balloon's
 * ticket. A timer polls for a tray host and reports one that appears after being absent, so the
 * caller can add the icon again.
 */
#include "app/qt/QtNotificationArea.h"

#include "app/qt/QtMessageBox.h"
#include "app/qt/Text.h"
#include "qcl/Error.h"

#include <QFont>
#include <QPixmap>
#include <QTextDocument>

namespace dwl::qt
{
namespace
{
// Loaded by the constructor into mPictures at the same index, which show reaches by the value of
// ui::TrayPicture.
const char* const pictureFiles[] = {":/icons/wayfold-online.png", ":/icons/wayfold-offline.png",
                                    ":/icons/wayfold-syncing.png"};

// How often watchTrayHost checks whether a tray host is present.
constexpr int trayWatchMilliseconds = 2000;
// The tray's own balloon stays as long as Qt shows one by default; the notification service decides itself.
constexpr int trayBalloonMilliseconds = 10000;

// Any reason not listed here becomes Other.
win32::NotifyIcon::Activation activationOf(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason)
    {
    case QSystemTrayIcon::Trigger:
        return win32::NotifyIcon::Activation::Click;
    case QSystemTrayIcon::DoubleClick:
        return win32::NotifyIcon::Activation::DoubleClick;
    case QSystemTrayIcon::Context:
        return win32::NotifyIcon::Activation::Context;
    default:
        return win32::NotifyIcon::Activation::Other;
    }
}
} // namespace

// Text that Qt would take for rich text is converted so that it shows as written; any other text
// is returned as it is.
QString plainText(const std::wstring& text)
{
    const QString plain = toQString(withQtLineBreaks(text));
    return Qt::mightBeRichText(plain) ? Qt::convertFromPlainText(plain, Qt::WhiteSpaceNormal) : plain;
}

// Balloons the service did not take are shown on the tray, and they count as on screen only if the
// tray could show them.
QtNotificationArea::QtNotificationArea()
    : mNotifications([this](const DesktopNotifications::Balloon& balloon)
                     { settle(balloon.ticket, showTrayBalloon(balloon)); })
{
    mNotifications.setSettledHandler([this](std::uint64_t ticket, bool onScreen)
                                     { settle(ticket, onScreen); });
    for (int i = 0; i < 3; ++i)
    {
        const QPixmap picture(pictureFiles[i]);
        // A missing picture stops construction, so the three entries of mPictures are always set
        // afterwards.
        if (picture.isNull())
            throw qcl::basic_runtime_error<wchar_t>(L"Cannot load icon resource");
        mPictures[i] = QIcon(picture);
    }
    mIcon.setContextMenu(&mMenu);
    connect(&mIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason)
            {
                if (mOnActivated)
                    mOnActivated(activationOf(reason));
            });
    // Taken at the start, so a host present from the start is not reported as coming back.
    mTrayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    connect(&mTrayWatch, &QTimer::timeout, this, [this] { watchTrayHost(); });
    mTrayWatch.start(trayWatchMilliseconds);
}

void QtNotificationArea::watchTrayHost()
{
    const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    // Only a change from absent to present calls mOnTrayRestarted, once for each return.
    const bool cameBack = available && !mTrayAvailable;
    mTrayAvailable = available;
    if (cameBack && mOnTrayRestarted)
        mOnTrayRestarted();
}

void QtNotificationArea::show(ui::TrayPicture picture, const std::wstring& toolTip)
{
    mIcon.setIcon(mPictures[static_cast<int>(picture)]);
    mIcon.setToolTip(plainText(toolTip));
}

bool QtNotificationArea::add(ui::TrayPicture picture, const std::wstring& toolTip)
{
    // Refreshed here, so the watch compares later checks against the state seen by this add.
    mTrayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    if (!mTrayAvailable)
        return false;
    show(picture, toolTip);
    mIcon.hide(); // a tray host that restarted has forgotten the icon: dock it again
    mIcon.show();
    return true;
}

bool QtNotificationArea::modify(ui::TrayPicture picture, const std::wstring& toolTip)
{
    show(picture, toolTip);
    // A hidden icon gets the new picture and tip but stays hidden, and the result is false.
    return mIcon.isVisible();
}

bool QtNotificationArea::remove()
{
    // False when there was no docked icon to remove.
    const bool wasVisible = mIcon.isVisible();
    mIcon.hide();
    return wasVisible;
}

bool QtNotificationArea::showBalloon(const std::wstring& title, const std::wstring& text,
                                     ui::BalloonLevel level, std::uint64_t ticket)
{
    // Like the tray icon's one balloon, each notification takes the place of the one before.
    const DesktopNotifications::Balloon balloon{toQString(title), toQString(withQtLineBreaks(text)), level,
                                                ticket};
    if (mNotifications.show(balloon))
        return true;
    // Neither the service nor the tray took it: false, and no settle report follows.
    if (!showTrayBalloon(balloon))
        return false;
    // A tray balloon counts as on screen at once, with no answer to wait for.
    settle(ticket, true);
    return true;
}

void QtNotificationArea::settle(std::uint64_t ticket, bool onScreen)
{
    if (mOnBalloonSettled)
        mOnBalloonSettled(ticket, onScreen);
}

bool QtNotificationArea::showTrayBalloon(const DesktopNotifications::Balloon& balloon)
{
    // Needs a docked icon and a tray that can show messages.
    if (!mIcon.isVisible() || !QSystemTrayIcon::supportsMessages())
        return false;
    const auto icon = balloon.level == ui::BalloonLevel::Error     ? QSystemTrayIcon::Critical
                      : balloon.level == ui::BalloonLevel::Warning ? QSystemTrayIcon::Warning
                                                                   : QSystemTrayIcon::Information;
    // The tray shows its one balloon as plain text: what is written, and nothing else.
    mIcon.showMessage(balloon.title, balloon.body, icon, trayBalloonMilliseconds);
    return true;
}

void QtNotificationArea::setContextMenu(const ui::ContextMenu& menu)
{
    std::vector<unsigned> commands;
    for (const ui::MenuItem& item : menu.items)
        commands.push_back(item.command);
    // Separators count as command 0, so adding, removing or moving one also rebuilds the menu.
    if (commands != mCommands)
    {
        // Rebuilt only when the items change; texts and states are updated in place, even while it is open.
        mMenu.clear();
        for (const ui::MenuItem& item : menu.items)
        {
            if (item.command == 0)
            {
                mMenu.addSeparator();
                continue;
            }
            QAction* action = mMenu.addAction(QString());
            const unsigned command = item.command;
            connect(action, &QAction::triggered, this,
                    [this, command]
                    {
                        if (mOnCommand)
                            mOnCommand(command);
                    });
        }
        mCommands = std::move(commands);
    }
    const QList<QAction*> actions = mMenu.actions();
    // Items and actions pair by position, which holds because the actions were built from this
    // same list of commands.
    for (std::size_t i = 0; i < menu.items.size() && i < static_cast<std::size_t>(actions.size()); ++i)
    {
        const ui::MenuItem& item = menu.items[i];
        if (item.command == 0)
            continue;
        QAction* action = actions[static_cast<qsizetype>(i)];
        action->setText(toQString(item.text));
        action->setEnabled(item.enabled);
        const bool isDefault = menu.defaultCommand == item.command;
        // Every item's font is set, so an item that is no longer the default loses its bold.
        QFont font = action->font();
        font.setBold(isDefault);
        action->setFont(font);
        if (isDefault)
            mMenu.setDefaultAction(action);
    }
}
} // namespace dwl::qt
