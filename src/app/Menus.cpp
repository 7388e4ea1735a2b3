// The menu bar of AppDelegate, the account menu and the actions they reach:
// folders, the browser tab commands, reload and zoom, the cloud's Case Board
// and Wallet pages, the mail app, About and help.
#include "app/AppDelegate.h"
#include "app/MailApp.h"
#include "app/Sidebar.h"
#include "app/SignIn.h"
#include "browser/BrowserPane.h"
#include "connectors/MailTools.h"
#include "core/EnvFile.h"
#include "core/Globals.h"
#include "core/Shell.h"
#include "erp/ErpClient.h"
#include "erp/ErpConnect.h"
#include "panels/Updater.h"
#include "platform/Desktop.h"
#include "platform/Dialogs.h"
#include "platform/WebView.h"
#include "ui/PanelKit.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

// Where the mail app is offered for download.
const QString MAIL_DOWNLOAD = QStringLiteral("https://hallix.in/mail");

// A key equivalent as the menus name it: a lower-case letter or a sign is
// pressed with Ctrl, an upper-case letter with Ctrl+Shift.
QKeySequence keyFor(const QString &key)
{
    // An empty key gives an empty QKeySequence, which binds no key at all.
    if (key.isEmpty())
        return {};
    // Only the first character picks the modifier. "o" gives Ctrl+O and "O" gives Ctrl+Shift+O,
    // while "]", "0" and "?" are not letters and get plain Ctrl, as in Ctrl+].
    const QChar c = key.at(0);
    if (c.isLetter() && c.isUpper())
        return QKeySequence(QStringLiteral("Ctrl+Shift+") + key);
    // toUpper leaves digits and signs as they are, so "+" becomes the text "Ctrl++", which
    // QKeySequence reads as Ctrl with the plus key.
    return QKeySequence(QStringLiteral("Ctrl+") + key.toUpper());
}

// A menu item whose key reads badly as Qt writes it ("Ctrl++"): the menu
// shows the given name for it instead; the keys stay as they are.
void named(QAction *action, const QString &keyName)
{
    // The text after the tab goes in the menu's key column. The action's shortcuts are not
    // touched, so the keys keep working.
    action->setText(action->text() + QLatin1Char('\t') + keyName);
}

// The window a window command acts on: the active one, else the main window.
QWidget *keyWindow(QWidget *main)
{
    // activeWindow is null while no window of this application has focus; the main window is used
    // then.
    QWidget *active = QApplication::activeWindow();
    return active ? active : main;
}

// An editing command for the focused view: a web page takes it as its own
// action; a text field as its slot of that name.
void editCommand(QWebEnginePage::WebAction action, const char *slot)
{
    QWidget *focus = QApplication::focusWidget();
    // Walks up from the focused widget through its parents to find a web view that encloses it. It
    // stops at the top of the focused window, so a view in some other window is never reached.
    for (QWidget *w = focus; w; w = w->parentWidget()) {
        if (auto *web = qobject_cast<QWebEngineView *>(w)) {
            web->page()->triggerAction(action);
            return;
        }
        if (w->isWindow())
            break;
    }
    // With no focused widget and no enclosing web view, there is nothing to edit.
    if (!focus)
        return;
    // indexOfMethod needs the full signature, so "undo" is looked up as "undo()". A focused widget
    // without that slot, such as a label, simply ignores the command.
    const QByteArray signature = QByteArray(slot) + "()";
    if (focus->metaObject()->indexOfMethod(signature.constData()) >= 0)
        QMetaObject::invokeMethod(focus, slot);
}

// The seat env file's e-mail, when the key is there at all.
std::optional<QString> seatEmail()
{
    // Returns none only when the key is missing. Callers choose their own filler: the account menu
    // shows "signed in" for an empty or missing address, and About shows "-" only when the key is
    // absent.
    return readEnvKey(SEAT_ENV, QStringLiteral("PAVI_SEAT_EMAIL"));
}

} // namespace

