// The sessions sidebar: what it lists for the folders, the engine's sessions
// and the account reply, how it paints, and which callback each click reaches.
#include "AppTestKit.h"
#include "app/Sidebar.h"
#include "app/SidebarData.h"
#include "core/EnvFile.h"
#include "core/Globals.h"
#include "support/FakeHttpServer.h"
#include "ui/Theme.h"
#include "ui/ViewLayer.h"

#include <QGraphicsDropShadowEffect>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace AppTestKit;
using TestKit::FakeReply;
using TestKit::waitFor;

namespace {

// Builds one engine session record in the shape the sidebar reads: id, title, directory and
// time.updated as a number. The updated value alone decides the newest-first order in the tests
// below.
QJsonObject session(const QString &id, const QString &title, const QString &dir, double updated)
{
    return {{"id", id}, {"title", title}, {"directory", dir}, {"time", QJsonObject{{"updated", updated}}}};
}

// Each test gets a fresh sidebar, 256 wide and 760 tall, and a test server whose GET /session
// answer is engineSessions as it stands when the request arrives. A test changes that array, or
// replaces the handler, and then calls refresh to see the new list.
class SidebarTest : public TestKit::HomeTest {
protected:
    ScopedTimeScale scale{1.0};
    std::unique_ptr<Sidebar> sidebar;
    TestKit::FakeHttpServer engine;
    // The handler below captures this, not a copy of the array, so edits made after SetUp show up
    // in the next reply.
    QJsonArray engineSessions;

    void SetUp() override
    {
        HomeTest::SetUp();
        // Number grouping in plan prices depends on the default locale. Fixing it to US English
        // makes a price of 1499 read "1,499" on any machine. TearDown puts the system locale back.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Colour checks compare against Theme's values, so one palette is forced here. The
        // dark-mode tests switch it themselves, and TearDown clears the override.
        Theme::setOverride(QString("light"));
        sidebar = std::make_unique<Sidebar>(QRect(0, 0, 256, 760));
        engine.on("GET", "/session", [this](const TestKit::RecordedRequest &) {
            return FakeReply::json(QJsonDocument(engineSessions));
        });
    }
    void TearDown() override
    {
        // The sidebar is destroyed first, while the theme and locale it was built under are still
        // in force.
        sidebar.reset();
        Theme::setOverride(std::nullopt);
        QLocale::setDefault(QLocale::system());
        HomeTest::TearDown();
    }
    // Refreshes from the fake engine and waits for done.
    void refresh()
    {
        // refreshSessions answers asynchronously, so done is set from its callback and waitFor
        // turns the event loop until then, for at most 15 s. An ASSERT here returns only from this
        // helper: a timeout fails the test, but the caller goes on.
        bool done = false;
        sidebar->refreshSessions(engine.port(), [&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }, 15000));
    }
    // The list as text: "# Header", "row title [tag]" with "*" when selected,
    // "note" for the no-sessions note.
    QStringList listed() const
    {
        // Each view from listViews is classed in turn. A HoverRow gives its label and tag, for
        // example "Sharma [0]*" for a selected folder row with tag 0. A view holding a QLabel
        // named "note" gives "note". Anything else counts as a section header and gives "# " plus
        // its first label's text.
        QStringList out;
        for (QWidget *w : sidebar->listViews()) {
            if (auto *row = qobject_cast<HoverRow *>(w)) {
                out << row->label() + QString(" [%1]").arg(row->tag()) + (row->selected() ? "*" : "");
            } else if (w->findChild<QLabel *>("note")) {
                out << "note";
            } else {
                out << "# " + w->findChild<QLabel *>()->text();
            }
        }
        return out;
    }
    // Returns the first row whose label matches exactly, or nullptr. The tests use nullptr to show
    // that a row is not listed.
    HoverRow *row(const QString &label) const
    {
        for (HoverRow *r : sidebar->rows())
            if (r->label() == label)
                return r;
        return nullptr;
    }
};

