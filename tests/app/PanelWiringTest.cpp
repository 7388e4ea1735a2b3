// The delegate's panels: each window made once and shown again, the plan chip
// opening the usage popover whose link opens the usage window, and the update
// check after the engine answers.
#include "AppTestKit.h"
#include "app/AppDelegate.h"
#include "app/HarnessSync.h"
#include "app/Sidebar.h"
#include "core/Globals.h"
#include "panels/ActivityLogWindow.h"
#include "panels/IntegrationsWindow.h"
#include "panels/LimitsPopover.h"
#include "panels/PlansWindow.h"
#include "panels/Updater.h"
#include "panels/UsageWindow.h"
#include "platform/Files.h"
#include "skills/GalleryWindow.h"
#include "ui/PanelKit.h"
#include "support/FakeHttpServer.h"
#include "support/TestKit.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>

using TestKit::FakeReply;

namespace {

// Each test gets a fresh home, a fake cloud and a delegate whose main window is already built; the
// panels under test are reached through that delegate.
class PanelWiringTest : public TestKit::HomeTest {
protected:
    // The fake server the home's VELTO_API points at, so every request the panels make lands here
    // and can be counted by path.
    std::unique_ptr<TestKit::FakeHttpServer> cloud;
    // Held by pointer so TearDown can end it before the cloud it talks to.
    std::unique_ptr<AppDelegate> app;

