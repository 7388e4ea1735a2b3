// The portal logins window: saving, editing and deleting logins with the
// passwords only in the secret store, the delete question, the row lines and
// their colours, the portal's login page, and sign-in through the hook.
#include "browser/BrowserPane.h"
#include "browser/BrowserTab.h"
#include "browser/PortalLoginsWindow.h"
#include "browser/PortalSignIn.h"
#include "browser/PortalVault.h"
#include "core/Globals.h"
#include "platform/SecretStore.h"
#include "support/TestKit.h"
#include "ui/PanelKit.h"
#include "ui/Theme.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

using namespace TestKit;

namespace {

// Service name under which the window's passwords are kept in SecretStore, keyed by each login's
// id; the tests read passwords back through it.
const QString kService = QStringLiteral("in.hallix.velto.portal");

class PortalLoginsWindowTest : public HomeTest {
protected:
    // The theme override in force before the test, restored in TearDown so a theme switch inside a
    // test does not leak.
    std::optional<QString> savedOverride;
    std::unique_ptr<PortalLoginsWindow> window;

    void SetUp() override
    {
        HomeTest::SetUp();
        // Switches SecretStore to memory before any window is made, so test passwords stay out of
        // the system keyring.
        SecretStore::useMemory();
        savedOverride = Theme::override();
        // Forced to light so the expected colours, such as Theme::muted(), are the light ones.
        Theme::setOverride(QStringLiteral("light"));
    }
    void TearDown() override
    {
        // The window is destroyed before the theme and home are put back.
        window.reset();
        Theme::setOverride(savedOverride);
        HomeTest::TearDown();
    }

    PortalLoginsWindow &open()
    {
        // Any earlier window is destroyed by the reset; the returned reference is valid until the
        // next open() or TearDown.
        window = std::make_unique<PortalLoginsWindow>();
        window->show();
        return *window;
    }

    static void choosePortal(PortalLoginsWindow &w, const QString &name)
    {
        // findText gives -1 for an unknown name, which leaves no portal chosen; portalChanged is
        // called directly so the login-page logic runs even when the index did not change.
        w.portalField()->setCurrentIndex(w.portalField()->findText(name));
        w.portalChanged();
    }

    // Fills the form and presses Save.
    static void fill(PortalLoginsWindow &w, const QString &client, const QString &portal, const QString &user,
                     const QString &password = QString(), const QString &url = QString(), const QString &note = QString())
    {
        // Every field is set, so the defaults clear whatever an earlier case left; nothing is
        // saved here, and the caller calls saveItem or clicks.
        w.clientField()->setText(client);
        w.portalField()->setCurrentIndex(w.portalField()->findText(portal));
        w.usernameField()->setText(user);
        w.passwordField()->setText(password);
        w.urlField()->setText(url);
        w.noteField()->setText(note);
    }