// Covers what an unknown account shows, what setAccount(std::nullopt) reveals, how setFolders
// enables the new-session button, and the fixed geometry of the button, the account box and the
// scroll view.
TEST_F(SidebarTest, StartsBlankUntilSignedIn)
{
    // Nothing stands in for an account not known yet, and no session can start.
    EXPECT_TRUE(sidebar->listViews().isEmpty());
    EXPECT_EQ(sidebar->nameLabel()->text(), "");
    EXPECT_EQ(sidebar->planLabel()->text(), "");
    EXPECT_TRUE(sidebar->planChip()->isHidden());
    EXPECT_EQ(sidebar->firmLabel()->text(), "");
    EXPECT_EQ(sidebar->usageText()->text(), "");
    EXPECT_TRUE(sidebar->usageTrack()->isHidden());
    EXPECT_EQ(sidebar->avatar()->text(), "");
    EXPECT_TRUE(sidebar->avatar()->isHidden());
    EXPECT_TRUE(sidebar->chevron()->isHidden());
    EXPECT_FALSE(sidebar->newButton()->isEnabled());
    EXPECT_EQ(sidebar->usageFill()->width(), 0);
    EXPECT_TRUE(sidebar->walletButton()->isHidden());

    // Signed in without a reply: the menu, nothing more.
    sidebar->setAccount(std::nullopt);
    EXPECT_FALSE(sidebar->chevron()->isHidden());
    EXPECT_TRUE(sidebar->avatar()->isHidden());
    EXPECT_TRUE(sidebar->planChip()->isHidden());
    // The avatar shows the name's first letter in upper case, so a lower-case name still gives a
    // capital initial.
    sidebar->setAccount(QJsonObject{{"profile", QJsonObject{{"name", "asha"}}}, {"plan", QJsonObject{{"name", "Pro"}}}});
    EXPECT_FALSE(sidebar->avatar()->isHidden());
    EXPECT_EQ(sidebar->avatar()->text(), "A");
    EXPECT_FALSE(sidebar->planChip()->isHidden());
    EXPECT_FALSE(sidebar->usageTrack()->isHidden());
    // The new-session button follows whether there is a current folder: one folder enables it, and
    // an empty list with an empty current folder disables it again.
    sidebar->setFolders({"/c/A"}, "/c/A");
    EXPECT_TRUE(sidebar->newButton()->isEnabled());
    sidebar->setFolders({}, "");
    EXPECT_FALSE(sidebar->newButton()->isEnabled());
    // The fixed parts where the main window expects them.
    EXPECT_EQ(sidebar->newButton()->geometry(), QRect(10, 10, 236, 32));
    EXPECT_EQ(sidebar->accountBox()->geometry(), QRect(10, 760 - 148, 236, 138));
    EXPECT_EQ(sidebar->scrollView()->geometry(), QRect(0, 50, 256, 760 - 204));
    sidebar->show();
    sidebar->resize(256, 500);
    // After a resize to 500, the box moves to 352 and the scroll view's height becomes 500 − 204 =
    // 296, so only the scroll view takes up the change.
    EXPECT_EQ(sidebar->accountBox()->geometry(), QRect(10, 500 - 148, 236, 138)) << "the box stays at the bottom";
    EXPECT_EQ(sidebar->scrollView()->height(), 296);
}

// Six records go in. The one without an id is dropped, leaving five, sorted newest first: s2
// (300), s3 (200), s1 (100), s5 (100), s4 (no time). Only the /c/Sharma ones are shown. Each row's
// tag is its index in that whole list, not its place on screen, so s3 shows as [1] and s4 as [4].
// Between s1 and s5, whose times are equal, the engine's order holds. Mail is [3] because tag 2
// belongs to the Wallet row, which needs a wallet in the account.
TEST_F(SidebarTest, ListsTheCurrentFoldersSessionsNewestFirst)
{
    engineSessions = {session("s1", "GSTR-1 March", "/c/Sharma", 100), session("s2", "Other client", "/c/Mehta", 300),
                      session("s3", "", "/c/Sharma", 200), QJsonObject{{"id", "s4"}, {"directory", "/c/Sharma"}},
                      session("s5", "Same time", "/c/Sharma", 100), QJsonObject{{"title", "no id"}}};
    sidebar->setFolders({"/c/Sharma", "/c/Mehta", "/c/Sharma2"}, "/c/Sharma");
    sidebar->setCurrentSession("s1");
    refresh();
    EXPECT_EQ(listed(), (QStringList{"# WORK", "Skills \u2014 start a job [0]", "Case Board [1]", "Mail [3]",
                                     "# FOLDERS", "Sharma [0]*", "Mehta [1]", "Sharma2 [2]", "# SESSIONS",
                                     "Untitled [1]", "GSTR-1 March [2]*", "Same time [3]", "Untitled [4]"}));
    // The whole list is kept; only the display is filtered.
    ASSERT_EQ(sidebar->sessions().size(), 5);
    EXPECT_EQ(sidebar->sessions()[0].id, "s2");
    // A record without a time counts as time 0, so it sorts after every dated one.
    EXPECT_EQ(sidebar->sessions()[4].id, "s4") << "no time sorts last";

    // A click on a session row opens the session at its tag.
    QList<SessionRow> opened;
    // The click hands back the session as listed. The agent is empty because the record had none.
    sidebar->onOpenSession = [&](const SessionRow &r) { opened << r; };
    row("GSTR-1 March")->button()->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], (SessionRow{"s1", "GSTR-1 March", "/c/Sharma", 100, ""}));

    // Another folder: its sessions only; none there shows the note.
    sidebar->setFolders({"/c/Mehta", "/c/Sharma"}, "/c/Mehta");
    EXPECT_EQ(listed().mid(4), (QStringList{"# FOLDERS", "Mehta [0]*", "Sharma [1]", "# SESSIONS", "Other client [0]"}));
    sidebar->setFolders({"/c/Sharma2"}, "/c/Sharma2");
    EXPECT_EQ(listed().mid(4), (QStringList{"# FOLDERS", "Sharma2 [0]*", "# SESSIONS", "note"}));
    EXPECT_EQ(sidebar->listViews().last()->findChild<QLabel *>("note")->text(),
              "No sessions yet. Start one above \u2014 you can run several at the same time, one per client.");
    // Paths compare exactly, with no clean-up.
    sidebar->setFolders({"/c/Sharma"}, "/c/Sharma/");
    EXPECT_EQ(listed().mid(4), (QStringList{"# FOLDERS", "Sharma [0]", "# SESSIONS", "note"}));
}