// --- the menu bar ------------------------------------------------------------------

void AppDelegate::buildMenu()
{
    // Without a main window there is nothing to attach the bar to. The bar is made once and reused
    // by every later rebuild.
    if (!window_)
        return;
    if (!menuBar_)
        menuBar_ = new QMenuBar(window_);
    // The old menus go once the action that may have asked for this is over.
    for (QAction *a : menuBar_->actions())
        if (QMenu *m = a->menu())
            m->deleteLater();
    // clear takes the actions off the bar. The menus themselves are deleted by the deleteLater
    // calls above, once control is back in the event loop.
    menuBar_->clear();

    // Every handler holds this guarded pointer, so an item triggered after the delegate is
    // destroyed does nothing.
    QPointer<AppDelegate> self(this);
    // Adds one item. A key, when given, works from any window of the application, not only from
    // the one that holds the bar. The action is the connection's context, so a rebuild that
    // removes the action also drops its handler.
    auto command = [](QMenu *menu, const QString &title, const QString &key, std::function<void()> fn) {
        QAction *a = menu->addAction(PanelKit::asWritten(title));
        if (!key.isEmpty()) {
            a->setShortcut(keyFor(key));
            a->setShortcutContext(Qt::ApplicationShortcut);
        }
        QObject::connect(a, &QAction::triggered, a, std::move(fn));
        return a;
    };
    // Wraps a member function of the delegate as a command, which calls it only while the guarded
    // pointer is still set.
    auto item = [self, command](QMenu *menu, const QString &title, const QString &key,
                                void (AppDelegate::*action)()) {
        return command(menu, title, key, [self, action] {
            if (self)
                (self.data()->*action)();
        });
    };

    QMenu *app = menuBar_->addMenu(QStringLiteral("Velto"));
    item(app, QStringLiteral("About Velto"), {}, &AppDelegate::about);
    app->addSeparator();
    // Lower case, so this is Ctrl+O. "Open Another Folder" below uses "O" and gets Ctrl+Shift+O.
    item(app, QStringLiteral("Open Clients Folder"), QStringLiteral("o"), &AppDelegate::openWorkspace);
    item(app, QStringLiteral("Change Clients Folder…"), {}, &AppDelegate::changeWorkspace);
    item(app, QStringLiteral("New Session"), QStringLiteral("n"), &AppDelegate::newSessionMenu);
    item(app, QStringLiteral("Open Another Folder…"), QStringLiteral("O"), &AppDelegate::openProject);
    item(app, QStringLiteral("Sync Clients from Hallix"), {}, &AppDelegate::manualSync);
    app->addSeparator();
    item(app, QStringLiteral("Usage & Plan…"), QStringLiteral("u"), &AppDelegate::showUsage);
    item(app, QStringLiteral("Upgrade Plan…"), {}, &AppDelegate::showPlans);
    item(app, QStringLiteral("Skills…"), QStringLiteral("k"), &AppDelegate::showGallery);
    item(app, QStringLiteral("Edit Skills & Agents…"), {}, &AppDelegate::showSkills);
    item(app, QStringLiteral("Portal Logins…"), QStringLiteral("l"), &AppDelegate::showPortals);
    item(app, QStringLiteral("Integrations (ERP, Tally, CLI)…"), QStringLiteral("i"), &AppDelegate::showIntegrations);
    item(app, QStringLiteral("Ledgora ERP…"), {}, &AppDelegate::showErp);
    item(app, QStringLiteral("Network Activity…"), {}, &AppDelegate::showActivity);
    app->addSeparator();
    item(app, QStringLiteral("Sign Out"), {}, &AppDelegate::signOut);
    app->addSeparator();
    item(app, QStringLiteral("Quit Velto"), QStringLiteral("q"), &AppDelegate::quit);

    QMenu *edit = menuBar_->addMenu(QStringLiteral("Edit"));
    // The editing items go through editCommand, so the same key edits a web page or a text field,
    // whichever holds focus. Redo's "Z" gives Ctrl+Shift+Z.
    command(edit, QStringLiteral("Undo"), QStringLiteral("z"), [] { editCommand(QWebEnginePage::Undo, "undo"); });
    command(edit, QStringLiteral("Redo"), QStringLiteral("Z"), [] { editCommand(QWebEnginePage::Redo, "redo"); });
    edit->addSeparator();
    command(edit, QStringLiteral("Cut"), QStringLiteral("x"), [] { editCommand(QWebEnginePage::Cut, "cut"); });
    command(edit, QStringLiteral("Copy"), QStringLiteral("c"), [] { editCommand(QWebEnginePage::Copy, "copy"); });
    command(edit, QStringLiteral("Paste"), QStringLiteral("v"), [] { editCommand(QWebEnginePage::Paste, "paste"); });
    command(edit, QStringLiteral("Select All"), QStringLiteral("a"),
            [] { editCommand(QWebEnginePage::SelectAll, "selectAll"); });

    QMenu *view = menuBar_->addMenu(QStringLiteral("View"));
    QMenu *appearance = view->addMenu(QStringLiteral("Appearance"));
    // The mark sits on the theme in force: the override while there is one.
    const QString inForce = Theme::override().value_or(Theme::mode());
    // Each pair links a title to the setter it calls. The three items are checkable with no group,
    // so their marks come only from inForce, set at each build.
    for (const auto &[title, action] :
         {std::pair{QStringLiteral("Light"), &AppDelegate::setAppearanceLight},
          std::pair{QStringLiteral("Dark"), &AppDelegate::setAppearanceDark},
          std::pair{QStringLiteral("Match System"), &AppDelegate::setAppearanceSystem}}) {
        QAction *a = item(appearance, title, {}, action);
        a->setCheckable(true);
        // Lower-cased, the titles read "light" and "dark", and "Match System" reads "system" once
        // "match " is removed. The one equal to inForce is marked.
        a->setChecked(title.toLower().remove(QStringLiteral("match ")) == inForce);
    }
    view->addSeparator();
    item(view, QStringLiteral("Toggle Sidebar"), QStringLiteral("b"), &AppDelegate::toggleSidebar);
    view->addSeparator();
    // Digits are not letters, so these two are Ctrl+1 and Ctrl+2.
    item(view, QStringLiteral("Chat"), QStringLiteral("1"), &AppDelegate::showChat);
    item(view, QStringLiteral("Browser"), QStringLiteral("2"), &AppDelegate::showBrowser);
    view->addSeparator();
    item(view, QStringLiteral("New Browser Tab"), QStringLiteral("t"), &AppDelegate::newBrowserTab);
    item(view, QStringLiteral("Close Browser Tab"), QStringLiteral("w"), &AppDelegate::closeBrowserTab);
    item(view, QStringLiteral("Next Browser Tab"), QStringLiteral("]"), &AppDelegate::nextBrowserTab);
    view->addSeparator();
    item(view, QStringLiteral("Reload"), QStringLiteral("r"), &AppDelegate::reload);
    item(view, QStringLiteral("Actual Size"), QStringLiteral("0"), &AppDelegate::zoomReset);
    // item first sets the single "+" key; the next line replaces it with two keys. The
    // application-wide context set by command stays in force.
    QAction *in = item(view, QStringLiteral("Zoom In"), QStringLiteral("+"), &AppDelegate::zoomIn);
    // "+" shares its key with "=" on most keyboards.
    in->setShortcuts({keyFor(QStringLiteral("+")), keyFor(QStringLiteral("="))});
    named(in, QStringLiteral("Ctrl+Plus"));
    // Qt would write this key as "Ctrl+-", so the menu shows "Ctrl+Minus" instead.
    named(item(view, QStringLiteral("Zoom Out"), QStringLiteral("-"), &AppDelegate::zoomOut), QStringLiteral("Ctrl+Minus"));
    view->addSeparator();
    // The window commands hold the main window through a QPointer. Once that window is gone,
    // keyWindow gets null and can only return the active window, or null, which the handlers skip.
    QPointer<QWidget> main(window_);
    QAction *full = command(view, QStringLiteral("Full Screen"), {}, [main] {
        // The XOR flips only the full-screen bit, so a maximised or other state flag stays as it
        // was.
        if (QWidget *w = keyWindow(main))
            w->setWindowState(w->windowState() ^ Qt::WindowFullScreen);
    });
    // F11 is set directly, since keyFor always adds Ctrl.
    full->setShortcut(QKeySequence(Qt::Key_F11));
    full->setShortcutContext(Qt::ApplicationShortcut);

    QMenu *windows = menuBar_->addMenu(QStringLiteral("Window"));
    command(windows, QStringLiteral("Minimize"), QStringLiteral("m"), [main] {
        if (QWidget *w = keyWindow(main))
            w->showMinimized();
    });

    QMenu *help = menuBar_->addMenu(QStringLiteral("Help"));
    // "?" is not a letter, so this is Ctrl+?.
    item(help, QStringLiteral("Velto help on Hallix"), QStringLiteral("?"), &AppDelegate::openHelp);
    item(help, QStringLiteral("Usage & Plan…"), {}, &AppDelegate::showUsage);
    // The window's views move under the bar once it has its height.
    menuBar_->show();
    layoutWindow();
}

