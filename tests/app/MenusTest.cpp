// The menu bar, the account menu and the sidebar's buttons: every item
// reaches its action; the cloud's Case Board and Wallet pages, the mail app,
// folders, reload and zoom, About, and the portal sign-in hand-off.
#include "AppTestKit.h"
#include "support/FakeHttpServer.h"

#include "app/AppDelegate.h"
#include "app/MailApp.h"
#include "app/Sidebar.h"
#include "browser/BrowserPane.h"
#include "browser/PortalLoginsWindow.h"
#include "panels/LimitsPopover.h"
#include "connectors/MailTools.h"
#include "core/Globals.h"
#include "panels/ActivityLogWindow.h"
#include "panels/ErpWindow.h"
#include "panels/IntegrationsWindow.h"
#include "panels/PlansWindow.h"
#include "panels/Updater.h"
#include "panels/UsageWindow.h"
#include "platform/Appearance.h"
#include "platform/Desktop.h"
#include "platform/WebView.h"
#include "skills/GalleryWindow.h"
#include "skills/SkillsWindow.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QWebEngineView>

using TestKit::FakeReply;
using TestKit::waitFor;

namespace {

// An item's title as the menu shows it, without the key name some items carry
// after a tab.
QString titleOf(const QAction *a)
{
    // Only the part before the first tab is kept, so "Zoom In\tCtrl+Plus" compares as "Zoom In". A
    // text without a tab comes back whole.
    return TestKit::shown(a->text()).section(QLatin1Char('\t'), 0, 0);
}

// The key an item's line shows: the name given after a tab, else its key as
// this desktop writes it.
QString keyShown(const QAction *a)
{
    // The text after the first tab wins when there is one, so "Zoom In\tCtrl+Plus" gives
    // "Ctrl+Plus". Otherwise the shortcut is written in the platform's native form, which is empty
    // for an item with no shortcut.
    const QString text = a->text();
    return text.contains(QLatin1Char('\t')) ? text.section(QLatin1Char('\t'), 1)
                                             : a->shortcut().toString(QKeySequence::NativeText);
}

// The action titled `title` in the menu bar's menu `menu` (or in any submenu of it).
QAction *findIn(QMenu *menu, const QString &title)
{
    // The search is depth first in menu order. Each item's own title is checked before its submenu
    // is entered, so the first match in that order is the one returned.
    for (QAction *a : menu->actions()) {
        if (titleOf(a) == title)
            return a;
        // Submenus are searched at any depth, so an item inside "Appearance" such as "Dark" is
        // still found through its top menu "View".
        if (a->menu())
            if (QAction *inner = findIn(a->menu(), title))
                return inner;
    }
    // A null result means no item in this menu or its submenus carries the title. menuItem passes
    // that null on unchanged.
    return nullptr;
}

// The bar's action text is compared as it stands, without going through TestKit::shown, so the
// names passed here must match it exactly.
QMenu *topMenu(QMenuBar *bar, const QString &title)
{
    for (QAction *a : bar->actions())
        if (a->text() == title)
            return a->menu();
    return nullptr;
}

// The list is one level deep: each separator is written as "-", and a submenu appears only under
// its own title. This is why "Appearance" is a single entry in the View list.
QStringList titles(QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : titleOf(a));
    return out;
}

// Builds a whole AppDelegate against two FakeHttpServers and a temp home, and points its global
// hooks at counters on the fixture. URL opens, quits and beeps are then recorded rather than
// carried out. SetUp saves each global it overwrites, and TearDown puts them back so later tests
// start from the same state.
class MenusTest : public TestKit::HomeTest {
protected:
    // Keeps the time scale at 1 for the whole test. A test can open a faster scope of its own, as
    // the launch test does to shorten the cloud pages' wait.
    AppTestKit::ScopedTimeScale scale{1.0};
    // Serves the cloud API whose address SetUp puts into VELTO_API; the help link is expected
    // under its base URL.
    std::unique_ptr<TestKit::FakeHttpServer> cloud;
    // Serves the session API; SetUp hands its port to the app through sessions().enginePort.
    std::unique_ptr<TestKit::FakeHttpServer> engine;
    // Held by pointer so that TearDown can destroy it before the hooks are restored and the
    // servers stop.
    std::unique_ptr<AppDelegate> app;
    // Records each alert and folder panel the app shows. Tests call alert(0) before any step that
    // should raise an alert.
    std::unique_ptr<TestKit::DialogAnswers> answers;
    // Counts calls to AppDelegate::terminate. Tests reset it to 0 before an action that is
    // expected to quit exactly once.
    int quits = 0;
    int beeps = 0;
    // Every URL given to Desktop::openUrl, in call order; the hook answers true each time.
    QList<QUrl> opened;
    // The Clients folder under the temp home, made in SetUp and set as the work folder.
    QString clients;

    void SetUp() override
    {
        // The base SetUp has to run first, because home is used straight after it.
        HomeTest::SetUp();
        cloud = std::make_unique<TestKit::FakeHttpServer>();
        engine = std::make_unique<TestKit::FakeHttpServer>();
        // An empty session list plus a POST that answers "ses_new" means any new session ends up
        // as ses_new. The gallery test posts its prompt to that id.
        engine->on("GET", QStringLiteral("/session"), FakeReply::text("[]"));
        engine->on("POST", QStringLiteral("/session"), FakeReply::json(QJsonObject{{"id", "ses_new"}}));
        // Points the app's cloud address at the cloud server. Links such as baseUrl + "/ca/cli"
        // are built from it.
        home->refill({{QStringLiteral("VELTO_API"), cloud->baseUrl()}});
        // A seat with token "tok" and an e-mail. The token comes back as "Bearer tok" on cloud
        // requests, and the e-mail heads the account menu.
        home->write(".velto/seat.env", "PAVI_SEAT_TOKEN=tok\nPAVI_SEAT_EMAIL=ca@firm.example\n");
        clients = home->file("Clients");
        QDir().mkpath(clients);
        // These are globals shared across tests, so their current values are kept for TearDown to
        // restore.
        savedMode_ = Theme::mode();
        savedOverride_ = Theme::override();
        savedDark_ = Appearance::Hooks::prefersDark;
        savedMotion_ = Appearance::Hooks::reduceMotion;
        // A light system preference with the mode set to "system" and no override makes "Match
        // System" the checked item. It is also why case_link is sent the theme "light".
        Appearance::Hooks::prefersDark = [] { return false; };
        Appearance::Hooks::reduceMotion = [] { return true; };
        Theme::setMode(QStringLiteral("system"));
        Theme::setOverride(std::nullopt);
        // The saved hook is restored in TearDown; in the meantime every opened URL is captured
        // instead of reaching the desktop.
        savedOpenUrl_ = Desktop::openUrl;
        Desktop::openUrl = [this](const QUrl &url) {
            opened << url;
            return true;
        };
        // The app's quit, beep and chat profile go through these hooks, so each test can see them
        // without the process ending.
        AppDelegate::terminate = [this] { ++quits; };
        AppDelegate::beep = [this] { ++beeps; };
        AppDelegate::chatProfile = [] { return TestKit::webProfile(); };
        answers = std::make_unique<TestKit::DialogAnswers>();
        // The window is built before the menu and the work folder is set last. Tests read the menu
        // bar from app->menuBar() after this order.
        app = std::make_unique<AppDelegate>();
        app->buildWindow();
        app->buildMenu();
        app->setWork(clients);
        // The lambda reads the engine's port at each call, so sessions always reach this test's
        // engine.
        app->sessions().enginePort = [this] { return int(engine->port()); };
    }
    void TearDown() override
    {
        // The app is destroyed first, while the lambdas that capture this still point at live
        // members and both servers are still running.
        app.reset();
        answers.reset();
        AppDelegate::terminate = nullptr;
        AppDelegate::beep = nullptr;
        AppDelegate::chatProfile = nullptr;
        Desktop::openUrl = savedOpenUrl_;
        // The mail hooks are not saved in SetUp; they are set back to their defaults because the
        // mail tests overwrite them.
        MailApp::locate = &MailApp::defaultLocate;
        MailApp::open = &MailApp::defaultOpen;
        MailBridge::doorFor = &MailBridge::readDoor;
        Theme::setMode(savedMode_);
        Theme::setOverride(savedOverride_);
        Appearance::Hooks::prefersDark = savedDark_;
        Appearance::Hooks::reduceMotion = savedMotion_;
        // The servers are stopped only after the app is gone, and the base TearDown runs last.
        engine.reset();
        cloud.reset();
        HomeTest::TearDown();
    }

