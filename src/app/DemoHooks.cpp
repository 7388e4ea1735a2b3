// The hooks that let demo and test runs drive the app without a person.
#include "app/AppDelegate.h"
#include "app/Shutdown.h"
#include "app/Sidebar.h"
#include "browser/BrowserPane.h"
#include "browser/PortalLoginsWindow.h"
#include "core/JsonFields.h"
#include "panels/ActivityLogWindow.h"
#include "panels/ErpWindow.h"
#include "panels/IntegrationsWindow.h"
#include "panels/PlansWindow.h"
#include "panels/UsageWindow.h"
#include "platform/Dispatch.h"
#include "platform/WebView.h"
#include "skills/GalleryWindow.h"
#include "skills/SkillsWindow.h"
#include "toolserver/BrowserMCP.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QJsonArray>
#include <QMap>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QScreen>
#include <QWindow>
#include <cstdlib>
#include <limits>

// Wall-clock seconds since the Unix epoch, keeping the milliseconds as a fraction: 1500 ms after
// the epoch gives 1.5.
double AppDelegate::demoRingClock()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void AppDelegate::armExitFallback()
{
    // Off the main thread: a main loop that has ended (or is stuck on the
    // way out) could not run a timer. The guard ends the engine's group and
    // the process.
    Shutdown::begin(2);
}

namespace {

// The application's windows in the order they were made.
QList<QWidget *> appWindows()
{
    QList<QWidget *> out;
    const QWidgetList widgets = QApplication::topLevelWidgets();
    // Walks the window handles in the order the GUI layer lists them and, for each one, finds the
    // top-level widget that owns it. Handles with no owning widget are left out.
    for (QWindow *handle : QGuiApplication::topLevelWindows()) {
        for (QWidget *w : widgets) {
            if (w->windowHandle() == handle) {
                out << w;
                // A handle belongs to at most one widget, so the inner search stops at the first
                // match.
                break;
            }
        }
    }
    return out;
}

} // namespace

// The result keeps appWindows' order, so first() is the first shown non-tooltip window other than
// main in that order. Both panelJS and the snapshot fallback rely on this.
QList<QWidget *> AppDelegate::otherVisibleWindows(QWidget *main)
{
    QList<QWidget *> out;
    for (QWidget *w : appWindows())
        if (w != main && w->isVisible() && w->windowType() != Qt::ToolTip)
            out << w;
    return out;
}

// Runs one named scripted action, and an unknown name does nothing. Most actions whose arguments
// are missing or malformed return without effect, while caseboard falls back to board 0.
void AppDelegate::demoAction(const QString &name, const QJsonObject &args)
{
    if (name == QLatin1String("chat")) {
        showChat();
    } else if (name == QLatin1String("browser")) {
        showBrowser();
    } else if (name == QLatin1String("newSession")) {
        sessions_.startNewSession();
    } else if (name == QLatin1String("gallery")) {
        showGallery();
    } else if (name == QLatin1String("caseboard")) {
        const std::optional<qint64> board = JsonFields::integer(args, "board");
        // A missing board, or one outside 0..INT_MAX, opens board 0: {"board": 3} opens 3, and
        // {"board": -1} opens 0.
        openCaseBoard(board && *board >= 0 && *board <= std::numeric_limits<int>::max() ? int(*board) : 0);
    } else if (name == QLatin1String("wallet")) {
        openWallet();
    } else if (name == QLatin1String("plans")) {
        showPlans();
    } else if (name == QLatin1String("usage")) {
        showUsage();
    } else if (name == QLatin1String("skills")) {
        showSkills();
    } else if (name == QLatin1String("integrations")) {
        showIntegrations();
    } else if (name == QLatin1String("activity")) {
        showActivity();
    } else if (name == QLatin1String("erp")) {
        showErp();
    } else if (name == QLatin1String("portals")) {
        showPortals();
    } else if (name == QLatin1String("limits")) {
        showLimits(sidebar_);
    } else if (name == QLatin1String("job")) {
        if (const std::optional<QString> text = JsonFields::text(args, "text"))
            sessions_.startJob(*text);
    } else if (name == QLatin1String("gallerySearch")) {
        const std::optional<QString> text = JsonFields::text(args, "text");
        // Typing needs the gallery panel to exist already; this action never creates it.
        if (text && galleryPanel_)
            galleryPanel_->demoType(*text);
    } else if (name == QLatin1String("size")) {
        const QJsonArray wh = args.value(QStringLiteral("wh")).toArray();
        // Needs exactly two numbers [w, h] and a main window; anything else is ignored.
        if (wh.size() != 2 || !wh.at(0).isDouble() || !wh.at(1).isDouble() || !window_)
            return;
        // Uses the window's own screen, falling back to the primary one.
        QScreen *screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return;
        const QRect visible = screen->availableGeometry();
        const double w = wh.at(0).toDouble(), h = wh.at(1).toDouble();
        // Centres the size in the screen's available area. For a 1440x900 area at (0,25) and wh
        // [1200, 800], x = 0 + 240*0.5 = 120 and y = 25 + 100*0.5 = 75. A size larger than the
        // area gives a negative offset, so the window overhangs both edges equally.
        window_->setGeometry(qRound(visible.x() + (visible.width() - w) * 0.5),
                             qRound(visible.y() + (visible.height() - h) * 0.5), qRound(w), qRound(h));
        window_->update();
    } else if (name == QLatin1String("tab")) {
        const std::optional<QString> open = JsonFields::text(args, "open");
        // StrictMode makes malformed text invalid rather than silently corrected, so the check
        // below rejects it.
        const QUrl url(open.value_or(QString()), QUrl::StrictMode);
        if (!open || !url.isValid() || url.isEmpty())
            return;
        // The browser is shown before the tab is added to it.
        showBrowser();
        browser_->newTab(url, true);
    } else if (name == QLatin1String("closePanels")) {
        // Other windows are hidden, not closed.
        for (QWidget *w : otherVisibleWindows(window_))
            w->hide();
    } else if (name == QLatin1String("panelJS")) {
        const std::optional<QString> js = JsonFields::text(args, "js");
        const QList<QWidget *> others = otherVisibleWindows(window_);
        if (!js || others.isEmpty())
            return;
        // The script runs in the page world of the first web view inside the first other visible
        // window. Nothing runs if that window holds none.
        if (WebView *web = firstWeb(others.first()))
            web->evaluate(*js, WebView::World::Page);
    }
}