// Checks that an answer the sidebar cannot use empties the list but still calls done, and that a
// port outside the valid range is never asked and done is never called.
TEST_F(SidebarTest, FailedRefreshEmptiesTheListAndBadPortsDoNothing)
{
    engineSessions = {session("s1", "Work", "/c/A", 1)};
    sidebar->setFolders({"/c/A"}, "/c/A");
    refresh();
    EXPECT_EQ(sidebar->sessions().size(), 1);

    // There are three bad answers: text that is not JSON, an object instead of an array, and an
    // array with one non-object item. In each case the whole reply is rejected, not only the bad
    // item.
    for (const FakeReply &bad : {FakeReply::text("not json"), FakeReply::json(QJsonObject{{"id", "x"}}),
                                 FakeReply::json(QJsonDocument(QJsonArray{session("s1", "a", "/c/A", 1), 5}))}) {
        engine.on("GET", "/session", bad);
        refresh();
        EXPECT_TRUE(sidebar->sessions().isEmpty());
        EXPECT_EQ(listed().last(), "note");
        // A good reply is restored before the next bad one, so each bad reply is seen to empty a
        // list that was full.
        engine.on("GET", "/session", FakeReply::json(QJsonDocument(QJsonArray{session("s1", "a", "/c/A", 1)})));
        refresh();
        ASSERT_EQ(sidebar->sessions().size(), 1);
    }
    // Nobody at the port: still done, list emptied.
    const int deadPort = [] {
        TestKit::FakeHttpServer gone;
        return int(gone.port());
    }();
    bool done = false;
    sidebar->refreshSessions(deadPort, [&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }, 15000));
    EXPECT_TRUE(sidebar->sessions().isEmpty());

    engine.clearRequests();
    // 0, −1 and 70000 all lie outside 1–65535. For these, refreshSessions neither sends a request
    // nor calls done. The 50 ms spin gives any queued callback time to run.
    for (int port : {0, -1, 70000}) {
        bool called = false;
        sidebar->refreshSessions(port, [&] { called = true; });
        TestKit::spin(50);
        EXPECT_FALSE(called) << port;
    }
    EXPECT_TRUE(engine.requests().isEmpty());
}

// A client folder that is a git repository of its own is a project of its
// own to the engine, listed only when that folder is asked for: the sidebar
// asks for every project inside the current folder and shows those sessions
// beside the folder's own (a folder merely starting with the same letters is
// not inside it).
TEST_F(SidebarTest, SessionsOfProjectsInsideTheFolderAreListedToo)
{
    // The project list holds the root "/", a project inside /c/A, one at /c/AB that only shares
    // the first letters, one whose worktree is a number, and a bare number. Only the project
    // inside /c/A should be asked for.
    engineSessions = {session("s1", "Root", "/c/A", 1), session("s9", "Elsewhere", "/x", 9)};
    engine.on("GET", "/project",
              FakeReply::json(QJsonDocument(QJsonArray{QJsonObject{{"id", "global"}, {"worktree", "/"}},
                                                       QJsonObject{{"id", "p1"}, {"worktree", "/c/A/Acme Traders"}},
                                                       QJsonObject{{"id", "p2"}, {"worktree", "/c/AB"}},
                                                       QJsonObject{{"id", "p3"}, {"worktree", 5}}, 7})));
    // The handler answers by the decoded directory query. No query gives the plain list. The
    // project's folder gives its two sessions, one of them already in the plain list.
    engine.on("GET", "/session", [this](const TestKit::RecordedRequest &r) {
        const QString dir = r.queryItems().queryItemValue("directory", QUrl::FullyDecoded);
        if (dir == "/c/A/Acme Traders")
            return FakeReply::json(QJsonDocument(
                QJsonArray{session("s2", "Acme", "/c/A/Acme Traders", 5), session("s1", "Root", "/c/A", 1)}));
        // Any other folder would get s3. Since s3 never appears in the results, no other folder
        // was asked for.
        if (!dir.isEmpty())
            return FakeReply::json(QJsonDocument(QJsonArray{session("s3", "Other", dir, 7)}));
        return FakeReply::json(QJsonDocument(engineSessions));
    });
    sidebar->setFolders({"/c/A"}, "/c/A");
    refresh();
    QStringList ids;
    for (const SessionRow &r : sidebar->sessions())
        ids << r.id;
    // s1 comes back in two lists but appears once. The merged order by time is s9 (9), s2 (5), s1
    // (1). s9 is kept in sessions() but not displayed, because /x is outside /c/A.
    EXPECT_EQ(ids, (QStringList{"s9", "s2", "s1"})) << "each session once, newest first";
    // The project's sessions show beside the folder's own. Their tags, 1 and 2, are their indices
    // in the merged list, behind s9 at 0.
    EXPECT_EQ(listed().mid(listed().indexOf("# SESSIONS")), (QStringList{"# SESSIONS", "Acme [1]", "Root [2]"}));
    QStringList asked;
    for (const auto &r : engine.requests())
        asked << QString::fromLatin1(r.method) + " " + r.path + (r.query.isEmpty() ? QString() : "?" + r.query);
    // Sorted because the three requests may arrive in any order.
    asked.sort();
    EXPECT_EQ(asked, (QStringList{"GET /project", "GET /session", "GET /session?directory=%2Fc%2FA%2FAcme%20Traders"}));

    // Without an answer to the project list, the folder's own sessions remain.
    engine.on("GET", "/project", FakeReply::text("no", 500));
    refresh();
    ASSERT_EQ(sidebar->sessions().size(), 2);
    EXPECT_EQ(listed().mid(listed().indexOf("# SESSIONS")), (QStringList{"# SESSIONS", "Root [1]"}));
}

