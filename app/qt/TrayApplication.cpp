/*
 * Starts the tray program on Qt. It checks the display, builds the QApplication, notification
 * area, hand-over socket and desktop, then builds the main frame over them and runs the event
 * loop. Tray, hand-over, timer and most session events are posted to one RunnableQueue, so the
 * frame is driven from the event loop. The frame is created after everything it uses and reset
 * before any of it is destroyed.
 */
#include "app/qt/TrayApplication.h"

#include "app/DesktopName.h"
#include "app/MainFrame.h"
#include "app/Mediator.h"
#include "app/MediatorEngine.h"
#include "app/Paths.h"
#include "app/RunnableQueue.h"
#include "app/qt/HandOver.h"
#include "app/qt/QtNotificationArea.h"
#include "app/qt/QtTrayDesktop.h"
#include "app/qt/QtUserInterface.h"
#include "app/qt/SessionEvents.h"
#include "app/qt/StartFailureReport.h"
#include "app/qt/Text.h"

#include <QApplication>
#include <QTimer>

#include <optional>

namespace dwl::qt
{
int runTrayApplication(int argc, char** argv)
{
    if (const std::optional<std::wstring> problem = displayProblem(argc, argv))
    {
        reportStartFailure(*problem, nullptr);
        return 1;
    }
    std::optional<FatalQtMessageExit> unreachableDisplay(std::in_place, true);
    QApplication application(argc, argv);
    unreachableDisplay.reset();
    // Without this, closing the last window, such as a message box, would quit the tray program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName("Wayfold");
    QApplication::setDesktopFileName(desktopName);

    QtUserInterface ui;
    QString handOverSocket;
    try
    {
        handOverSocket = toQString(Paths::dataRoot() + L"/Handover");
    }
    catch (const qcl::basic_runtime_error<wchar_t>& error)
    {
        reportStartFailure(Paths::dataFolderFailure(error.message()), &ui.messageBox());
        return 1;
    }
    Mediator mediator;
    MediatorEngine engine(mediator);
    std::optional<CMainFrame> frame;

    // The wake-up queues runPending on the application's event loop instead of calling it, so
    // posted work runs from the loop.
    app::RunnableQueue queue(
        [&]
        {
            QMetaObject::invokeMethod(
                &application, [&] { queue.runPending(); }, Qt::QueuedConnection);
        });
    QtNotificationArea area;
    HandOver handOver(handOverSocket,
                      [&] { queue.post([&] { frame->OnCommand(ID_CONTEXTMENU_OPENWAYFOLDFOLDER); }); });
    QtTrayDesktop desktop(ui, handOver);
    // Timed actions also go through the queue: after the delay the action is posted, not run from
    // the timer.
    const win32::Scheduler schedule = [&](std::chrono::milliseconds delay, std::function<void()> action)
    { QTimer::singleShot(delay, &application, [&queue, action] { queue.post(action); }); };
    frame.emplace(engine, desktop, area, queue, win32::Sleeper(), schedule);

    area.setCommandHandler([&](unsigned command)
                           { queue.post([&, command] { frame->OnCommand(command); }); });
    area.setActivationHandler(
        [&](win32::NotifyIcon::Activation activation)
        { queue.post([&, activation] { frame->notifyIcon().onActivated(activation); }); });
    area.setTrayRestartHandler([&] { queue.post([&] { frame->notifyIcon().onTrayHostRestarted(); }); });
    area.setBalloonHandler(
        [&](std::uint64_t ticket, bool onScreen)
        { queue.post([&, ticket, onScreen] { frame->notifyIcon().onBalloonSettled(ticket, onScreen); }); });
    // The end-session query runs at once rather than through the queue, so the frame handles it
    // within the session's call; sleeping true maps to suspend, false to resume.
    SessionEvents session(
        [&] { frame->OnQueryEndSession(); }, [&] { queue.post([&] { frame->OnEndSession(true); }); },
        [&](bool sleeping)
        {
            queue.post([&, sleeping]
                       { frame->OnPowerBroadcast(sleeping ? PBT_APMSUSPEND : PBT_APMRESUMESUSPEND); });
        });

    // OnCreate is queued before the loop starts, so it runs as soon as exec begins processing
    // events.
    queue.post([&] { frame->OnCreate(); });
    const int exitCode = QApplication::exec();
    frame.reset(); // stops the engine before the Mediator and the views go
    return exitCode;
}
} // namespace dwl::qt