QMenu *AppDelegate::accountMenu()
{
    // Makes a new menu on every call, parented to the main window. Its items have no keys.
    auto *menu = new QMenu(window_);
    const QString email = seatEmail().value_or(QString());
    // The first item only shows who is signed in, and it is disabled so it cannot be chosen. An
    // empty or missing address shows "signed in".
    menu->addAction(email.isEmpty() ? QStringLiteral("signed in") : PanelKit::asWritten(email))->setEnabled(false);
    menu->addSeparator();
    QPointer<AppDelegate> self(this);
    // Uses the same guard as the menu bar. Here the handlers are tied to this menu and call the
    // delegate only while it still exists.
    auto item = [menu, self](const QString &title, void (AppDelegate::*action)()) {
        QObject::connect(menu->addAction(PanelKit::asWritten(title)), &QAction::triggered, menu, [self, action] {
            if (self)
                (self.data()->*action)();
        });
    };
    item(QStringLiteral("Usage & Plan…"), &AppDelegate::showUsage);
    item(QStringLiteral("Upgrade Plan…"), &AppDelegate::showPlans);
    item(QStringLiteral("Skills & Agents…"), &AppDelegate::showSkills);
    item(QStringLiteral("Portal Logins…"), &AppDelegate::showPortals);
    item(QStringLiteral("Integrations…"), &AppDelegate::showIntegrations);
    item(QStringLiteral("Ledgora ERP…"), &AppDelegate::showErp);
    item(QStringLiteral("Open Clients Folder"), &AppDelegate::openWorkspace);
    item(QStringLiteral("Sync Clients from Hallix"), &AppDelegate::manualSync);
    menu->addSeparator();
    // The dashboard item opens the same page as Help.
    item(QStringLiteral("Hallix dashboard"), &AppDelegate::openHelp);
    item(QStringLiteral("Sign Out"), &AppDelegate::signOut);
    return menu;
}