// A folder with a year of sessions lists the newest page of them; "Show
// older" lists a page more each time, until none remain.
TEST_F(SidebarTest, ALongListShowsTheNewestPageAndOlderOnDemand)
{
    // With page size P, the pages show P, 2P and then all 2P + 7 rows. The session in /c/B is
    // newer than every job, so it takes index 0. The newest job therefore has tag 1, and the job
    // at place k has tag k.
    const int total = Sidebar::kSessionPage * 2 + 7;
    for (int i = 0; i < total; ++i)
        engineSessions.append(session(QString("s%1").arg(i), QString("Job %1").arg(i), "/c/A", i));
    engineSessions.append(session("other", "Elsewhere", "/c/B", total + 1));
    sidebar->setFolders({"/c/A", "/c/B"}, "/c/A");
    refresh();
    const auto sessionRows = [this] {
        const QStringList all = listed();
        return all.mid(all.indexOf("# SESSIONS") + 1);
    };
    for (int page = 1; page <= 3; ++page) {
        const int shown = std::min(total, page * Sidebar::kSessionPage);
        const QStringList rows = sessionRows();
        ASSERT_EQ(rows.size(), shown + (shown < total ? 1 : 0)) << page;
        // On page 1, shown is P, so the last job row is Job (total − P), with tag P.
        EXPECT_EQ(rows.first(), QString("Job %1 [1]").arg(total - 1)) << "newest first, tag is the place in the list";
        EXPECT_EQ(rows.at(shown - 1), QString("Job %1 [%2]").arg(total - shown).arg(shown)) << page;
        if (shown < total) {
            // The "Show older" row carries tag 0. It is told apart from other rows by its label,
            // not its tag.
            EXPECT_EQ(rows.last(), "Show older [0]");
            row("Show older")->button()->click();
        } else {
            // On page 3, shown reaches total and the "Show older" row is gone.
            EXPECT_EQ(row("Show older"), nullptr);
        }
    }
    // The oldest row opens its own session.
    QStringList opened;
    sidebar->onOpenSession = [&](const SessionRow &r) { opened << r.id; };
    row("Job 0")->button()->click();
    EXPECT_EQ(opened, QStringList{"s0"});

    // Another folder starts again at the newest page.
    sidebar->setFolders({"/c/B", "/c/A"}, "/c/B");
    sidebar->setFolders({"/c/A", "/c/B"}, "/c/A");
    EXPECT_EQ(sessionRows().size(), Sidebar::kSessionPage + 1);
}

// A refresh keeps the rows of the sessions still listed: the same views,
// with a changed title where it changed; a new session gets a new row, a
// gone one loses its row, and a row whose session moved opens the session
// now at its place.
TEST_F(SidebarTest, ARefreshChangesOnlyWhatChanged)
{
    // Five jobs, s0 to s4, with times 10 to 14, so s4 is listed first and s2 is marked.
    for (int i = 0; i < 5; ++i)
        engineSessions.append(session(QString("s%1").arg(i), QString("Job %1").arg(i), "/c/A", 10 + i));
    sidebar->setFolders({"/c/A"}, "/c/A");
    sidebar->setCurrentSession("s2");
    refresh();
    QHash<QString, QPointer<HoverRow>> before;
    for (HoverRow *r : sidebar->rows())
        before.insert(r->label(), r);
    QWidget *dropped = before.value("Job 0");
    const QList<QWidget *> viewsBefore = sidebar->listViews();

    refresh();
    // An unchanged reply keeps every view pointer; nothing is rebuilt.
    EXPECT_EQ(sidebar->listViews(), viewsBefore) << "the same list answers again: nothing is made anew";

    // s4 renamed, s0 gone, s5 new (newest), s1 updated (now second).
    engineSessions = {session("s1", "Job 1", "/c/A", 30), session("s2", "Job 2", "/c/A", 12),
                      session("s3", "Job 3", "/c/A", 13), session("s4", "Renamed", "/c/A", 14),
                      session("s5", "Job 5", "/c/A", 40)};
    refresh();
    QStringList all = listed();
    EXPECT_EQ(all.mid(all.indexOf("# SESSIONS") + 1),
              (QStringList{"Job 5 [0]", "Job 1 [1]", "Renamed [2]", "Job 3 [3]", "Job 2 [4]*"}));
    // The QPointer comparisons show that the same widgets survived. A renamed session keeps its
    // row and only the text changes.
    EXPECT_EQ(row("Job 1"), before.value("Job 1"));
    EXPECT_EQ(row("Job 2"), before.value("Job 2"));
    EXPECT_EQ(row("Job 3"), before.value("Job 3"));
    EXPECT_EQ(row("Renamed"), before.value("Job 4")) << "a new title in the same row";
    EXPECT_EQ(row("Renamed")->button()->text(), "Renamed");
    EXPECT_FALSE(before.value("Job 5"));
    // The row of s0, which is gone from the reply, is no longer among the views.
    EXPECT_FALSE(sidebar->listViews().contains(dropped));
    // The work and folder views were not touched either.
    for (QWidget *w : viewsBefore.mid(0, viewsBefore.indexOf(before.value("Job 4").data())))
        EXPECT_TRUE(sidebar->listViews().contains(w));

    // Clicks follow the new places.
    QStringList opened;
    sidebar->onOpenSession = [&](const SessionRow &r) { opened << r.id; };
    // Job 1 moved from tag 3 to tag 1. Its click still opens s1, so a kept row follows its
    // session's new place.
    row("Job 1")->button()->click();
    row("Job 2")->button()->click();
    EXPECT_EQ(opened, (QStringList{"s1", "s2"}));

    // Marking another session repaints two rows and makes none.
    const QList<QWidget *> viewsNow = sidebar->listViews();
    // Marking another session only changes selection flags: the view list is the same afterwards.
    sidebar->setCurrentSession("s3");
    EXPECT_EQ(sidebar->listViews(), viewsNow);
    EXPECT_TRUE(row("Job 3")->selected());
    EXPECT_FALSE(row("Job 2")->selected());

    // None left: the note.
    engineSessions = {};
    refresh();
    all = listed();
    EXPECT_EQ(all.mid(all.indexOf("# SESSIONS") + 1), QStringList{"note"});
}