    // Null when the top menu is missing or none of its items, at any depth, has the title.
    QAction *menuItem(const QString &menu, const QString &title) const
    {
        QMenu *m = topMenu(app->menuBar(), menu);
        return m ? findIn(m, title) : nullptr;
    }
    QString lastAlertTitle() const
    {
        // An empty string when no alert has been shown yet, so waitFor predicates can compare
        // before anything appears.
        return answers->shownAlerts.empty() ? QString() : answers->shownAlerts.back().title;
    }
    QString lastAlertText() const
    {
        return answers->shownAlerts.empty() ? QString() : answers->shownAlerts.back().text;
    }

private:
    // The theme, appearance and URL-opening values saved in SetUp, put back in TearDown.
    QString savedMode_;
    std::optional<QString> savedOverride_;
    std::function<bool()> savedDark_, savedMotion_;
    std::function<bool(const QUrl &)> savedOpenUrl_;
};

// Checks the menu bar's menus, the order of their items, each item's shortcut and the key text
// shown on its line.
TEST_F(MenusTest, TheMenuBarHoldsTheFiveMenusWithTheirKeys)
{
    QMenuBar *bar = app->menuBar();
    ASSERT_TRUE(bar);
    QStringList tops;
    for (QAction *a : bar->actions())
        tops << a->text();
    EXPECT_EQ(tops, (QStringList{"Velto", "Edit", "View", "Window", "Help"}));
    // The bar heads the window; the top bar and the content sit under it.
    EXPECT_GT(bar->height(), 10);
    // The bar sits at the window's top-left corner.
    EXPECT_EQ(bar->geometry().topLeft(), QPoint(0, 0));
    // The content box's top, in window coordinates, is 52 pixels below the bar's bottom edge.
    // Changing the top bar's height moves this.
    EXPECT_EQ(app->contentBox()->mapTo(app->window(), QPoint(0, 0)).y(), bar->height() + 52);
    EXPECT_EQ(titles(topMenu(bar, "Velto")),
              (QStringList{"About Velto", "-", "Open Clients Folder", "Change Clients Folder…", "New Session",
                           "Open Another Folder…", "Sync Clients from Hallix", "-", "Usage & Plan…", "Upgrade Plan…",
                           "Skills…", "Edit Skills & Agents…", "Portal Logins…", "Integrations (ERP, Tally, CLI)…",
                           "Ledgora ERP…", "Network Activity…", "-", "Sign Out", "-", "Quit Velto"}));
    EXPECT_EQ(titles(topMenu(bar, "Edit")), (QStringList{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"}));
    // "Appearance" is listed as one entry here; its Light, Dark and Match System items are reached
    // through findIn.
    EXPECT_EQ(titles(topMenu(bar, "View")),
              (QStringList{"Appearance", "-", "Toggle Sidebar", "-", "Chat", "Browser", "-", "New Browser Tab",
                           "Close Browser Tab", "Next Browser Tab", "-", "Reload", "Actual Size", "Zoom In", "Zoom Out",
                           "-", "Full Screen"}));
    EXPECT_EQ(titles(topMenu(bar, "Window")), (QStringList{"Minimize"}));
    EXPECT_EQ(titles(topMenu(bar, "Help")), (QStringList{"Velto help on Hallix", "Usage & Plan…"}));

    // A lower-case key is pressed with Ctrl, an upper-case one with Ctrl+Shift.
    const QList<QPair<QString, QString>> keys{
        {"Open Clients Folder", "Ctrl+O"}, {"Open Another Folder…", "Ctrl+Shift+O"}, {"New Session", "Ctrl+N"},
        {"Redo", "Ctrl+Shift+Z"},          {"Undo", "Ctrl+Z"},                       {"Next Browser Tab", "Ctrl+]"},
        {"Zoom In", "Ctrl++"},             {"Zoom Out", "Ctrl+-"},                   {"Actual Size", "Ctrl+0"},
        {"Velto help on Hallix", "Ctrl+?"}, {"Quit Velto", "Ctrl+Q"},                {"Change Clients Folder…", ""},
        {"Full Screen", "F11"},            {"Minimize", "Ctrl+M"},
    };
    // The menus are searched in bar order, and the first one holding the title wins. The expected
    // keys use QKeySequence's default portable form, so "Ctrl+..." is expected whatever the
    // platform, and an empty string means no shortcut.
    for (const auto &[title, key] : keys) {
        QAction *a = nullptr;
        for (const QString &menu : QStringList{"Velto", "Edit", "View", "Window", "Help"})
            if (!a)
                a = menuItem(menu, title);
        ASSERT_TRUE(a) << title.toStdString();
        EXPECT_EQ(a->shortcut().toString(), key) << title.toStdString();
    }
    // The line shows a key a person can read: "Ctrl++" is named.
    const QList<QPair<QString, QString>> shown{
        {"Zoom In", "Ctrl+Plus"}, {"Zoom Out", "Ctrl+Minus"}, {"Actual Size", "Ctrl+0"}, {"Full Screen", "F11"},
        {"Open Another Folder…", "Ctrl+Shift+O"},
    };
    // These go through keyShown, so what is checked is the text after the tab when there is one,
    // or else the native form of the key.
    for (const auto &[title, key] : shown) {
        QAction *a = menuItem("View", title);
        if (!a)
            a = menuItem("Velto", title);
        ASSERT_TRUE(a) << title.toStdString();
        EXPECT_EQ(keyShown(a), key) << title.toStdString();
    }
}

// Triggers every menu item once, in a fixed order, and waits up to 5 s for each one's visible
// effect.
TEST_F(MenusTest, EveryMenuItemReachesItsAction)
{
    // The launcher's sync leaves a mark.
    home->write(".velto/bin/velto", "#!/bin/sh\ntouch \"$VELTO_HOME/synced\"\n");
    // The launcher has to be executable for the sync to run it. The script touches "synced" under
    // VELTO_HOME, which the Sync case waits for.
    QFile::setPermissions(LAUNCHER, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString other = home->file("Other");
    QDir().mkpath(other);

    // before prepares answers or state ahead of the trigger; reached is polled by waitFor.
    struct Case {
        QString menu, title;
        std::function<void()> before;
        std::function<bool()> reached;
    };
    // The cases share one app, so order matters. Browser shows the browser. New Browser Tab makes
    // 2 tabs with tab 1 current, Next wraps to tab 0, and Close leaves 1. Zoom goes 1.0 → 1.1 →
    // 1.0 → 1.1, then Actual Size sets 1.0. Full Screen runs twice to turn it on and then off.
    // Sign Out comes last because it removes the seat file.
    const QList<Case> cases{
        {"Velto", "About Velto", [&] { answers->alert(0); },
         [&] { return lastAlertTitle() == QStringLiteral("Velto " VELTO_VERSION); }},
        {"Velto", "Open Clients Folder", nullptr,
         [&] { return opened.contains(QUrl::fromLocalFile(clients)); }},
        {"Velto", "Change Clients Folder…",
         [&] {
             // An alert answer is queued along with a cancelled folder panel. The work folder must
             // still be clients afterwards.
             answers->alert(0);
             answers->openFolder(std::nullopt);
         },
         [&] { return answers->shownFolderPanels.size() == 1 && app->work() == clients; }},
        {"Velto", "New Session", nullptr, [&] { return !engine->requestsTo("/session").isEmpty(); }},
        {"Velto", "Open Another Folder…", [&] { answers->openFolder(other); },
         [&] { return app->recentFolders().value(0) == other; }},
        {"Velto", "Sync Clients from Hallix", nullptr, [&] { return QFile::exists(VELTO_HOME + "/synced"); }},
        {"Velto", "Usage & Plan…", nullptr, [&] { return app->usagePanel() && app->usagePanel()->isVisible(); }},
        {"Velto", "Upgrade Plan…", nullptr, [&] { return app->plansPanel() && app->plansPanel()->isVisible(); }},
        {"Velto", "Skills…", nullptr, [&] { return app->galleryPanel() && app->galleryPanel()->isVisible(); }},
        {"Velto", "Edit Skills & Agents…", nullptr, [&] { return app->skillsPanel() && app->skillsPanel()->isVisible(); }},
        {"Velto", "Portal Logins…", nullptr, [&] { return app->portalPanel() && app->portalPanel()->isVisible(); }},
        {"Velto", "Integrations (ERP, Tally, CLI)…", nullptr,
         [&] { return app->integrationsPanel() && app->integrationsPanel()->isVisible(); }},
        {"Velto", "Ledgora ERP…", nullptr, [&] { return app->erpPanel() && app->erpPanel()->isVisible(); }},
        {"Velto", "Network Activity…", nullptr, [&] { return app->activityPanel() && app->activityPanel()->isVisible(); }},
        {"Velto", "Quit Velto", [&] { quits = 0; }, [&] { return quits == 1; }},
        {"View", "Toggle Sidebar", nullptr, [&] { return !app->sidebarOn(); }},
        {"View", "Browser", nullptr, [&] { return app->showingBrowser(); }},
        {"View", "Chat", nullptr, [&] { return !app->showingBrowser(); }},
        {"View", "New Browser Tab", nullptr,
         [&] { return app->showingBrowser() && app->browser()->tabs().size() == 2 && app->browser()->current() == 1; }},
        {"View", "Next Browser Tab", nullptr, [&] { return app->browser()->current() == 0; }},
        {"View", "Close Browser Tab", nullptr, [&] { return app->browser()->tabs().size() == 1; }},
        {"View", "Zoom In", nullptr, [&] { return qFuzzyCompare(app->browser()->web()->zoomFactor(), 1.1); }},
        {"View", "Zoom Out", nullptr, [&] { return qFuzzyCompare(app->browser()->web()->zoomFactor(), 1.0); }},
        {"View", "Zoom In", nullptr, [&] { return qFuzzyCompare(app->browser()->web()->zoomFactor(), 1.1); }},
        {"View", "Actual Size", nullptr, [&] { return qFuzzyCompare(app->browser()->web()->zoomFactor(), 1.0); }},
        {"View", "Full Screen", [&] { QApplication::setActiveWindow(app->window()); },
         [&] { return app->window()->isFullScreen(); }},
        {"View", "Full Screen", nullptr, [&] { return !app->window()->isFullScreen(); }},
        {"Window", "Minimize", nullptr, [&] { return app->window()->isMinimized(); }},
        {"Help", "Velto help on Hallix", nullptr, [&] { return opened.contains(QUrl(cloud->baseUrl() + "/ca/cli")); }},
        {"Help", "Usage & Plan…", [&] { app->usagePanel()->hide(); }, [&] { return app->usagePanel()->isVisible(); }},
        {"Velto", "Sign Out",
         [&] {
             // quits is reset because the Quit case has already counted one. Signing out must
             // remove the seat file, show "Signed out" and quit once.
             quits = 0;
             answers->alert(0);
         },
         [&] { return !QFile::exists(SEAT_ENV) && lastAlertTitle() == "Signed out" && quits == 1; }},
    };
    // Each case's title is traced, so a failed wait names the menu and the item.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.menu.toStdString() + " / " + c.title.toStdString());
        QAction *a = menuItem(c.menu, c.title);
        ASSERT_TRUE(a);
        if (c.before)
            c.before();
        a->trigger();
        EXPECT_TRUE(waitFor(c.reached, 5000));
    }
    // Closing a tab is the browser's alone: in the chat nothing closes.
    app->showChat();
    // The menu item is triggered while the chat is in front, with two tabs open: the one left by
    // the cases above and this new one.
    app->newBrowserTab();
    app->showChat();
    menuItem("View", "Close Browser Tab")->trigger();
    // Both tabs remain, so the item had no effect while the chat was shown.
    EXPECT_EQ(app->browser()->tabs().size(), 2);
    // The Minimize case has already run, so a minimized window also counts as still open.
    EXPECT_TRUE(app->window()->isVisible() || app->window()->isMinimized());
}

// Runs the Edit menu's commands against a line edit that has focus inside the main window.
TEST_F(MenusTest, EditCommandsReachTheFocusedField)
{
    // As a child of the window the field is deleted along with it.
    auto *field = new QLineEdit(app->window());
    field->setText("ledger");
    field->show();
    field->raise();
    app->window()->show();
    QApplication::setActiveWindow(app->window());
    field->setFocus();
    // On failure, the message names the class of the focused widget and of the active window.
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == field; }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none") << " "
        << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
    // Select All followed by Copy must put the whole text, "ledger", on the clipboard.
    menuItem("Edit", "Select All")->trigger();
    menuItem("Edit", "Copy")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "ledger");
    menuItem("Edit", "Cut")->trigger();
    EXPECT_EQ(field->text(), "");
    // Cut left the field empty, so two pastes give "ledgerledger".
    menuItem("Edit", "Paste")->trigger();
    menuItem("Edit", "Paste")->trigger();
    EXPECT_EQ(field->text(), "ledgerledger");
    menuItem("Edit", "Undo")->trigger();
    // Only a change is checked here, not which earlier text Undo goes back to.
    EXPECT_NE(field->text(), "ledgerledger");
    menuItem("Edit", "Redo")->trigger();
    EXPECT_EQ(field->text(), "ledgerledger");
}

TEST_F(MenusTest, AppearanceMarksFollowTheThemeInForce)
{
    // Collects the checked items in the fixed order Light, Dark, Match System.
    auto checked = [&] {
        QStringList on;
        for (const QString &t : QStringList{"Light", "Dark", "Match System"})
            if (menuItem("View", t)->isChecked())
                on << t;
        return on;
    };
    // SetUp chose mode "system" with no override, so only Match System is checked.
    EXPECT_EQ(checked(), QStringList{"Match System"});
    menuItem("View", "Dark")->trigger();
    // The marks are read only after the switch has finished and the saved mode reads "dark".
    ASSERT_TRUE(waitFor([&] { return !app->themeSwitching() && Theme::mode() == "dark"; }));
    EXPECT_EQ(checked(), QStringList{"Dark"}) << "the menu is built again after the change";
    menuItem("View", "Light")->trigger();
    ASSERT_TRUE(waitFor([&] { return !app->themeSwitching() && Theme::mode() == "light"; }));
    EXPECT_EQ(checked(), QStringList{"Light"});

    // An override wins over the saved choice.
    Theme::setOverride(QStringLiteral("dark"));
    // The menu is built again by hand so that its marks are read after the override is in place.
    app->buildMenu();
    EXPECT_EQ(checked(), QStringList{"Dark"});
}

TEST_F(MenusTest, TheAccountMenuListsTheSeatAndReachesItsActions)
{
    // The test takes ownership of the returned menu and deletes it through unique_ptr.
    std::unique_ptr<QMenu> menu(app->accountMenu());
    EXPECT_EQ(titles(menu.get()),
              (QStringList{"ca@firm.example", "-", "Usage & Plan…", "Upgrade Plan…", "Skills & Agents…", "Portal Logins…",
                           "Integrations…", "Ledgora ERP…", "Open Clients Folder", "Sync Clients from Hallix", "-",
                           "Hallix dashboard", "Sign Out"}));
    // The first line is the seat's e-mail, shown disabled so it cannot be triggered.
    EXPECT_FALSE(menu->actions().first()->isEnabled());
    for (QAction *a : menu->actions())
        EXPECT_TRUE(a->shortcut().isEmpty());
    // Each effect is checked straight after trigger, without waiting, so these actions have to
    // take effect at once.
    const QList<QPair<QString, std::function<bool()>>> cases{
        {"Usage & Plan…", [&] { return app->usagePanel() != nullptr; }},
        {"Upgrade Plan…", [&] { return app->plansPanel() != nullptr; }},
        {"Skills & Agents…", [&] { return app->skillsPanel() != nullptr; }},
        {"Portal Logins…", [&] { return app->portalPanel() != nullptr; }},
        {"Integrations…", [&] { return app->integrationsPanel() != nullptr; }},
        {"Ledgora ERP…", [&] { return app->erpPanel() != nullptr; }},
        {"Open Clients Folder", [&] { return opened.contains(QUrl::fromLocalFile(clients)); }},
        {"Hallix dashboard", [&] { return opened.contains(QUrl(cloud->baseUrl() + "/ca/cli")); }},
    };
    for (const auto &[title, reached] : cases) {
        findIn(menu.get(), title)->trigger();
        EXPECT_TRUE(reached()) << title.toStdString();
    }

    // Without an e-mail in the seat file the first line says so.
    home->write(".velto/seat.env", "PAVI_SEAT_TOKEN=tok\n");
    // reset deletes the old menu before the new one is read. With no e-mail in the seat file, the
    // first line reads "signed in".
    menu.reset(app->accountMenu());
    EXPECT_EQ(menu->actions().first()->text(), "signed in");
}

// Calls the sidebar's handlers directly and checks each one's effect.
TEST_F(MenusTest, TheSidebarsButtonsReachTheirActions)
{
    Sidebar *sidebar = app->sidebar();
    // With no mail app found, Mail shows an alert. Three answers are queued: one each for Mail,
    // Case Board and Wallet.
    MailApp::locate = [] { return std::nullopt; };
    answers->alert(0);
    answers->alert(0);
    answers->alert(0);
    sidebar->onMail();
    EXPECT_EQ(lastAlertTitle(), "Mail");
    // Both link requests fail with 500, so Case Board and Wallet each end in an alert of their own
    // title.
    cloud->on("POST", "/cli/case_link", FakeReply::json(QJsonObject{}, 500));
    cloud->on("POST", "/cli/wallet_link", FakeReply::json(QJsonObject{}, 500));
    sidebar->onCaseBoard();
    ASSERT_TRUE(waitFor([&] { return lastAlertTitle() == "Case Board"; }));
    // The sidebar opens the Case Board without a board id, so none is sent.
    EXPECT_FALSE(cloud->requestsTo("/cli/case_link").first().json().contains("board_id"));
    sidebar->onWallet();
    ASSERT_TRUE(waitFor([&] { return lastAlertTitle() == "Wallet"; }));
    sidebar->onSkills();
    EXPECT_TRUE(app->galleryPanel() && app->galleryPanel()->isVisible());
    sidebar->onAccountMenu(sidebar->avatar());
    QMenu *account = nullptr;
    // The popped-up account menu is found by scanning top-level widgets for a visible QMenu.
    ASSERT_TRUE(waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *m = qobject_cast<QMenu *>(w); m && m->isVisible())
                account = m;
        return account != nullptr;
    }));
    EXPECT_EQ(account->actions().first()->text(), "ca@firm.example");
    account->close();
    const QString other = home->file("Other");
    QDir().mkpath(other);
    sidebar->onOpenFolder(other);
    EXPECT_EQ(app->recentFolders().value(0), other);
    // The folder panel is cancelled; only its settings are checked.
    answers->openFolder(std::nullopt);
    sidebar->onPickFolder();
    ASSERT_EQ(answers->shownFolderPanels.size(), 1u);
    const Dialogs::FolderPanel &panel = answers->shownFolderPanels.front();
    EXPECT_EQ(panel.prompt, "Open in Velto");
    EXPECT_EQ(panel.message, "Pick any folder — a client folder, a downloads folder, anything you want Velto to work in.");
    EXPECT_EQ(panel.startDir, clients);
    EXPECT_TRUE(panel.canCreateFolders);
}