// Depth-first search: the widget itself, then each child subtree in child order. Non-widget
// children and child windows are skipped, so the search stays inside one window. A null view gives
// null.
WebView *AppDelegate::firstWeb(QWidget *view)
{
    if (!view)
        return nullptr;
    if (auto *web = qobject_cast<WebView *>(view))
        return web;
    for (QObject *child : view->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (!w || w->isWindow())
            continue;
        if (WebView *found = firstWeb(w))
            return found;
    }
    return nullptr;
}

// The colour a window paints behind itself: its palette's background role when it fills its own
// background, otherwise the theme background.
QColor AppDelegate::groundOf(QWidget *window)
{
    if (window && window->autoFillBackground())
        return window->palette().color(window->backgroundRole());
    return Theme::bg();
}

// --- the launch hooks -------------------------------------------------------------

void AppDelegate::scheduleSnapshotHooks()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString panel = env.value(QStringLiteral("VELTO_OPEN_PANEL"));
    // The delayed calls hold a QPointer, so they do nothing if the delegate is gone when they
    // fire.
    QPointer<AppDelegate> self(this);
    if (env.contains(QStringLiteral("VELTO_OPEN_PANEL")))
        Dispatch::after(1.2, [self, panel] {
            if (self)
                self->openPanelNamed(panel);
        });
    const QString prefix = env.value(QStringLiteral("VELTO_SNAPSHOT"));
    if (!prefix.isEmpty()) {
        // The cloud's pages open 5 s after the panel hook and then load.
        const bool page = panel == QLatin1String("caseboard") || panel == QLatin1String("wallet");
        // The panel hook fires at 1.2 s, and the cloud pages open 5 s later, at 6.2 s. Waiting
        // until 14 s leaves them about 7.8 s to load; other runs take their snapshots at 6 s.
        Dispatch::after(page ? 14 : 6, [self, prefix] {
            if (self)
                self->writeSnapshots(prefix);
        });
    }
}

void AppDelegate::openPanelNamed(const QString &name)
{
    QPointer<AppDelegate> self(this);
    // caseboard and wallet open after a further 5 s. Every other name goes through the table
    // below, and an unknown name does nothing.
    if (name == QLatin1String("caseboard") || name == QLatin1String("wallet")) {
        Dispatch::after(5, [self, name] {
            if (!self)
                return;
            if (name == QLatin1String("caseboard"))
                self->openCaseBoard(0);
            else
                self->openWallet();
        });
        return;
    }
    static const QMap<QString, void (AppDelegate::*)()> panels{
        {QStringLiteral("plans"), &AppDelegate::showPlans},
        {QStringLiteral("usage"), &AppDelegate::showUsage},
        {QStringLiteral("skills"), &AppDelegate::showSkills},
        {QStringLiteral("gallery"), &AppDelegate::showGallery},
        {QStringLiteral("activity"), &AppDelegate::showActivity},
        {QStringLiteral("portals"), &AppDelegate::showPortals},
        {QStringLiteral("integrations"), &AppDelegate::showIntegrations},
        // The snapshots name the ERP window among the panels, so it opens too.
        {QStringLiteral("erp"), &AppDelegate::showErp},
    };
    // value() gives a null member pointer for an unknown name, which the if skips.
    if (const auto show = panels.value(name))
        (this->*show)();
}