// Each case builds a new Sidebar, so no field from an earlier reply carries over. The next test
// shows that a later, partial reply would otherwise keep old values.
TEST_F(SidebarTest, AccountReplies)
{
    struct Case {
        const char *name;
        std::optional<QJsonObject> reply;
        QString nameLine, firm, initial, plan;
        bool chip;
        QString wallet; // empty: hidden
        QString usage;
        double pct;
    };
    const QJsonObject profile{{"name", "asha rao"}, {"email", "asha@rao.in"}, {"firm", "Rao & Co"}};
    // The plan reads as its name in upper case, plus the price grouped by the US locale. The
    // wallet line begins with a space. Of the limits 42, 71 and 71, the highest wins, and of the
    // two at 71 the first, Weekly, wins. That gives "71% used" and a bar fraction of 0.71.
    const QList<Case> cases = {
        {"full",
         QJsonObject{{"profile", profile},
                     {"plan", QJsonObject{{"name", "Pro"}, {"price_inr", 1499}}},
                     {"wallet", QJsonObject{{"balance", "\u20B9500"}, {"payg_ai", true}}},
                     {"limits", QJsonArray{QJsonObject{{"pct", 42}, {"label", "Monthly"}},
                                           QJsonObject{{"pct", 71}, {"label", "Weekly"}},
                                           QJsonObject{{"pct", 71}, {"label", "Daily"}}}}},
         "asha rao", "Rao & Co", "A", "PRO \u00B7 \u20B91,499/mo", true,
         " Wallet \u20B9500 \u00B7 pay as you go on", "Weekly \u00B7 71% used", 0.71},
        {"e-mail only",
         QJsonObject{{"profile", QJsonObject{{"name", ""}, {"email", "\u00E9lan@firm.in"}}},
                     {"plan", QJsonObject{{"price_inr", 0}}},
                     {"wallet", QJsonObject{{"balance", "\u20B90"}}},
                     {"limits", QJsonArray{}}},
         "\u00E9lan@firm.in", "\u00E9lan@firm.in", "\u00C9", "TRIAL", true, " Wallet \u20B90 \u00B7 Recharge",
         "No usage yet", 0},
        {"empty plan name, over the limit",
         QJsonObject{{"profile", profile},
                     {"plan", QJsonObject{{"name", ""}, {"price_inr", 0}}},
                     {"wallet", QJsonObject{{"balance", 250}}},
                     {"limits", QJsonArray{QJsonObject{{"pct", 140}}}}},
         "asha rao", "Rao & Co", "A", "", false, "", "No usage yet", 1.0},
        {"pct of another type", QJsonObject{{"profile", profile}, {"limits", QJsonArray{QJsonObject{{"pct", "90"}, {"label", "M"}}}}},
         "asha rao", "Rao & Co", "A", "", false, "", "M \u00B7 0% used", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sidebar s(QRect(0, 0, 256, 760));
        s.setAccount(c.reply);
        EXPECT_EQ(s.account(), c.reply);
        EXPECT_EQ(s.nameLabel()->text(), c.nameLine);
        EXPECT_EQ(s.firmLabel()->text(), c.firm);
        EXPECT_EQ(s.initial(), c.initial);
        EXPECT_EQ(s.avatar()->text(), c.initial);
        EXPECT_EQ(s.planLabel()->text(), c.plan);
        EXPECT_EQ(!s.planChip()->isHidden(), c.chip);
        EXPECT_EQ(s.walletTitle(), c.wallet);
        EXPECT_EQ(s.walletButton()->isHidden(), c.wallet.isEmpty());
        EXPECT_EQ(s.walletButton()->text(), c.wallet);
        EXPECT_EQ(s.usageText()->text(), c.usage);
        EXPECT_DOUBLE_EQ(s.usagePct(), c.pct);
    }
}

// After one full reply, later replies that lack parts change only the name line. The firm, plan,
// wallet and usage keep their earlier values.
TEST_F(SidebarTest, AReplyWithoutAProfileNamesTheSeatAndLeavesTheRest)
{
    sidebar->setAccount(QJsonObject{{"profile", QJsonObject{{"name", "Asha"}, {"firm", "Rao & Co"}}},
                                    {"plan", QJsonObject{{"name", "Pro"}}},
                                    {"wallet", QJsonObject{{"balance", "\u20B95"}}},
                                    {"limits", QJsonArray{QJsonObject{{"pct", 50}, {"label", "Monthly"}}}}});
    const auto unchanged = [&] {
        EXPECT_EQ(sidebar->firmLabel()->text(), "Rao & Co");
        EXPECT_EQ(sidebar->initial(), "A");
        EXPECT_EQ(sidebar->planLabel()->text(), "PRO");
        EXPECT_FALSE(sidebar->walletButton()->isHidden());
        EXPECT_EQ(sidebar->usageText()->text(), "Monthly \u00B7 50% used");
    };
    // With no reply and no seat file, the name line reads "Signed in".
    sidebar->setAccount(std::nullopt);
    EXPECT_EQ(sidebar->nameLabel()->text(), "Signed in");
    unchanged();
    // Once the seat file holds an e-mail, that address becomes the name line for an empty object,
    // a profile that is not an object, and no reply at all.
    writeSecret(SEAT_ENV, "PAVI_SEAT_TOKEN=t\nPAVI_SEAT_EMAIL=asha@rao.in\n");
    for (const std::optional<QJsonObject> &reply :
         {std::optional<QJsonObject>(QJsonObject{}), std::optional<QJsonObject>(QJsonObject{{"profile", "Asha"}}),
          std::optional<QJsonObject>(std::nullopt)}) {
        sidebar->setAccount(reply);
        EXPECT_EQ(sidebar->nameLabel()->text(), "asha@rao.in");
        unchanged();
    }
}

// The Wallet row, with tag 2 between Case Board and Mail, appears only while the account carries a
// wallet object. A new account reply rebuilds the list even though the folders did not change.
TEST_F(SidebarTest, TheWalletRowFollowsTheAccount)
{
    sidebar->setFolders({}, "/c/A");
    EXPECT_EQ(row("Wallet"), nullptr);
    sidebar->setAccount(QJsonObject{{"profile", QJsonObject{{"name", "A"}}}, {"wallet", QJsonObject{{"balance", "\u20B91"}}}});
    ASSERT_NE(row("Wallet"), nullptr) << "the line appeared: the list was rebuilt";
    EXPECT_EQ(row("Wallet")->tag(), 2);
    sidebar->setAccount(QJsonObject{{"profile", QJsonObject{{"name", "A"}}}});
    EXPECT_EQ(row("Wallet"), nullptr);

    // A wallet without a text balance: no line, but the row.
    sidebar->setAccount(QJsonObject{{"profile", QJsonObject{{"name", "A"}}}, {"wallet", QJsonObject{{"balance", 3}}}});
    EXPECT_TRUE(sidebar->walletButton()->isHidden());
    EXPECT_NE(row("Wallet"), nullptr);
}

TEST_F(SidebarTest, UsageBarAndPlanChipGeometry)
{
    struct Case {
        int pct;
        QColor from, to;
    };
    // The bar colours go by pct: above 90 uses stamp, 71 to 90 uses amber, and 70 or less a
    // gradient from 0x7C9BFF to royal. Each boundary is tested on both sides.
    for (const Case &c : QList<Case>{{91, Theme::stamp(), Theme::stamp()},
                                      {90, Theme::amber(), Theme::amber()},
                                      {71, Theme::amber(), Theme::amber()},
                                      {70, Theme::hex(0x7C9BFF), Theme::royal()},
                                      {0, Theme::hex(0x7C9BFF), Theme::royal()}}) {
        sidebar->setAccount(
            QJsonObject{{"profile", QJsonObject{{"name", "A"}}}, {"limits", QJsonArray{QJsonObject{{"pct", c.pct}}}}});
        EXPECT_EQ(sidebar->usageColors(), qMakePair(c.from, c.to)) << c.pct;
        // The fill width is round(track × pct / 100). For 71 on the 212-pixel track, that is
        // round(150.52) = 151.
        EXPECT_EQ(sidebar->usageFill()->width(), qRound(sidebar->usageTrack()->width() * c.pct / 100.0)) << c.pct;
    }
    // The track is 236 − 24 = 212, the account box's width less 12 on each side.
    EXPECT_EQ(sidebar->usageTrack()->width(), 236 - 24);

    // A long name and price cap the chip at the track width of 212. The label sits 8 in and is 16
    // narrower, so it keeps 8 pixels on each side.
    sidebar->setAccount(QJsonObject{{"profile", QJsonObject{{"name", "A"}}},
                                    {"plan", QJsonObject{{"name", "Enterprise plan for very large firms"},
                                                         {"price_inr", 1234567}}}});
    EXPECT_EQ(sidebar->planChip()->width(), 236 - 24);
    EXPECT_EQ(sidebar->planLabel()->width(), sidebar->planChip()->width() - 16);
    EXPECT_EQ(sidebar->planLabel()->x(), 8);
    sidebar->setAccount(QJsonObject{{"profile", QJsonObject{{"name", "A"}}}, {"plan", QJsonObject{{"name", "Pro"}}}});
    // A short name shrinks the chip to the label plus 16, while its height stays at 18.
    EXPECT_LT(sidebar->planChip()->width(), 100);
    EXPECT_EQ(sidebar->planChip()->width(), sidebar->planLabel()->width() + 16);
    EXPECT_EQ(sidebar->planChip()->height(), 18);
}

TEST_F(SidebarTest, PlanTextFollowsTheLocale)
{
    const QJsonObject pro{{"name", "Pro"}, {"price_inr", 1499}};
    // Only the grouping separator follows the locale: "1,499" in English and "1.499" in German.
    EXPECT_EQ(SidebarData::planText(pro, QLocale(QLocale::English)), "PRO \u00B7 \u20B91,499/mo");
    EXPECT_EQ(SidebarData::planText(pro, QLocale(QLocale::German)), "PRO \u00B7 \u20B91.499/mo");
    // A price that is not a whole number is dropped, leaving the name alone. A name that is not
    // text reads TRIAL.
    EXPECT_EQ(SidebarData::planText({{"name", "Pro"}, {"price_inr", 99.5}}), "PRO") << "not a whole number";
    EXPECT_EQ(SidebarData::planText({{"name", 5}}), "TRIAL");
}

TEST_F(SidebarTest, EveryClickReachesItsCallback)
{
    sidebar->setAccount(QJsonObject{{"profile", QJsonObject{{"name", "A"}}}, {"wallet", QJsonObject{{"balance", "\u20B91"}}}});
    sidebar->setFolders({"/c/A", "/c/B"}, "/c/A");

    // Unset callbacks: clicks do nothing.
    for (HoverRow *r : sidebar->rows())
        r->button()->click();
    sidebar->newButton()->click();
    sidebar->avatar()->click();

    QStringList heard;
    sidebar->onNewSession = [&] { heard << "new"; };
    sidebar->onSkills = [&] { heard << "skills"; };
    sidebar->onCaseBoard = [&] { heard << "caseboard"; };
    sidebar->onWallet = [&] { heard << "wallet"; };
    sidebar->onMail = [&] { heard << "mail"; };
    sidebar->onPickFolder = [&] { heard << "pick"; };
    sidebar->onOpenFolder = [&](const QString &f) { heard << "folder " + f; };
    sidebar->onAccountMenu = [&](QAbstractButton *b) { heard << (b == sidebar->avatar() ? "menu avatar" : b == sidebar->chevron() ? "menu chevron" : "menu ?"); };
    sidebar->onPlanClick = [&](QWidget *w) { heard << (w == sidebar->planButton() ? "plan" : "plan ?"); };

    sidebar->newButton()->click();
    // "B" is the folder row for /c/B, so its click passes that path. Both the Wallet row and the
    // wallet button reach onWallet.
    for (const char *label : {"Skills \u2014 start a job", "Case Board", "Wallet", "Mail", "B"})
        row(label)->button()->click();
    // The add-folders button has no accessor, so it is found by its accessible name.
    QPushButton *add = nullptr;
    for (QPushButton *b : sidebar->findChildren<QPushButton *>())
        if (b->accessibleName() == "Add folders")
            add = b;
    ASSERT_NE(add, nullptr);
    add->click();
    sidebar->walletButton()->click();
    sidebar->avatar()->click();
    sidebar->chevron()->click();
    sidebar->planButton()->click();
    EXPECT_EQ(heard, (QStringList{"new", "skills", "caseboard", "wallet", "mail", "folder /c/B", "pick", "wallet",
                                  "menu avatar", "menu chevron", "plan"}));

    // The plan area answers a click anywhere over the chip and the bar.
    heard.clear();
    // Showing the sidebar lays out its children. childAt then returns the plan button at the
    // centre of the chip, the track and the usage text, because the button lies over all three.
    sidebar->show();
    for (QWidget *w : {sidebar->planChip(), sidebar->usageTrack(), static_cast<QWidget *>(sidebar->usageText())}) {
        const QPoint at = w->mapTo(sidebar->accountBox(), w->rect().center());
        EXPECT_EQ(sidebar->accountBox()->childAt(at), sidebar->planButton());
    }
}

TEST_F(SidebarTest, ARowFromAnOlderListDoesNothing)
{
    QStringList heard;
    sidebar->onOpenFolder = [&](const QString &f) { heard << f; };
    sidebar->onOpenSession = [&](const SessionRow &r) { heard << r.id; };
    engineSessions = {session("s1", "One", "/c/A", 2), session("s2", "Two", "/c/A", 1)};
    sidebar->setFolders({"/c/A", "/c/B"}, "/c/A");
    refresh();
    // Rows of the list before a change live on until the event loop turns.
    QPointer<HoverRow> oldFolder = row("B");
    sidebar->setFolders({"/c/A"}, "/c/A");
    ASSERT_TRUE(oldFolder);
    oldFolder->button()->click();
    QPointer<HoverRow> oldSession = row("Two");
    engineSessions = {session("s1", "One", "/c/A", 2)};
    bool done = false;
    // The done callback runs before the event loop turns, so the old "Two" row still exists there.
    // Its click must be ignored as well.
    sidebar->refreshSessions(engine.port(), [&] {
        ASSERT_TRUE(oldSession);
        oldSession->button()->click();
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }, 15000));
    EXPECT_TRUE(heard.isEmpty());
    // A click that rebuilds the list from inside its own callback is safe.
    sidebar->onOpenSession = [&](const SessionRow &r) { sidebar->setCurrentSession(r.id); heard << r.id; };
    row("One")->button()->click();
    EXPECT_EQ(heard, QStringList{"s1"});
    EXPECT_TRUE(row("One")->selected());
}