// Opens the Case Board and then the Wallet through their link requests, and checks the pages load
// in a browser tab.
TEST_F(MenusTest, CaseBoardAndWalletOpenTheCloudsPageInANewTab)
{
    // The reply echoes board_id into the page URL's query, so "b=7" on the page request shows that
    // the id made the round trip.
    cloud->on("POST", "/cli/case_link", [&](const TestKit::RecordedRequest &r) {
        return FakeReply::json(QJsonObject{{"success", true}, {"url", cloud->baseUrl() + "/board?b=" + r.json().value("board_id").toVariant().toString()}});
    });
    cloud->on("POST", "/cli/wallet_link", FakeReply::json(QJsonObject{{"url", cloud->baseUrl() + "/wallet"}}));
    cloud->on("GET", "/board", FakeReply::text("<html><title>Board</title></html>"));
    cloud->on("GET", "/wallet", FakeReply::text("<html><title>Wallet</title></html>"));

    app->openCaseBoard(7);
    // The splash text is set synchronously, before any reply comes in.
    EXPECT_EQ(app->splashLabel()->text(), "Opening Case Board…");
    ASSERT_TRUE(waitFor([&] { return !cloud->requestsTo("/board").isEmpty(); }, 15000));
    const TestKit::RecordedRequest link = cloud->requestsTo("/cli/case_link").first();
    EXPECT_EQ(link.header("authorization"), "Bearer tok");
    // The body carries the light theme chosen in SetUp and the board id as a number.
    EXPECT_EQ(link.json(), (QJsonObject{{"theme", "light"}, {"board_id", 7}}));
    EXPECT_EQ(cloud->requestsTo("/board").first().query, "b=7");
    EXPECT_TRUE(app->showingBrowser());
    // The page opens in the last tab, which becomes the current one.
    EXPECT_EQ(app->browser()->current(), app->browser()->tabs().size() - 1);
    EXPECT_EQ(app->splashLabel()->text(), "");

    app->showChat();
    // The Wallet request carries no board_id. Its reply has no "success" field and the page still
    // opens.
    app->openWallet();
    EXPECT_EQ(app->splashLabel()->text(), "Opening Wallet…");
    ASSERT_TRUE(waitFor([&] { return !cloud->requestsTo("/wallet").isEmpty(); }, 15000));
    EXPECT_EQ(cloud->requestsTo("/cli/wallet_link").first().json(), (QJsonObject{{"theme", "light"}}));
    EXPECT_TRUE(answers->shownAlerts.empty());
}