    static QString rowText(PortalLoginsWindow &w, int row, int role = Qt::DisplayRole)
    {
        // Rows have one column: DisplayRole holds the client and DetailRole the "portal · user"
        // line.
        return w.table()->model()->index(row, 0).data(role).toString();
    }
    static QColor rowColor(PortalLoginsWindow &w, int row)
    {
        // The detail line's colour: muted normally, amber when no password is stored.
        return w.table()->model()->index(row, 0).data(PortalLoginsWindow::DetailColorRole).value<QColor>();
    }
};

TEST_F(PortalLoginsWindowTest, OpensEmptyWithTheCataloguePortals)
{
    PortalLoginsWindow &w = open();
    EXPECT_EQ(w.windowTitle(), "Portal Logins");
    EXPECT_EQ(w.size(), QSize(860, 560));
    EXPECT_EQ(w.minimumSize(), QSize(760, 520));
    EXPECT_TRUE(w.items().empty());
    EXPECT_EQ(w.table()->model()->rowCount(), 0);
    EXPECT_FALSE(w.editing());
    // The portal box lists exactly the catalogue's names, in catalogue order.
    ASSERT_EQ(w.portalField()->count(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(w.portalField()->itemText(i), PortalCatalogue::list()[size_t(i)].first);
    EXPECT_EQ(w.passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(w.status()->stringValue(), "");
    EXPECT_EQ(TestKit::shown(w.signInButton()->text()), "Open & sign in");
}

TEST_F(PortalLoginsWindowTest, ClientAndUserIdAreNeeded)
{
    // Values made only of spaces or tabs count as missing.
    struct Case {
        const char *client, *user;
    } cases[] = {{"", "quenby_gst"}, {"   ", "quenby_gst"}, {"\t \t", "quenby_gst"},
                 {"Quenby Exports", ""}, {"Quenby Exports", " \t "}};
    PortalLoginsWindow &w = open();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.client) + "/" + c.user);
        fill(w, c.client, "GST", c.user, "s3cret");
        // Each refused save leaves no vault file, no items and no loaded login.
        w.saveItem();
        EXPECT_EQ(w.status()->stringValue(), "Client and user id are needed.");
        EXPECT_FALSE(QFile::exists(PortalVault::file())) << "nothing saved";
        EXPECT_TRUE(w.items().empty());
        EXPECT_FALSE(w.editing());
    }
}

TEST_F(PortalLoginsWindowTest, SavesANewLoginWithItsPasswordInTheSecretStore)
{
    PortalLoginsWindow &w = open();
    // Padded input: the client, user id and URL are trimmed, but the note is not.
    fill(w, "  Quenby Exports\t", "MCA", " quenby_mca ", "s3cret", " https://www.mca.gov.in/login ",
         " director's mobile ");
    w.saveItem();

    ASSERT_EQ(PortalVault::all().size(), 1u);
    const PortalLogin l = PortalVault::all()[0];
    EXPECT_EQ(l.client, "Quenby Exports");
    EXPECT_EQ(l.portal, "MCA");
    EXPECT_EQ(l.username, "quenby_mca");
    EXPECT_EQ(l.url, "https://www.mca.gov.in/login");
    EXPECT_EQ(l.note, " director's mobile ") << "the note is kept as typed";
    EXPECT_FALSE(l.id.isEmpty());
    // The password sits only under the login's generated id in the secret store, never in the
    // vault file.
    EXPECT_EQ(SecretStore::get(kService, l.id), QString("s3cret"));
    EXPECT_FALSE(readFile(PortalVault::file()).contains("s3cret"));

    // After saving, the form stays on the new id with the password box emptied, and the status
    // colour follows PanelKit::tone for the status text.
    EXPECT_EQ(w.editing(), l.id) << "the saved login stays loaded";
    EXPECT_EQ(w.passwordField()->text(), "");
    EXPECT_EQ(w.status()->stringValue(), "Saved. Velto can sign in to MCA for Quenby Exports.");
    EXPECT_EQ(w.status()->palette().color(QPalette::WindowText), PanelKit::tone(w.status()->stringValue()));
    ASSERT_EQ(w.items().size(), 1u);
    EXPECT_EQ(rowText(w, 0), "Quenby Exports");
    // The detail line joins portal and user id with a middle dot; the muted colour marks a login
    // whose password is stored.
    EXPECT_EQ(rowText(w, 0, PortalLoginsWindow::DetailRole), "MCA · quenby_mca");
    EXPECT_EQ(rowColor(w, 0), Theme::muted());
    EXPECT_EQ(w.table()->selectionModel()->selectedRows().value(0).row(), 0) << "its row stays selected";

    // A second new login gets an id of its own.
    w.newItem();
    fill(w, "Arvind Traders", "GST", "arvind_gst");
    w.saveItem();
    ASSERT_EQ(PortalVault::all().size(), 2u);
    EXPECT_NE(PortalVault::all()[0].id, PortalVault::all()[1].id);
}

TEST_F(PortalLoginsWindowTest, PressingReturnInTheFormSaves)
{
    PortalLoginsWindow &w = open();
    fill(w, "Quenby Exports", "GST", "quenby_gst", "s3cret");
    // Return in the password box saves, just like the button.
    QTest::keyClick(w.passwordField(), Qt::Key_Return);
    ASSERT_EQ(PortalVault::all().size(), 1u);
    EXPECT_EQ(w.status()->stringValue(), "Saved. Velto can sign in to GST for Quenby Exports.");
}

TEST_F(PortalLoginsWindowTest, EditingKeepsTheStoredPasswordWhenTheBoxIsEmpty)
{
    // The upsert fields are id, client, portal, user id, URL, note and a trailing 0; the second
    // argument is the password.
    ASSERT_TRUE(PortalVault::upsert({"A1", "Quenby", "GST", "old_user", "", "", 0}, QString("first")).ok());
    PortalLoginsWindow &w = open();
    ASSERT_EQ(w.items().size(), 1u);
    // Selecting the row loads A1 into the form with the password box empty.
    w.selectRow(0);
    EXPECT_EQ(w.editing(), QString("A1"));
    w.usernameField()->setText("new_user");
    // Saving with the box empty changes the user id, keeps the stored password and updates the
    // row's detail line.
    w.saveItem();

    ASSERT_EQ(PortalVault::all().size(), 1u) << "saved over, not beside";
    EXPECT_EQ(PortalVault::all()[0].username, "new_user");
    EXPECT_EQ(SecretStore::get(kService, "A1"), QString("first"));
    EXPECT_EQ(rowText(w, 0, PortalLoginsWindow::DetailRole), "GST · new_user");

    // A non-empty box replaces the stored password under the same id, and there is still one
    // login.
    w.passwordField()->setText("second");
    w.saveItem();
    EXPECT_EQ(SecretStore::get(kService, "A1"), QString("second"));
    EXPECT_EQ(PortalVault::all().size(), 1u);
}

TEST_F(PortalLoginsWindowTest, SelectingARowLoadsItAndEmptiesThePasswordBox)
{
    ASSERT_TRUE(PortalVault::upsert({"A1", "Arvind", "EPFO", "arv", "https://epfo.example/login", "OTP on mobile", 0},
                                    QString("pw"))
                    .ok());
    ASSERT_TRUE(PortalVault::upsert({"B2", "Bharat", "Udyam", "bh", "", "", 0}).ok());
    PortalLoginsWindow &w = open();
    ASSERT_EQ(w.items().size(), 2u);

    struct Case {
        int row;
        const char *id, *client, *portal, *user, *url, *note, *status;
    } cases[] = {
        {0, "A1", "Arvind", "EPFO", "arv", "https://epfo.example/login", "OTP on mobile",
         "Password is in the system keyring. Leave the box empty to keep it."},
        {1, "B2", "Bharat", "Udyam", "bh", "", "", "No password saved yet for this login."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // Text typed into the password box before a row change is dropped, not carried into the
        // newly loaded login.
        w.passwordField()->setText("typed but not saved");
        w.selectRow(c.row);
        EXPECT_EQ(w.editing(), QString(c.id));
        EXPECT_EQ(w.clientField()->text(), c.client);
        EXPECT_EQ(w.portalField()->currentText(), c.portal);
        EXPECT_EQ(w.usernameField()->text(), c.user);
        EXPECT_EQ(w.urlField()->text(), c.url);
        EXPECT_EQ(w.noteField()->text(), c.note);
        EXPECT_EQ(w.passwordField()->text(), "");
        // The status tells whether the loaded login has a stored password.
        EXPECT_EQ(w.status()->stringValue(), c.status);
    }
    // Losing the selection leaves the form alone.
    w.selectRow(-1);
    EXPECT_EQ(w.editing(), QString("B2"));
    EXPECT_EQ(w.clientField()->text(), "Bharat");
}

TEST_F(PortalLoginsWindowTest, ALoginWithoutAPasswordIsFlaggedInTheWarningColour)
{
    ASSERT_TRUE(PortalVault::upsert({"A1", "Arvind", "GST", "arv", "", "", 0}, QString("pw")).ok());
    ASSERT_TRUE(PortalVault::upsert({"B2", "Bharat", "MCA", "bh", "", "", 0}).ok());
    PortalLoginsWindow &w = open();
    EXPECT_EQ(rowText(w, 0, PortalLoginsWindow::DetailRole), "GST · arv");
    EXPECT_EQ(rowColor(w, 0), Theme::muted());
    // Without a stored password, the detail line gains a suffix and turns amber.
    EXPECT_EQ(rowText(w, 1, PortalLoginsWindow::DetailRole), "MCA · bh · no password saved");
    EXPECT_EQ(rowColor(w, 1), Theme::amberInk());
}

TEST_F(PortalLoginsWindowTest, ChoosingAPortalFillsOnlyAnEmptyLoginPage)
{
    // Each case sets the URL box and then picks a portal: an empty box takes the portal's
    // catalogue address, Other has none and stays empty, and a typed address is never overwritten.
    struct Case {
        const char *before, *portal, *after;
    } cases[] = {
        {"", "GST", "https://services.gst.gov.in/services/login"},
        {"", "EPFO", "https://unifiedportal-emp.epfindia.gov.in/epfo/"},
        {"", "Other", ""},
        {"https://mine.example/login", "GST", "https://mine.example/login"},
        {"https://mine.example/login", "Other", "https://mine.example/login"},
    };
    PortalLoginsWindow &w = open();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.before) + " " + c.portal);
        w.urlField()->setText(c.before);
        choosePortal(w, c.portal);
        EXPECT_EQ(w.urlField()->text(), c.after);
    }
}