// --- the window snapshots -----------------------------------------------------------

namespace {

// prefix-name.png, replaced whole; nothing without an image, and a failed
// write is let go.
void savePicture(const QImage &image, const QString &prefix, const QString &name)
{
    if (image.isNull())
        return;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // encode leaves any older picture intact.
    QSaveFile file(prefix + QLatin1Char('-') + name + QStringLiteral(".png"));
    if (file.open(QIODevice::WriteOnly) && image.save(&file, "PNG"))
        file.commit();
}

// prefix-window.txt: one line naming the window the panel picture shows, so
// a check can compare it with the one it expects: "<class>: <title>", or
// "alert: <its message>" for a message box.
void saveWindowName(QWidget *window, const QString &prefix)
{
    QString name = QStringLiteral("none");
    if (auto *box = qobject_cast<QMessageBox *>(window))
        name = QStringLiteral("alert: ") + box->text();
    else if (window)
        name = QString::fromLatin1(window->metaObject()->className()) + QStringLiteral(": ") + window->windowTitle();
    // With prefix /tmp/run this writes /tmp/run-window.txt.
    QSaveFile file(prefix + QStringLiteral("-window.txt"));
    if (file.open(QIODevice::WriteOnly) && file.write(name.toUtf8() + '\n') >= 0)
        file.commit();
}

} // namespace

// Pictures the main window first. Then, from that callback, it pictures the panel named by
// VELTO_OPEN_PANEL, or else the first other visible window, and quits after the last picture. Each
// callback checks that the delegate still exists before touching it.
void AppDelegate::writeSnapshots(const QString &prefix)
{
    QPointer<AppDelegate> self(this);
    composite(window_, Theme::bg(), Theme::glass(), liveWeb(), [self, prefix](const QImage &image) {
        if (!self)
            return;
        savePicture(image, prefix, QStringLiteral("main"));
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString name = env.value(QStringLiteral("VELTO_OPEN_PANEL"));
        // With no panel hook, or for caseboard and wallet, only the main picture is written before
        // quitting.
        if (!env.contains(QStringLiteral("VELTO_OPEN_PANEL")) || name == QLatin1String("caseboard")
            || name == QLatin1String("wallet")) {
            self->quitFromHook();
            return;
        }
        // Built from the current panel pointers each time. A null entry falls through to the
        // fallback below, just like an unknown name does.
        const QMap<QString, QWidget *> panels{
            {QStringLiteral("plans"), self->plansPanel_},
            {QStringLiteral("usage"), self->usagePanel_},
            {QStringLiteral("skills"), self->skillsPanel_},
            {QStringLiteral("portals"), self->portalPanel_},
            {QStringLiteral("integrations"), self->integrationsPanel_},
            {QStringLiteral("gallery"), self->galleryPanel_},
            {QStringLiteral("erp"), self->erpPanel_},
            {QStringLiteral("activity"), self->activityPanel_},
            {QStringLiteral("login"), self->login_.data()},
        };
        QWidget *panel = panels.value(name);
        if (!panel) {
            const QList<QWidget *> others = otherVisibleWindows(self->window_);
            panel = others.isEmpty() ? nullptr : others.first();
        }
        // The name file is written even when no panel was found, holding "none", so a check can
        // tell that case apart.
        saveWindowName(panel, prefix);
        if (!panel) {
            self->quitFromHook();
            return;
        }
        // The panel is pictured over its own ground colour, with no glass colour and no web view.
        composite(panel, groundOf(panel), std::nullopt, nullptr, [self, prefix](const QImage &picture) {
            if (!self)
                return;
            savePicture(picture, prefix, QStringLiteral("panel"));
            self->quitFromHook();
        });
    });
}

// Hides every visible window-modal dialog before asking the app to quit. It then arms the exit
// fallback, so the process still ends if the main loop never returns.
void AppDelegate::quitFromHook()
{
    // A window-modal dialog (the sign-in window) is this desktop's sheet.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(w); dialog && dialog->isVisible() && dialog->windowModality() == Qt::WindowModal)
            dialog->hide();
    quit();
    armExitFallback();
}