// Each failure must show a warning titled after the page, clear the splash and leave the chat in
// front.
TEST_F(MenusTest, CaseBoardAndWalletFailuresAreTold)
{
    struct Case {
        QString what;
        std::function<void()> setUp;
        QString title, text;
    };
    // The cases run in order on one app. The second rewrites the seat file, so it does not depend
    // on the first.
    const QList<Case> cases{
        {"no seat", [&] { home->write(".velto/seat.env", "PAVI_SEAT_EMAIL=ca@firm.example\n"); }, "Wallet",
         "Sign in to Hallix first."},
        {"reply without an address",
         [&] {
             home->write(".velto/seat.env", "PAVI_SEAT_TOKEN=tok\n");
             // A "url" that is not a string counts as no reply.
             cloud->on("POST", "/cli/wallet_link", FakeReply::json(QJsonObject{{"url", 5}}));
         },
         "Wallet", "Hallix did not open Wallet: no reply. Try again in a moment."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what.toStdString());
        c.setUp();
        answers->alert(0);
        // The count before the call is taken so that waitFor waits for a new alert rather than an
        // old one.
        const size_t before = answers->shownAlerts.size();
        app->openWallet();
        ASSERT_TRUE(waitFor([&] { return answers->shownAlerts.size() > before; }));
        EXPECT_EQ(lastAlertTitle(), c.title);
        EXPECT_EQ(lastAlertText(), c.text);
        EXPECT_EQ(answers->shownAlerts.back().style, Dialogs::Style::Warning);
        EXPECT_EQ(app->splashLabel()->text(), "");
        EXPECT_FALSE(app->showingBrowser());
    }
    // A failed request names the request's own error.
    cloud->on("POST", "/cli/case_link", FakeReply::json(QJsonObject{{"error", "board closed"}}, 500));
    // The alert is checked for its fixed start and end only, and must differ from the "no reply"
    // wording; its middle is left unchecked.
    answers->alert(0);
    app->openCaseBoard(0);
    ASSERT_TRUE(waitFor([&] { return lastAlertTitle() == "Case Board"; }));
    EXPECT_TRUE(lastAlertText().startsWith("Hallix did not open Case Board: ")) << lastAlertText().toStdString();
    EXPECT_TRUE(lastAlertText().endsWith(". Try again in a moment."));
    EXPECT_NE(lastAlertText(), "Hallix did not open Case Board: no reply. Try again in a moment.");
}