TEST_F(SidebarTest, TheListKeepsItsScrollOffset)
{
    // Thirty folder rows in a 400-tall sidebar overflow the scroll view, so the bar's maximum goes
    // above 500.
    sidebar->resize(256, 400);
    sidebar->show();
    QStringList folders;
    for (int i = 0; i < 30; ++i)
        folders << QString("/c/Client %1").arg(i);
    sidebar->setFolders(folders, folders[0]);
    QScrollBar *bar = sidebar->scrollView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 500);
    bar->setValue(500);
    // Marking a session does not rebuild the views, so the offset of 500 stays.
    sidebar->setCurrentSession("x");
    EXPECT_EQ(bar->value(), 500);
    // A shorter list: clamped to its end; a list that fits sits at the top.
    sidebar->setFolders(folders.mid(0, 12), folders[0]);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_LT(bar->maximum(), 500);
    EXPECT_GT(bar->maximum(), 0);
    // At 760 tall with one folder the list fits: the maximum is 0, the value 0, and the first view
    // sits 6 pixels from the top.
    sidebar->resize(256, 760);
    sidebar->setFolders({folders[0]}, folders[0]);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_EQ(sidebar->listViews().first()->y(), 6) << "the list starts at the top";
}

TEST_F(SidebarTest, RowsPaintTheirState)
{
    sidebar->setFolders({"/c/A", "/c/B"}, "/c/A");
    HoverRow *on = row("A");
    HoverRow *off = row("B");
    // The selected row has the theme's selected colour, and the other row has no brush at all.
    // Rows are 236 × 34.
    EXPECT_EQ(ViewLayer::find(on)->background.color(), Theme::selected());
    EXPECT_EQ(ViewLayer::find(off)->background.style(), Qt::NoBrush);
    EXPECT_EQ(on->size(), QSize(236, 34));

    sidebar->show();
    // Enter and leave events sent by hand switch the hover background on and then back to no
    // brush.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(off, &enter);
    EXPECT_TRUE(off->hovering());
    EXPECT_EQ(ViewLayer::find(off)->background.color(), Theme::hover());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(off, &leave);
    EXPECT_EQ(ViewLayer::find(off)->background.style(), Qt::NoBrush);

    // Setting the same value repaints, in the theme now in force.
    Theme::setOverride(QString("dark"));
    on->setSelected(true);
    EXPECT_EQ(ViewLayer::find(on)->background.color(), Theme::selected());
    Theme::setOverride(QString("light"));
}