    void SetUp() override
    {
        HomeTest::SetUp();
        cloud = std::make_unique<TestKit::FakeHttpServer>();
        // Written before the delegate is made, so the delegate's panels are built against the fake
        // cloud's address rather than a real one.
        home->refill({{QStringLiteral("VELTO_API"), cloud->baseUrl()}});
        // A seat file with a test token, written the same way the demo test below writes its own.
        home->write(QStringLiteral(".velto/seat.env"), "PAVI_SEAT_TOKEN=tok\n");
        // The window's web views take the test's web profile.
        AppDelegate::chatProfile = [] { return TestKit::webProfile(); };
        app = std::make_unique<AppDelegate>();
        app->buildWindow();
    }
    void TearDown() override
    {
        // Reverse of SetUp: the delegate and its panels go first, while the server they may still
        // be calling is alive.
        app.reset();
        cloud.reset();
        HomeTest::TearDown();
    }
};

TEST_F(PanelWiringTest, PlanChipOpensThePopoverAndItsLinkTheUsageWindow)
{
    // One account shape serves both the sidebar and the /cli/whoami reply: plan "Pro" with a
    // single "Weekly" limit at 30 percent.
    const QJsonObject account{{QStringLiteral("success"), true},
                              {QStringLiteral("plan"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Pro")}}},
                              {QStringLiteral("limits"), QJsonArray{QJsonObject{{QStringLiteral("label"), QStringLiteral("Weekly")},
                                                                                {QStringLiteral("pct"), 30}}}}};
    cloud->on("GET", QStringLiteral("/cli/whoami"), FakeReply::json(account));
    // Fed to the sidebar directly, so the chip and popover have an account without waiting on the
    // network.
    app->sidebar()->setAccount(account);
    app->sidebar()->planButton()->click();
    LimitsPopover *popover = app->limitsPopover();
    ASSERT_TRUE(popover->popover()->isVisible());
    // The chip shows the plan's name upper-cased: "Pro" becomes "PRO".
    EXPECT_EQ(popover->chip()->text(), QStringLiteral("PRO"));
    // With exactly one limit row the popover's content is 144 high; another row or another layout
    // would change this number.
    EXPECT_EQ(popover->content()->height(), 144);

    // No usage window exists until something asks for it.
    EXPECT_FALSE(app->usagePanel());
    popover->link()->click();
    // Following the link closes the popover before the usage window opens.
    EXPECT_FALSE(popover->popover()->isVisible());
    UsageWindow *usage = app->usagePanel();
    ASSERT_TRUE(usage);
    EXPECT_TRUE(usage->isVisible());
    // Opening the usage window makes one cloud request.
    ASSERT_TRUE(cloud->waitForRequests(1));

    // Shown again: the same window, asked afresh; its plans button opens the plans window.
    app->showUsage();
    // A second show keeps the same window object but asks the cloud afresh, so /cli/whoami has
    // been hit twice.
    EXPECT_EQ(app->usagePanel(), usage);
    ASSERT_TRUE(cloud->waitForRequests(2));
    EXPECT_EQ(cloud->requestsTo(QStringLiteral("/cli/whoami")).size(), 2);
    usage->onPlans();
    ASSERT_TRUE(app->plansPanel());
    EXPECT_TRUE(app->plansPanel()->isVisible());
}

TEST_F(PanelWiringTest, EachPanelIsMadeOnceAndKept)
{
    // Shown twice each: the second call must return the very same window objects, and both stay
    // visible.
    app->showIntegrations();
    app->showActivity();
    IntegrationsWindow *integrations = app->integrationsPanel();
    ActivityLogWindow *activity = app->activityPanel();
    ASSERT_TRUE(integrations && activity);
    app->showIntegrations();
    app->showActivity();
    EXPECT_EQ(app->integrationsPanel(), integrations);
    EXPECT_EQ(app->activityPanel(), activity);
    EXPECT_TRUE(integrations->isVisible());
    EXPECT_TRUE(activity->isVisible());
}

TEST_F(PanelWiringTest, TheUpdateCheckFollowsTheEngineStart)
{
    // The offered list persists across tests, so it is emptied first.
    Updater::offered().clear();
    cloud->on("GET", QStringLiteral("/cli/version"),
              FakeReply::json(QJsonObject{{QStringLiteral("success"), true}, {QStringLiteral("version"), QStringLiteral("0.0.1")}}));
    app->scheduleUpdateCheck();
    // Checked at once after scheduling: the request must not have gone out yet, only later.
    EXPECT_TRUE(cloud->requestsTo(QStringLiteral("/cli/version")).isEmpty());
    ASSERT_TRUE(cloud->waitForRequests(1));
    const TestKit::RecordedRequest req = cloud->requests().first();
    EXPECT_EQ(req.path, QStringLiteral("/cli/version"));
    // The version check carries no authorization header, even though the home holds a seat token.
    EXPECT_TRUE(req.header("authorization").isEmpty());
}

// Every text a window shows in its labels and buttons.
QStringList shownTexts(QWidget *window)
{
    // Labels are taken as they are; button texts pass through TestKit::shown. Empty texts are
    // skipped, and all labels come before any button.
    QStringList out;
    for (QLabel *l : window->findChildren<QLabel *>())
        if (!l->text().isEmpty())
            out << l->text();
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>())
        if (!b->text().isEmpty())
            out << TestKit::shown(b->text());
    return out;
}

// Uses its own TempHome rather than the fixture, because the cloud must be started from the canned
// file before the home can point at it.
TEST(DemoCloud, UsagePlansAndTheGalleryShowWhatTheDemoCloudAnswers)
{
    // The demo's stand-in cloud with its own canned replies, as scripts/demo
    // runs it: the windows show the account, the plans and the catalogue,
    // and none of them blames the connection or asks for a restart.
    AppTestKit::ScopedTimeScale scale(1); // a loaded machine must not time the replies out
    TestKit::TempHome home;
    // VELTO_DEMO_CLOUD names the JSON file of canned replies; an unreadable file or an empty
    // object stops the test here.
    const std::optional<QByteArray> canned = Files::readAll(QStringLiteral(VELTO_DEMO_CLOUD));
    ASSERT_TRUE(canned);
    const QJsonObject replies = QJsonDocument::fromJson(*canned).object();
    ASSERT_FALSE(replies.isEmpty());
    AppTestKit::StandinCloud cloud(home, replies);
    ASSERT_TRUE(cloud.running());
    home.refill({{QStringLiteral("VELTO_API"), cloud.baseUrl()}});
    home.write(QStringLiteral(".velto/seat.env"), "PAVI_SEAT_TOKEN=demo-seat-token\nPAVI_SEAT_EMAIL=ca@demo.example\n");
    // The catalogue comes with the harness, as at every start.
    bool synced = false;
    // The gallery's catalogue arrives through the harness sync, so the test waits up to 30 s for
    // its callback before any window is made.
    HarnessSync::syncHarness([&] { synced = true; });
    ASSERT_TRUE(TestKit::waitFor([&] { return synced; }, 30000));

    AppDelegate::chatProfile = [] { return TestKit::webProfile(); };
    auto app = std::make_unique<AppDelegate>();
    app->buildWindow();
    app->showUsage();
    app->showPlans();
    app->showGallery();
    UsageWindow *usage = app->usagePanel();
    PlansWindow *plans = app->plansPanel();
    GalleryWindow *gallery = app->galleryPanel();
    ASSERT_TRUE(usage && plans && gallery);
    // The plans wait ends on either a plan list or a status message, so a failure is seen as a
    // shown text below rather than as a timeout.
    ASSERT_TRUE(TestKit::waitFor([&] { return usage->last().has_value(); }, 30000));
    ASSERT_TRUE(TestKit::waitFor([&] { return plans->plans() || !plans->status()->stringValue().isEmpty(); }, 30000));

    // Phrases any failure or retry message would contain; matched case-insensitively as
    // substrings.
    const QStringList failures{QStringLiteral("Could not"), QStringLiteral("connection"), QStringLiteral("lacks"),
                               QStringLiteral("did not give"), QStringLiteral("again"),
                               QStringLiteral("Not signed in"), QStringLiteral("has not arrived")};
    // Returns the first shown text that contains any phrase, or an empty string, so the EXPECT_EQ
    // below prints the offending text.
    const auto failureIn = [&](const QStringList &texts) {
        for (const QString &t : texts)
            for (const QString &f : failures)
                if (t.contains(f, Qt::CaseInsensitive))
                    return t;
        return QString();
    };
    const QStringList usageTexts = shownTexts(usage);
    EXPECT_EQ(failureIn(usageTexts), QString()) << usageTexts.join(" | ").toStdString();
    EXPECT_TRUE(usageTexts.join(' ').contains(QStringLiteral("214 requests this month")))
        << usageTexts.join(" | ").toStdString();
    // The first collected text is a label, because shownTexts lists labels first.
    EXPECT_TRUE(usageTexts.first().startsWith(QStringLiteral("Trial"))) << usageTexts.join(" | ").toStdString();

    const QStringList planTexts = shownTexts(plans);
    EXPECT_EQ(failureIn(planTexts), QString()) << planTexts.join(" | ").toStdString();
    // Asserted only after the failure check, so a failure message is reported before the plan
    // count.
    ASSERT_TRUE(plans->plans());
    EXPECT_EQ(plans->plans()->size(), 3);
    for (const char *name : {"Trial", "Solo", "Firm"})
        EXPECT_TRUE(planTexts.contains(QString::fromLatin1(name))) << name;

    const QStringList galleryTexts = shownTexts(gallery);
    EXPECT_EQ(failureIn(galleryTexts), QString()) << galleryTexts.join(" | ").toStdString();
    // Three catalogue cards and an empty "empty" label: the gallery shows content, not its empty
    // state.
    EXPECT_EQ(gallery->catalog().cards.size(), 3);
    EXPECT_TRUE(gallery->emptyLabel()->text().isEmpty()) << gallery->emptyLabel()->text().toStdString();
    EXPECT_TRUE(galleryTexts.contains(QStringLiteral("Prepare GSTR-1"))) << galleryTexts.join(" | ").toStdString();
    app.reset();
}

} // namespace