// --- simple actions -------------------------------------------------------------------

void AppDelegate::about()
{
    // The version this build is, the one the update check compares.
    const QString version = Updater::current();
    // Shows "-" only when the seat file has no e-mail key at all.
    const QString email = seatEmail().value_or(QStringLiteral("-"));
    ::alert(QStringLiteral("Velto ") + version,
            QStringLiteral("A work agent for Chartered Accountants, by Hallix.\n\nSigned in as ") + email +
                QStringLiteral("\nClients folder: ") + (work_ ? *work_ : QStringLiteral("not chosen")),
            Dialogs::Style::Informational);
}

void AppDelegate::openWorkspace()
{
    // Does nothing until a clients folder has been chosen.
    if (work_)
        Desktop::openUrl(QUrl::fromLocalFile(*work_));
}

void AppDelegate::newSessionMenu()
{
    sessions_.startNewSession();
}

void AppDelegate::manualSync()
{
    syncClients();
}

void AppDelegate::signOut()
{
    QPointer<AppDelegate> self(this);
    // Quits only after SignIn::signOut calls back, and only if the delegate still exists by then.
    SignIn::signOut([self] {
        if (self)
            self->quit();
    });
}

void AppDelegate::openHelp()
{
    // StrictMode rejects a malformed address instead of repairing it. If the scheme or host is
    // missing, for example when API is empty, nothing opens.
    const QUrl url(API + QStringLiteral("/ca/cli"), QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty())
        Desktop::openUrl(url);
}