TEST_F(SidebarTest, RepaintFollowsTheTheme)
{
    sidebar->setFolders({"/c/A"}, "/c/A");
    // Each pass switches the theme, repaints, and checks the account box's fill, edge and 14-pixel
    // corners. The drop shadow appears only in light mode.
    for (const bool dark : {true, false}) {
        Theme::setOverride(QString(dark ? "dark" : "light"));
        sidebar->repaint();
        const ViewLayer *box = ViewLayer::find(sidebar->accountBox());
        EXPECT_EQ(box->background.color(), Theme::glass());
        EXPECT_EQ(box->borderColor, Theme::glassEdge());
        EXPECT_EQ(box->cornerRadius, 14);
        auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(sidebar->accountBox()->graphicsEffect());
        EXPECT_EQ(shadow != nullptr, !dark) << "a soft shadow in light mode only";
        EXPECT_EQ(ViewLayer::find(sidebar->planChip())->background.color(), Theme::selected());
        EXPECT_EQ(sidebar->nameLabel()->palette().color(QPalette::WindowText), Theme::ink());
        EXPECT_EQ(sidebar->firmLabel()->palette().color(QPalette::WindowText), Theme::muted());
        EXPECT_EQ(sidebar->newButton()->property("veltoStyle").toString(), "primary");
        // The folder row's colour matching the new theme shows that the rows were repainted too,
        // not only the account box.
        EXPECT_EQ(ViewLayer::find(row("A"))->background.color(), Theme::selected()) << "rows rebuilt in the new theme";
    }
}

} // namespace