TEST_F(PortalLoginsWindowTest, NewClearsTheFormAndOffersTheCatalogueAddress)
{
    ASSERT_TRUE(PortalVault::upsert({"A1", "Arvind", "Income Tax", "arv", "https://x.example", "n", 0}).ok());
    PortalLoginsWindow &w = open();
    w.selectRow(0);
    w.passwordField()->setText("half typed");
    // newItem clears the fields and the selection but keeps the chosen portal, Income Tax from the
    // loaded row, so the URL box gets that portal's catalogue address.
    w.newItem();
    EXPECT_FALSE(w.editing());
    EXPECT_TRUE(w.table()->selectionModel()->selectedRows().isEmpty());
    for (QLineEdit *f : {w.clientField(), w.usernameField(), w.passwordField(), w.noteField()})
        EXPECT_EQ(f->text(), "");
    EXPECT_EQ(w.urlField()->text(), PortalCatalogue::url("Income Tax"));
    EXPECT_EQ(w.status()->stringValue(), "");

    // Saving now makes a second login rather than changing the first.
    fill(w, "Arvind", "GST", "arv2");
    w.saveItem();
    // Saving after newItem adds a second login.
    EXPECT_EQ(PortalVault::all().size(), 2u);
}

TEST_F(PortalLoginsWindowTest, DeleteAsksFirstAndCancelChangesNothing)
{
    ASSERT_TRUE(PortalVault::upsert({"A1", "Quenby", "GST", "q", "", "", 0}, QString("pw")).ok());
    PortalLoginsWindow &w = open();
    w.selectRow(0);
    {
        DialogAnswers answers;
        // Answers are queued in a scoped DialogAnswers; index 1 picks the second button.
        answers.alert(1); // Cancel
        w.deleteItem();
        ASSERT_EQ(answers.shownAlerts.size(), 1u);
        const Dialogs::Alert &a = answers.shownAlerts[0];
        // The question names portal and client and carries a warning, with Delete as the first
        // button.
        EXPECT_EQ(a.title, "Delete the GST login for Quenby?");
        EXPECT_EQ(a.text, "The password is removed from the system keyring of this computer too.");
        EXPECT_EQ(a.style, Dialogs::Style::Warning);
        EXPECT_EQ(a.buttons, (QStringList{"Delete", "Cancel"}));
    }
    // Cancel keeps the login, its password and the loaded form.
    EXPECT_EQ(PortalVault::all().size(), 1u);
    EXPECT_EQ(SecretStore::get(kService, "A1"), QString("pw"));
    EXPECT_EQ(w.editing(), QString("A1"));
    EXPECT_EQ(w.clientField()->text(), "Quenby");

    {
        DialogAnswers answers;
        answers.alert(0); // Delete
        w.deleteItem();
    }
    // A confirmed delete clears the vault entry, the secret, the row and the form.
    EXPECT_TRUE(PortalVault::all().empty());
    EXPECT_FALSE(SecretStore::get(kService, "A1")) << "the password goes with it";
    EXPECT_TRUE(w.items().empty());
    EXPECT_EQ(w.table()->model()->rowCount(), 0);
    EXPECT_FALSE(w.editing());
    EXPECT_EQ(w.clientField()->text(), "");

    // Nothing loaded: no question at all (an unanswered alert fails the test).
    DialogAnswers none;
    w.deleteItem();
    EXPECT_TRUE(none.shownAlerts.empty());
}