// --- the browser's tabs, reload and zoom ----------------------------------------------

void AppDelegate::newBrowserTab()
{
    showBrowser();
    // showBrowser runs first, so the new tab appears in the pane that is visible.
    browser_->newTab(QUrl(), true);
}

void AppDelegate::closeBrowserTab()
{
    // Acts only while the browser is showing, so the close key never closes a tab that is out of
    // sight behind the chat.
    if (showingBrowser_)
        browser_->closeTab(browser_->current());
}

void AppDelegate::nextBrowserTab()
{
    showBrowser();
    browser_->nextTab();
}

WebView *AppDelegate::frontWeb() const
{
    // Gives the chat view unless the browser is showing. The result may be null, so each caller
    // checks it.
    return showingBrowser_ ? browser_->web() : chat_;
}

void AppDelegate::reload()
{
    if (WebView *web = frontWeb())
        web->reload();
}

void AppDelegate::zoomIn()
{
    // Steps up by 0.1 to at most 2.0; from 1.95 the step lands on 2.0, not 2.05.
    if (WebView *web = frontWeb())
        web->setZoomFactor(std::min(web->zoomFactor() + 0.1, 2.0));
}

void AppDelegate::zoomOut()
{
    if (WebView *web = frontWeb()) {
        const qreal z = web->zoomFactor() - 0.1;
        // Steps down by 0.1 to no less than 0.6; from 0.65 the result 0.55 is raised to 0.6.
        web->setZoomFactor(z <= 0.6 ? 0.6 : z);
    }
}

void AppDelegate::zoomReset()
{
    if (WebView *web = frontWeb())
        web->setZoomFactor(1.0);
}

// --- folders ------------------------------------------------------------------------------

void AppDelegate::openFolder(const QString &folder)
{
    // cleanPath turns "a/b/" and "a/b" into one entry, so a folder is never listed twice.
    const QString path = QDir::cleanPath(folder);
    recentFolders_.removeAll(path);
    // Moves the folder to the front. With [x, y, z], opening y gives [y, x, z] and opening w gives
    // [w, x, y, z]. Nothing here limits the list's length.
    recentFolders_.prepend(path);
    sidebar_->setFolders(recentFolders_, path);
    // The status label shows only the folder's last name.
    statusLabel_->setText(QFileInfo(path).fileName());
    sessions_.openNewest(path);
}

void AppDelegate::openProject()
{
    Dialogs::FolderPanel panel;
    panel.prompt = QStringLiteral("Open in Velto");
    panel.message = QStringLiteral("Pick any folder — a client folder, a downloads folder, anything you want Velto to work in.");
    // The panel starts in the clients folder when one is chosen, otherwise in the home folder.
    panel.startDir = work_ ? *work_ : HOME;
    panel.canCreateFolders = true;
    const std::optional<QString> chosen = Dialogs::openFolder(panel);
    // A cancelled panel or an empty choice opens nothing.
    if (chosen && !chosen->isEmpty())
        openFolder(*chosen);
}