// Takes the mail app through not found, found without the bridge, found with the bridge, and
// failing to start.
TEST_F(MenusTest, TheMailAppIsOpenedWhenItIsOnThisComputer)
{
    QList<MailApp::Found> started;
    std::optional<MailApp::Found> found;
    QString error;
    bool door = false;
    // The hooks capture locals by reference, so changing found, error or door between calls
    // changes what the next openMail sees.
    MailApp::locate = [&] { return found; };
    MailApp::open = [&](const MailApp::Found &f) {
        started << f;
        return error;
    };
    MailBridge::doorFor = [&]() -> std::optional<MailBridge::Door> {
        if (door)
            return MailBridge::Door{"http://127.0.0.1:1", "t"};
        return std::nullopt;
    };

    answers->alert(0);
    app->openMail();
    EXPECT_EQ(lastAlertTitle(), "Mail");
    EXPECT_EQ(lastAlertText(),
              "Hallix Mail is not on this computer yet. It keeps the firm's mailbox, calendar and contacts here rather "
              "than on a server, and Velto reads it only while you leave its Velto bridge on. Download it from "
              "https://hallix.in/mail, install it, then open Mail again.");
    EXPECT_TRUE(started.isEmpty());

    // Found and started once. With no bridge door yet, the splash asks for the Velto bridge to be
    // turned on.
    found = MailApp::Found{"/usr/share/applications/hallix-mail.desktop", true};
    app->openMail();
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(app->splashLabel()->text(),
              "Hallix Mail is open. Turn on Settings → General → Velto bridge there, then restart Hallix Mail, to let "
              "Velto read the mailbox.");
    // With a door returned, the splash says the mailbox can be read.
    door = true;
    app->openMail();
    EXPECT_EQ(app->splashLabel()->text(), "Hallix Mail is open — Velto can read this mailbox.");

    // A non-empty string from open counts as failure and is appended to the alert's text.
    error = "No such file or directory";
    answers->alert(0);
    app->openMail();
    EXPECT_EQ(lastAlertText(), "Hallix Mail did not open: No such file or directory");
}

