#include "app/Entry.h"
#include "app/AppDelegate.h"
#include "app/Engine.h"
#include "app/OneCopy.h"
#include "app/Shutdown.h"
#include "core/Globals.h"
#include "panels/Updater.h"
#include "platform/Appearance.h"
#include "platform/Dialogs.h"
#include "ui/PanelKit.h"

#include <QApplication>
#include <QDateTime>
#include <QTimer>

void wireDelegate(AppDelegate &appDelegate)
{
    Engine::onTerminateSignal = [&appDelegate] { appDelegate.quit(); };
    Updater::Hooks::quit = [&appDelegate] { appDelegate.quit(); };
    OneCopy::onAnotherLaunch = [&appDelegate] { appDelegate.bringToFront(); };
}

void unwireDelegate()
{
    Engine::onTerminateSignal = nullptr;
    Updater::Hooks::quit = nullptr;
    OneCopy::onAnotherLaunch = nullptr;
}

int veltoMain(int argc, char **argv)
{
    AppDelegate::launchedAtMs = QDateTime::currentMSecsSinceEpoch();
    initGlobals();

    QApplication::setApplicationName(QStringLiteral("Velto"));
    QApplication::setOrganizationName(QStringLiteral("Hallix"));
    QApplication::setDesktopFileName(QStringLiteral("velto"));
    // Web views share one GL context with the windows.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    app = &application;
    // A second launch brings the running window forward and leaves.
    if (!OneCopy::claim(VELTO_HOME)) {
        qInfo("Velto is already running; its window was asked to come forward.");
        app = nullptr;
        return 0;
    }
    // The desktop's colour scheme is asked for now; its answer is in by the
    // time the window takes its theme.
    Appearance::askDesktop();
    // The message boxes (About, the update offer, every question and
    // confirm) wear the app's look in whichever theme is in force.
    Dialogs::Hooks::dress = &PanelKit::dressDialog;

    // Quitting is bounded from here on, whatever runs.
    Shutdown::install();
    AppDelegate appDelegate;
    delegate = &appDelegate;
    wireDelegate(appDelegate);
    Engine::installTermHandler();
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &appDelegate,
                     &AppDelegate::applicationWillTerminate);
    QTimer::singleShot(0, &appDelegate, &AppDelegate::applicationDidFinishLaunching);

    const int status = QApplication::exec();
    unwireDelegate();
    delegate = nullptr;
    app = nullptr;
    return status;
}