TEST_F(PortalLoginsWindowTest, AStoreThatCannotBeWrittenIsShownAndKeepsTheForm)
{
    {
        // A vault file holding invalid JSON is written before the window opens.
        QDir().mkpath(QFileInfo(PortalVault::file()).absolutePath());
        QFile f(PortalVault::file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("{ not json");
    }
    PortalLoginsWindow &w = open();
    EXPECT_TRUE(w.items().empty()) << "unreadable reads as empty";
    fill(w, "Quenby", "GST", "q", "s3cret");
    w.saveItem();
    const QString status = w.status()->stringValue();
    EXPECT_FALSE(status.startsWith("Saved.")) << status.toStdString();
    EXPECT_TRUE(status.contains("could not be read")) << status.toStdString();
    EXPECT_EQ(w.passwordField()->text(), "s3cret") << "kept for another try";
    EXPECT_FALSE(w.editing());
    // The refused save must not overwrite the unreadable file; its bytes stay exactly as written.
    EXPECT_EQ(readFile(PortalVault::file()), "{ not json");
}

TEST_F(PortalLoginsWindowTest, APasswordTheSecretStoreRefusesIsShown)
{
    // From here on, every secret-store write reports failure.
    SecretStore::set = [](const QString &, const QString &, const QString &) { return false; };
    PortalLoginsWindow &w = open();
    fill(w, "Quenby", "GST", "q", "s3cret");
    w.saveItem();
    // The login itself is still saved, but its row shows no password and the password box is
    // emptied.
    EXPECT_EQ(w.status()->stringValue(),
              "The login was saved, but its password could not be stored in the secret store.");
    EXPECT_EQ(w.status()->palette().color(QPalette::WindowText), PanelKit::tone(w.status()->stringValue()));
    ASSERT_EQ(w.items().size(), 1u);
    EXPECT_EQ(rowText(w, 0, PortalLoginsWindow::DetailRole), "GST · q · no password saved");
    EXPECT_EQ(w.passwordField()->text(), "");
}

TEST_F(PortalLoginsWindowTest, SignInHandsTheLoadedLoginToTheHook)
{
    ASSERT_TRUE(PortalVault::upsert({"A1", "Quenby", "GST", "q", "", "", 0}, QString("pw")).ok());
    PortalLoginsWindow &w = open();
    std::vector<PortalLogin> asked;

    // Without a loaded login the status asks for one whether or not a hook is set, and the hook is
    // not called.
    w.signIn(); // no hook, nothing loaded
    EXPECT_EQ(w.status()->stringValue(), "Pick a saved login first.");

    w.onSignIn = [&](const PortalLogin &l) { asked.push_back(l); };
    w.signIn();
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(w.status()->stringValue(), "Pick a saved login first.");

    // Clicking the button after selecting a row passes the stored login, equal to the vault's
    // copy, to the hook once.
    w.selectRow(0);
    w.signInButton()->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], PortalVault::all()[0]);

    // A login that was deleted behind the window's back is not signed in.
    w.onSignIn = nullptr;
    // With the hook cleared, signIn on a loaded login does nothing.
    w.signIn(); // loaded, no hook: nothing happens
    ASSERT_TRUE(PortalVault::remove("A1").ok());
    w.newItem();
    w.signIn();
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(PortalLoginsWindowTest, SignInThroughTheHookRunsTheAutofill)
{
    // Tabs opened by the pane use the shared test profile.
    BrowserTab::profile = [] { return webProfile(); };
    BrowserPane pane(QRect(0, 0, 900, 600));
    ASSERT_TRUE(PortalVault::upsert({"A1", "Arvind", "Other", "arv", "", "", 0}, QString("pw")).ok());
    ASSERT_TRUE(PortalVault::upsert({"B2", "Bharat", "GST", "bh", "", "", 0}).ok());
    PortalLoginsWindow &w = open();
    QStringList outcomes;
    // The hook runs the real PortalSignIn flow on the pane and records each outcome string it
    // reports.
    w.onSignIn = [&](const PortalLogin &l) {
        PortalSignIn::run(pane, l, [&](const QString &outcome) { outcomes.append(outcome); });
    };
    const int tabs = int(pane.tabs().size());
    struct Case {
        int row;
        const char *outcome;
    } cases[] = {{0, "no_login_page"}, {1, "no_password"}};
    for (const Case &c : cases) {
        outcomes.clear();
        w.selectRow(c.row);
        w.signIn();
        ASSERT_TRUE(waitFor([&] { return !outcomes.isEmpty(); }));
        EXPECT_EQ(outcomes, QStringList{c.outcome});
    }
    // Neither outcome opens a tab in the pane.
    EXPECT_EQ(int(pane.tabs().size()), tabs) << "nothing opened without a page and a password";
}