// Checks the lookup order: the program found on PATH, then the system's desktop entry, then the
// user's own, which wins.
TEST_F(MenusTest, TheMailAppIsFoundByItsDesktopEntryElseItsProgram)
{
    // ScopedEnv puts the variables back when the test ends.
    AppTestKit::ScopedEnv env;
    env.set("XDG_DATA_HOME", home->file("data"));
    env.set("XDG_DATA_DIRS", home->file("system"));
    env.set("PATH", home->file("bin") + ":/usr/bin:/bin");
    // Data dirs and PATH point at empty folders under the temp home, so nothing is found.
    EXPECT_FALSE(MailApp::defaultLocate());

    // The script touches its first argument, so a launch can be seen from the file it leaves.
    const QString program = home->write("bin/hallix-mail", "#!/bin/sh\ntouch \"$1\"\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    std::optional<MailApp::Found> found = MailApp::defaultLocate();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, program);
    EXPECT_FALSE(found->desktopEntry);

    // The system's entry, then the user's own, wins over the program.
    const QString mark = home->file("started");
    // The system entry runs the program with "<mark>.system". Once the user's entry wins, only the
    // plain mark should appear.
    home->write("system/applications/hallix-mail.desktop",
                "[Desktop Entry]\nType=Application\nExec=" + program.toUtf8() + " " + mark.toUtf8() + ".system\n");
    found = MailApp::defaultLocate();
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->desktopEntry);
    EXPECT_EQ(found->path, home->file("system/applications/hallix-mail.desktop"));
    // The program is quoted and followed by %U. The Exec under [Desktop Action new] belongs to
    // another section and must not be used.
    const QString own = home->write("data/applications/hallix-mail.desktop",
                                    "[Desktop Entry]\nName=Hallix Mail\nExec=\"" + program.toUtf8() + "\" %U " +
                                        mark.toUtf8() + "\n[Desktop Action new]\nExec=nothing\n");
    found = MailApp::defaultLocate();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, own);
    // An empty string means the launch succeeded. The plain mark appearing shows that the user's
    // Exec ran, with %U left out.
    EXPECT_EQ(MailApp::defaultOpen(*found), "");
    EXPECT_TRUE(waitFor([&] { return QFile::exists(mark); }));
}

// Reads the Exec command of a desktop entry file, split into program and arguments.
TEST(MailAppEntry, ExecLines)
{
    TestKit::TempHome home;
    // %U and %f are dropped and %% becomes %. Spaces around "=" are allowed and quotes keep
    // "Hallix Mail" as one word. Only Exec inside [Desktop Entry] counts, not "Executable" and not
    // another section. No Exec, or an empty file, gives an empty list.
    const QList<QPair<QByteArray, QStringList>> cases{
        {"[Desktop Entry]\nExec=/opt/hallix-mail/hallix-mail %U\n", {"/opt/hallix-mail/hallix-mail"}},
        {"[Desktop Entry]\nExec = \"/opt/Hallix Mail/run\" --tray %f 100%%\n", {"/opt/Hallix Mail/run", "--tray", "100%"}},
        {"[Desktop Action x]\nExec=/wrong\n[Desktop Entry]\nExecutable=/no\nExec=/right\n", {"/right"}},
        {"[Desktop Entry]\nName=No command\n", {}},
        {"", {}},
    };
    for (const auto &[text, command] : cases) {
        // The same file is rewritten for each case.
        const QString file = home.write("entry.desktop", text);
        EXPECT_EQ(MailApp::execCommand(file), command) << text.toStdString();
    }
    EXPECT_TRUE(MailApp::execCommand(home.file("missing.desktop")).isEmpty());
}

TEST_F(MenusTest, ReloadAndZoomActOnTheViewShown)
{
    struct Step {
        void (AppDelegate::*action)();
        double from, to;
    };
    // Traced: 1.95 zoomed in is held at 2.0, and 2.0 stays 2.0. 0.65 zoomed out is held at 0.6,
    // and 0.6 stays 0.6. A reset from 1.7 gives 1.0, and 1.0 zoomed out gives 0.9.
    const QList<Step> steps{
        {&AppDelegate::zoomIn, 1.95, 2.0}, {&AppDelegate::zoomIn, 2.0, 2.0},   {&AppDelegate::zoomOut, 0.65, 0.6},
        {&AppDelegate::zoomOut, 0.6, 0.6}, {&AppDelegate::zoomReset, 1.7, 1.0}, {&AppDelegate::zoomOut, 1.0, 0.9},
    };
    // The same steps run with the chat in front and then with the browser in front.
    for (const bool browser : {false, true}) {
        browser ? app->showBrowser() : app->showChat();
        WebView *shown = browser ? app->browser()->web() : app->chat();
        WebView *other = browser ? app->chat() : app->browser()->web();
        EXPECT_EQ(app->frontWeb(), shown);
        // The hidden view starts at 1.3 and must keep it, which shows that zoom acts only on the
        // front view.
        other->setZoomFactor(1.3);
        for (const Step &s : steps) {
            // Each step starts from its own from value and calls the AppDelegate method through
            // the member pointer.
            shown->setZoomFactor(s.from);
            (app.get()->*s.action)();
            EXPECT_NEAR(shown->zoomFactor(), s.to, 1e-9) << s.from;
        }
        EXPECT_NEAR(other->zoomFactor(), 1.3, 1e-9) << "the other view keeps its zoom";
    }

    // Reload asks the shown page again.
    engine->on("GET", "/page", FakeReply::text("<html>page</html>"));
    // The page is loaded once and waited for, so the second request can only come from reload.
    app->showChat();
    app->chat()->load(QUrl(engine->baseUrl() + "/page"));
    ASSERT_TRUE(waitFor([&] { return engine->requestsTo("/page").size() == 1; }, 15000));
    app->reload();
    EXPECT_TRUE(waitFor([&] { return engine->requestsTo("/page").size() == 2; }, 15000));
}