// --- the cloud's pages ----------------------------------------------------------------------

namespace {

// The Case Board and the Wallet: the cloud answers a short-lived address of
// the page, which opens in a browser tab.
void openCloudPage(QPointer<AppDelegate> self, const QString &name, const QString &path, int board)
{
    // Both the token and the address are checked before anything is shown. A missing or empty
    // token, or an address with no scheme or host, ends in the sign-in warning.
    const std::optional<QString> token = ErpConnect::seatToken();
    const QUrl url(ErpConnect::hallix() + path, QUrl::StrictMode);
    if (!token || token->isEmpty() || !url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        ::alert(name, QStringLiteral("Sign in to Hallix first."), Dialogs::Style::Warning);
        return;
    }
    // The splash stays up until the reply arrives and clears it.
    self->splashMessage(QStringLiteral("Opening ") + name + QStringLiteral("…"));
    // Asks for the page in the theme the app is currently painted in.
    QJsonObject body{{QStringLiteral("theme"), self->paintedDark() ? QStringLiteral("dark") : QStringLiteral("light")}};
    // A board below 1 means no particular board. openWallet passes 0, so its body holds only the
    // theme.
    if (board >= 1)
        body.insert(QStringLiteral("board_id"), board);
    ErpClient::request(url, token, QStringLiteral("POST"), std::nullopt, body, [self, name](const ErpClient::Answer &a) {
        // The delegate may be gone by the time the reply arrives.
        if (!self)
            return;
        // When the reply has no JSON, link is undefined and fails the isString test below.
        const QJsonValue link = a.json ? a.json->value(QStringLiteral("url")) : QJsonValue();
        const QUrl page(link.toString(), QUrl::StrictMode);
        self->splashMessage(QString());
        // Only a string that forms a valid, non-empty address opens a tab. Anything else falls
        // through to the warning, with the request's error or "no reply".
        if (link.isString() && page.isValid() && !page.isEmpty()) {
            self->showBrowser();
            self->browser()->newTab(page, true);
            return;
        }
        ::alert(name,
                QStringLiteral("Hallix did not open ") + name + QStringLiteral(": ") +
                    a.error.value_or(QStringLiteral("no reply")) + QStringLiteral(". Try again in a moment."),
                Dialogs::Style::Warning);
    });
}

} // namespace

void AppDelegate::openCaseBoard(int board)
{
    openCloudPage(this, QStringLiteral("Case Board"), QStringLiteral("/cli/case_link"), board);
}

void AppDelegate::openWallet()
{
    openCloudPage(this, QStringLiteral("Wallet"), QStringLiteral("/cli/wallet_link"), 0);
}

// --- the mail app ----------------------------------------------------------------------------

void AppDelegate::openMail()
{
    // The bridge is checked before the app opens, and the result picks which message follows a
    // successful open.
    const bool door = MailBridge::doorFor().has_value();
    const std::optional<MailApp::Found> app = MailApp::locate();
    if (!app) {
        ::alert(QStringLiteral("Mail"),
                QStringLiteral("Hallix Mail is not on this computer yet. It keeps the firm's mailbox, calendar and contacts "
                               "here rather than on a server, and Velto reads it only while you leave its Velto bridge "
                               "on. Download it from ") +
                    MAIL_DOWNLOAD + QStringLiteral(", install it, then open Mail again."),
                Dialogs::Style::Warning);
        return;
    }
    // An empty string means the app opened.
    const QString error = MailApp::open(*app);
    if (!error.isEmpty()) {
        ::alert(QStringLiteral("Mail"), QStringLiteral("Hallix Mail did not open: ") + error, Dialogs::Style::Warning);
        return;
    }
    splashMessage(door ? QStringLiteral("Hallix Mail is open — Velto can read this mailbox.")
                       : QStringLiteral("Hallix Mail is open. Turn on Settings → General → Velto bridge there, then "
                                        "restart Hallix Mail, to let Velto read the mailbox."));
}