TEST_F(PortalLoginsWindowTest, RepaintKeepsTheFormAndTheStatus)
{
    ASSERT_TRUE(PortalVault::upsert({"A1", "Arvind", "GST", "arv", "", "", 0}).ok());
    PortalLoginsWindow &w = open();
    w.selectRow(0);
    // Unsaved typing and the status text must survive a theme switch and a repaint.
    w.passwordField()->setText("typing");
    w.noteField()->setText("half a note");
    const QString status = w.status()->stringValue();

    Theme::setOverride(QStringLiteral("dark"));
    // After the switch to dark, the row without a password keeps its amber detail colour, and the
    // client text takes the dark ink colour.
    w.repaint();
    EXPECT_EQ(w.clientField()->text(), "Arvind");
    EXPECT_EQ(w.passwordField()->text(), "typing");
    EXPECT_EQ(w.noteField()->text(), "half a note");
    EXPECT_EQ(w.status()->stringValue(), status);
    EXPECT_EQ(w.status()->palette().color(QPalette::WindowText), PanelKit::tone(status));
    EXPECT_EQ(rowColor(w, 0), Theme::amberInk());
    EXPECT_EQ(w.table()->model()->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), Theme::ink());
    // Every main widget is still inside the window and visible after the rebuild.
    for (QWidget *f : std::initializer_list<QWidget *>{w.clientField(), w.portalField(), w.table(), w.status(),
                                                       w.saveButton(), w.signInButton()}) {
        EXPECT_TRUE(w.isAncestorOf(f));
        EXPECT_TRUE(f->isVisible());
    }
    // The buttons still act after the rebuild.
    w.saveButton()->click();
    // Saving after the rebuild stores the password typed before it.
    EXPECT_EQ(PortalVault::password("A1"), QString("typing"));
}