// Opening a folder puts it first in the recents and opens its most recently updated session, or
// makes a new session when it has none.
TEST_F(MenusTest, OpeningAFolderMovesItFrontAndOpensItsNewestSession)
{
    const QString a = home->file("A"), b = home->file("B");
    QDir().mkpath(a);
    QDir().mkpath(b);
    // A has sessions updated at 5 and 9; Clients has one at 20. A must open ses_new, the newest of
    // its own, not the newer one in another folder.
    const QJsonArray list{
        QJsonObject{{"id", "ses_old"}, {"title", "Old"}, {"directory", a}, {"time", QJsonObject{{"updated", 5}}}},
        QJsonObject{{"id", "ses_new"}, {"title", "New"}, {"directory", a}, {"time", QJsonObject{{"updated", 9}}}},
        QJsonObject{{"id", "ses_b"}, {"title", "Other"}, {"directory", clients}, {"time", QJsonObject{{"updated", 20}}}},
    };
    engine->on("GET", "/session", FakeReply::json(QJsonDocument(list)));

    app->openFolder(a);
    EXPECT_EQ(app->statusLabel()->text(), "A");
    ASSERT_TRUE(waitFor([&] { return app->sessions().openedPage.path().endsWith("/session/ses_new"); }));
    // Every request made was a GET, so no session was created for A.
    for (const TestKit::RecordedRequest &r : engine->requestsTo("/session"))
        EXPECT_EQ(r.method, "GET") << "no session is made";

    app->openFolder(b);
    ASSERT_TRUE(waitFor([&] {
        for (const TestKit::RecordedRequest &r : engine->requestsTo("/session"))
            if (r.method == "POST")
                return true;
        return false;
    })) << "a folder without sessions gets a new one";
    // A trailing slash still names A, so A moves to the front without being listed twice. The
    // sidebar shows the same list.
    app->openFolder(a + "/");
    EXPECT_EQ(app->recentFolders(), (QStringList{a, b})) << "the same path moves to the front, once";
    EXPECT_EQ(app->sidebar()->folders(), (QStringList{a, b}));
    EXPECT_EQ(app->sidebar()->currentDir(), a);
}

// Each case sets the VERSION file, seat, package version and work folder, then checks About's
// title and text.
TEST_F(MenusTest, AboutNamesTheVersionTheSeatAndTheFolder)
{
    struct Case {
        QByteArray versionFile, seat;
        bool packaged, work;
        QString title, text;
    };
    // A seat without an e-mail shows "-", and no work folder shows "not chosen".
    const QString intro = "A work agent for Chartered Accountants, by Hallix.\n\nSigned in as ";
    const QString built = QStringLiteral("Velto " VELTO_VERSION);
    const QList<Case> cases{
        // The build's version wins over a stray file; without either, still the build's.
        {"3.0.2\n", "PAVI_SEAT_TOKEN=tok\nPAVI_SEAT_EMAIL=ca@firm.example\n", true, true, built,
         intro + "ca@firm.example\nClients folder: " + home->file("Clients")},
        {{}, "PAVI_SEAT_TOKEN=tok\n", false, false, built, intro + "-\nClients folder: not chosen"},
        {"3.0.2\n", "PAVI_SEAT_TOKEN=tok\n", false, false, "Velto 3.0.2", intro + "-\nClients folder: not chosen"},
    };
    // The package version hook is saved so that case 1 can reuse it and it can be restored at the
    // end.
    const std::optional<QString> packaged = Updater::Hooks::packageVersion;
    for (const Case &c : cases) {
        // The VERSION file is removed before each case so that one case's file cannot carry into
        // the next.
        QFile::remove(VELTO_HOME + "/VERSION");
        if (!c.versionFile.isEmpty())
            home->write(".velto/VERSION", c.versionFile);
        home->write(".velto/seat.env", c.seat);
        // Case 3 has no package version but a VERSION file, and its title is "Velto 3.0.2". With
        // neither, case 2 falls back to VELTO_VERSION.
        Updater::Hooks::packageVersion = c.packaged ? packaged : std::nullopt;
        app->setWork(c.work ? std::optional<QString>(clients) : std::nullopt);
        answers->alert(0);
        app->about();
        EXPECT_EQ(lastAlertTitle(), c.title);
        EXPECT_EQ(lastAlertText(), c.text);
        EXPECT_EQ(answers->shownAlerts.back().buttons, QStringList{"OK"});
        EXPECT_EQ(answers->shownAlerts.back().style, Dialogs::Style::Informational);
    }
    Updater::Hooks::packageVersion = packaged;
}

// A sign-in whose URL is not a valid address still shows the browser, reports "login form not
// found" in the status line, and does not beep.
TEST_F(MenusTest, PortalSignInHandOffShowsTheBrowserAndReportsTheOutcome)
{
    app->showPortals();
    ASSERT_TRUE(app->portalPanel()->onSignIn);
    PortalLogin login;
    login.id = "l1";
    login.portal = "Nowhere Portal";
    login.url = "not an address";
    app->portalPanel()->onSignIn(login);
    EXPECT_TRUE(app->showingBrowser());
    ASSERT_TRUE(waitFor([&] { return app->statusLabel()->text() == "login form not found"; }))
        << app->statusLabel()->text().toStdString();
    EXPECT_EQ(beeps, 0);
}

TEST_F(MenusTest, TheGalleryStartsAJobWithTheCardsPrompt)
{
    // The prompt goes to ses_new, the session the engine's POST /session hands out.
    engine->on("POST", "/session/ses_new/prompt_async", FakeReply::text("", 204));
    app->showGallery();
    GalleryWindow *gallery = app->galleryPanel();
    ASSERT_TRUE(gallery && gallery->onStart);
    gallery->onStart("File GSTR-1 for Sharma & Co");
    ASSERT_TRUE(waitFor([&] { return !engine->requestsTo("/session/ses_new/prompt_async").isEmpty(); }));
    // The card's prompt text is carried in the request body.
    EXPECT_TRUE(engine->requestsTo("/session/ses_new/prompt_async").first().body.contains("File GSTR-1 for Sharma & Co"));
    app->showGallery();
    // Showing the gallery again reuses the same window.
    EXPECT_EQ(app->galleryPanel(), gallery) << "made once, shown again";
}

} // namespace