TEST_F(PortalLoginsWindowTest, ItsButtonsArePillsInBothThemes)
{
    ASSERT_TRUE(PortalVault::upsert({"A1", "Arvind", "GST", "arv", "", "", 0}).ok());
    PortalLoginsWindow &w = open();
    for (bool dark : {false, true}) {
        Theme::setOverride(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        w.repaint();
        // Posted events are flushed so the buttons' new style sheets and heights are in place
        // before checking.
        QCoreApplication::sendPostedEvents();
        for (QPushButton *b : w.findChildren<QPushButton *>()) {
            if (!b->isVisible())
                continue;
            // A pill has a corner radius of half the button's height, written into its style
            // sheet; hidden buttons are skipped.
            EXPECT_TRUE(b->styleSheet().contains(QStringLiteral("border-radius:%1px").arg(b->height() / 2.0)))
                << TestKit::shown(b->text()).toStdString() << " at height " << b->height();
        }
        // Writes a screenshot of each theme when this environment variable names a folder.
        const QString dir = qEnvironmentVariable("VELTO_PANEL_SHOTS");
        if (!dir.isEmpty())
            w.grab().save(dir + (dark ? QStringLiteral("/portals-dark.png") : QStringLiteral("/portals-light.png")));
    }
}

TEST_F(PortalLoginsWindowTest, TheFormFollowsTheWindowsSize)
{
    PortalLoginsWindow &w = open();
    w.resize(1060, 660);
    // At 1060×660 the sign-in button settles at x 908; the wait covers the layout that runs after
    // the resize.
    ASSERT_TRUE(waitFor([&] { return w.signInButton()->geometry().x() == 908; }));
    EXPECT_EQ(w.signInButton()->geometry().y(), 660 - 20 - 32) << "kept at the bottom";
    // 660 − 20 − 32 = 608, so the New button shares the sign-in button's top and 32 px height, 22
    // px in from the left edge.
    EXPECT_EQ(w.newButton()->geometry(), QRect(22, 608, 118, 32));
    // Every field, the portal's box too, takes the card's width, edge to edge with the others.
    const QRect url = w.urlField()->parentWidget()->geometry();
    // The window grew 200 px over its 860 opening width, and the URL field's box grew by the same
    // from 386.
    EXPECT_EQ(url.width(), 386 + 200);
    for (QWidget *f : std::initializer_list<QWidget *>{w.clientField(), w.portalField(), w.usernameField(),
                                                       w.passwordField(), w.noteField()}) {
        const QRect r = f->parentWidget()->geometry();
        EXPECT_EQ(r.left(), url.left());
        EXPECT_EQ(r.right(), url.right());
    }
    // The user id's hint shows whole.
    QLineEdit *user = w.usernameField();
    // The box must fit its hint text plus 16 px.
    EXPECT_GE(user->width(), user->fontMetrics().horizontalAdvance(user->placeholderText()) + 16);
}

TEST_F(PortalLoginsWindowTest, TheButtonsActOnlyWhenThereIsSomethingToActOn)
{
    PortalLoginsWindow &w = open();
    // Nothing saved and nothing typed: a hint, and neither Save nor Delete.
    EXPECT_FALSE(w.emptyNote()->isHidden());
    EXPECT_FALSE(w.emptyNote()->text().isEmpty());
    EXPECT_FALSE(w.saveButton()->isEnabled());
    EXPECT_FALSE(w.deleteButton()->isEnabled());
    // A new login typed in can be saved; only a saved one can be deleted.
    w.clientField()->setText("Quenby Exports");
    EXPECT_FALSE(w.saveButton()->isEnabled()) << "the user id is needed too";
    w.usernameField()->setText("quenby_gst");
    EXPECT_TRUE(w.saveButton()->isEnabled());
    EXPECT_FALSE(w.deleteButton()->isEnabled());
    // Saving the first login hides the hint and enables Delete; Save stays enabled while that
    // login is loaded.
    w.saveButton()->click();
    ASSERT_EQ(w.items().size(), 1u);
    EXPECT_TRUE(w.emptyNote()->isHidden());
    EXPECT_TRUE(w.saveButton()->isEnabled());
    EXPECT_TRUE(w.deleteButton()->isEnabled());
    // newItem empties the form and disables both buttons; selecting the row enables Delete again.
    w.newItem();
    EXPECT_FALSE(w.saveButton()->isEnabled());
    EXPECT_FALSE(w.deleteButton()->isEnabled());
    w.selectRow(0);
    EXPECT_TRUE(w.deleteButton()->isEnabled());
    DialogAnswers answers;
    answers.alert(0);
    // Deleting the last login brings the hint back and disables both buttons.
    w.deleteButton()->click();
    EXPECT_TRUE(w.items().empty());
    EXPECT_FALSE(w.emptyNote()->isHidden());
    EXPECT_FALSE(w.deleteButton()->isEnabled());
    EXPECT_FALSE(w.saveButton()->isEnabled());
}

} // namespace