namespace {

// Drives the app through demoAction names and arguments, and checks what each one does.
TEST_F(MenusTest, DemoActionsDriveTheApp)
{
    // Names match exactly: "Chat" does nothing, while "chat" brings the chat to the front.
    app->demoAction("browser", {});
    EXPECT_TRUE(app->showingBrowser());
    app->demoAction("Chat", {});
    EXPECT_TRUE(app->showingBrowser()) << "names are exact";
    app->demoAction("chat", {});
    EXPECT_FALSE(app->showingBrowser());

    // A tab opens only for an address, and then in front.
    app->demoAction("tab", {{"open", "not an address"}});
    app->demoAction("tab", {{"open", 5}});
    EXPECT_FALSE(app->showingBrowser());
    EXPECT_EQ(app->browser()->tabs().size(), 1);
    engine->on("GET", "/page", FakeReply::text("<html>page</html>"));
    // A valid address opens a second tab, brings it to the front and loads the page.
    app->demoAction("tab", {{"open", engine->baseUrl() + "/page"}});
    EXPECT_TRUE(app->showingBrowser());
    EXPECT_EQ(app->browser()->tabs().size(), 2);
    EXPECT_EQ(app->browser()->current(), 1);
    EXPECT_TRUE(waitFor([&] { return !engine->requestsTo("/page").isEmpty(); }, 15000));

    // The window is sized and centred on its screen's free area.
    const QRect before = app->window()->geometry();
    // Each of these is ignored: a single number, a string height, and a plain string. The geometry
    // stays as it was.
    for (const QJsonValue &bad : {QJsonValue(QJsonArray{1280}), QJsonValue(QJsonArray{1280, "800"}), QJsonValue("1280x800")})
        app->demoAction("size", {{"wh", bad}});
    EXPECT_EQ(app->window()->geometry(), before);
    app->demoAction("size", {{"wh", QJsonArray{1280, 800}}});
    const QRect visible = app->window()->screen()->availableGeometry();
    // Centred with integer division: a free area of 1920×1080 at (0,0) gives x = (1920-1280)/2 =
    // 320 and y = (1080-800)/2 = 140.
    EXPECT_EQ(app->window()->geometry(),
              QRect(visible.x() + (visible.width() - 1280) / 2, visible.y() + (visible.height() - 800) / 2, 1280, 800));

    // The case board's number: an integer, else 0.
    cloud->on("POST", "/cli/case_link", FakeReply::json(QJsonObject{}));
    // A missing board, "7" and 2.5 send no board_id; only the integer 7 is sent. Each empty reply
    // ends in a Case Board alert, which is cleared before the next case.
    const QList<QPair<QJsonObject, QJsonValue>> boards{
        {{}, QJsonValue::Undefined}, {{{"board", 7}}, 7}, {{{"board", "7"}}, QJsonValue::Undefined}, {{{"board", 2.5}}, QJsonValue::Undefined}};
    for (const auto &[args, sent] : boards) {
        cloud->clearRequests();
        answers->alert(0);
        app->demoAction("caseboard", args);
        ASSERT_TRUE(cloud->waitForRequests(1));
        EXPECT_EQ(cloud->requests().first().json().value("board_id"), sent);
        ASSERT_TRUE(waitFor([&] { return lastAlertTitle() == "Case Board"; }));
        answers->shownAlerts.clear();
    }

    // The search goes only to a gallery that exists; the panels open by name.
    app->demoAction("gallerySearch", {{"text", "gst"}});
    // A search sent before the gallery exists does not create it.
    EXPECT_FALSE(app->galleryPanel());
    for (const QString &name : QStringList{"usage", "plans", "skills", "integrations", "activity", "erp", "portals", "gallery"})
        app->demoAction(name, {});
    const QList<QWidget *> panels{app->usagePanel(),    app->plansPanel(), app->skillsPanel(), app->integrationsPanel(),
                                  app->activityPanel(), app->erpPanel(),   app->portalPanel(), app->galleryPanel()};
    for (QWidget *panel : panels)
        ASSERT_TRUE(panel && panel->isVisible());
    // Now that the gallery exists, the search has a window to reach.
    app->demoAction("gallerySearch", {{"text", "gst"}});
    app->demoAction("limits", {});
    EXPECT_TRUE(app->limitsPopover()->popover()->isVisible());
    app->limitsPopover()->popover()->hide();
    // closePanels hides every panel and leaves the main window shown.
    app->demoAction("closePanels", {});
    for (QWidget *panel : panels)
        EXPECT_TRUE(panel->isHidden());
    EXPECT_TRUE(app->window()->isVisible());

    // The script goes to the first visible other window's web view.
    auto *holder = new QWidget(app->window(), Qt::Window);
    // The web view sits two widgets deep inside a separate window, so firstWeb has to search
    // nested children. A null window gives null.
    auto *inner = new QWidget(holder);
    auto *web = new WebView(TestKit::webProfile(), inner);
    QSignalSpy loaded(web, &QWebEngineView::loadFinished);
    web->setHtml("<title>before</title>");
    ASSERT_TRUE(waitFor([&] { return !loaded.isEmpty(); }, 15000));
    holder->show();
    EXPECT_EQ(AppDelegate::firstWeb(holder), web);
    EXPECT_EQ(AppDelegate::firstWeb(nullptr), nullptr);
    // The script runs in the first visible other window's web view, shown by the title change.
    app->demoAction("panelJS", {{"js", "document.title = 'after'"}});
    EXPECT_TRUE(waitFor([&] { return web->title() == "after"; }, 10000));

    // A job needs its text.
    const auto posts = [&] {
        // Counts only the POSTs to /session, that is, the sessions created.
        int n = 0;
        for (const TestKit::RecordedRequest &r : engine->requestsTo("/session"))
            n += r.method == "POST";
        return n;
    };
    // "job" without text creates nothing; "newSession" creates one. After 200 ms more, the count
    // must still be exactly one.
    app->demoAction("job", {});
    app->demoAction("newSession", {});
    ASSERT_TRUE(waitFor([&] { return posts() > 0; }));
    TestKit::spin(200);
    EXPECT_EQ(posts(), 1);
}

TEST_F(MenusTest, TheLaunchOpensThePanelItIsToldTo)
{
    // "limits" opens no usage panel, and "Usage" with a capital does not match, so the usage panel
    // is still missing.
    app->openPanelNamed("limits");
    app->openPanelNamed("Usage");
    EXPECT_FALSE(app->usagePanel());
    app->openPanelNamed("usage");
    EXPECT_TRUE(app->usagePanel() && app->usagePanel()->isVisible());
    app->openPanelNamed("erp");
    EXPECT_TRUE(app->erpPanel() && app->erpPanel()->isVisible());

    // The cloud's pages wait 5 s first.
    AppTestKit::ScopedTimeScale fast(0.01);
    // At a scale of 0.01, the 5 s wait before a cloud page is about 50 ms.
    cloud->on("POST", "/cli/wallet_link", FakeReply::json(QJsonObject{}));
    answers->alert(0);
    app->openPanelNamed("wallet");
    // Right after the call no request has been made, because of that wait.
    EXPECT_TRUE(cloud->requestsTo("/cli/wallet_link").isEmpty());
    // The reply carries no url, so the wait ends in a Wallet alert.
    EXPECT_TRUE(waitFor([&] { return lastAlertTitle() == "Wallet"; }));
}

} // namespace
