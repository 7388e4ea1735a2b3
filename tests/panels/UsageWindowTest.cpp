// The usage window and the plan usage popover: the account request (the
// token read afresh each time, nothing sent without one), every row rendered
// from a fake reply, the failure line, the fallbacks of missing keys, a theme
// change, and the popover's geometry and link.
#include "PanelsTestKit.h"
#include "panels/LimitsPopover.h"
#include "panels/UsageWindow.h"
#include "ui/Busy.h"

#include <QJsonArray>
#include <QLayout>
#include <QPushButton>

using namespace PanelsTestKit;
using TestKit::FakeReply;
using TestKit::shown;

namespace {

// Builds a complete successful account reply. Tests copy it and insert or remove keys to reach
// each fallback and failure. The limits array is empty unless one is given.
QJsonObject account(const QJsonArray &limits = {})
{
    return QJsonObject{
        {QStringLiteral("success"), true},
        {QStringLiteral("plan"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Pro")},
                                             {QStringLiteral("price_inr"), 1499},
                                             {QStringLiteral("rpm"), 60},
                                             {QStringLiteral("mails_per_day"), 200},
                                             {QStringLiteral("wa_per_day"), 50},
                                             {QStringLiteral("seats_included"), 3}}},
        {QStringLiteral("usage"), QJsonObject{{QStringLiteral("month"), QJsonObject{{QStringLiteral("requests"), 812}}}}},
        {QStringLiteral("profile"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Asha Rao")},
                                                {QStringLiteral("firm"), QStringLiteral("Rao & Co")}}},
        {QStringLiteral("seat"), QJsonObject{{QStringLiteral("device"), QStringLiteral("office-pc")}}},
        {QStringLiteral("limits"), limits}};
}

// Builds one limit entry. A "session" key gets a relative reset in "resets_in", and every other
// key gets an absolute one in "resets_when". That is why rendered rows read "resets in 2h 10m" for
// the session and "resets Mon 09:00" otherwise.
QJsonObject limit(const QString &key, const QString &label, const QJsonValue &used, const QJsonValue &cap,
                  const QJsonValue &pct = 0)
{
    QJsonObject l{{QStringLiteral("key"), key}, {QStringLiteral("label"), label}, {QStringLiteral("used"), used},
                  {QStringLiteral("cap"), cap}, {QStringLiteral("pct"), pct}};
    if (key == QStringLiteral("session"))
        l.insert(QStringLiteral("resets_in"), QStringLiteral("2h 10m"));
    else
        l.insert(QStringLiteral("resets_when"), QStringLiteral("Mon 09:00"));
    return l;
}

class UsageWindowTest : public PanelTest {
protected:
    std::unique_ptr<UsageWindow> window;
    // Drops the window before the base teardown, so it is destroyed while the fixture's fake cloud
    // and seat still exist.
    void TearDown() override
    {
        window.reset();
        PanelTest::TearDown();
    }
    // Opens the window on that reply and waits until it rendered.
    UsageWindow &open(const QJsonObject &reply)
    {
        // The seat and the route are set before the window is built, since building it already
        // starts the request, as the signed-out test shows without calling reload().
        seat(QStringLiteral("tok-1"));
        cloud->on("GET", QStringLiteral("/cli/whoami"), FakeReply::json(reply));
        window = std::make_unique<UsageWindow>();
        window->show();
        // last() gains a value only once a reply has been handled, so this waits for the rendered
        // state rather than for a fixed delay.
        EXPECT_TRUE(TestKit::waitFor([&] { return window->last().has_value(); }));
        return *window;
    }
    // The label texts of the body as collected by texts(); most tests compare against these.
    QStringList rows() const { return texts(window->body()); }
};

TEST_F(UsageWindowTest, AsksWithTheTokenOfTheMomentAndNothingWithout)
{
    // The route is registered so that a request, if one were sent, would succeed; the empty
    // request log below then shows that none was.
    cloud->on("GET", QStringLiteral("/cli/whoami"), FakeReply::json(account()));
    window = std::make_unique<UsageWindow>();
    // No seat: nothing is sent, the orb stops and the window says why.
    EXPECT_TRUE(TestKit::waitFor([&] { return !window->orb()->busy(); }, 20000));
    TestKit::spin(100);
    EXPECT_TRUE(cloud->requests().isEmpty());
    EXPECT_FALSE(window->orb()->busy());
    EXPECT_EQ(rows(), QStringList{QStringLiteral("Not signed in to Hallix.")});

    // Each pass seats a new token and reloads. The header must carry the token of that moment, so
    // the window has to read it afresh per request rather than keep the first one.
    for (const QString &token : {QStringLiteral("first"), QStringLiteral("second")}) {
        seat(token);
        window->reload();
        // busy() is checked straight after reload(), before any reply can arrive.
        EXPECT_TRUE(window->orb()->busy());
        ASSERT_TRUE(TestKit::waitFor([&] { return !window->orb()->busy(); }));
        const TestKit::RecordedRequest req = cloud->requests().last();
        EXPECT_EQ(req.method, QByteArray("GET"));
        EXPECT_EQ(req.header("authorization"), "Bearer " + token.toUtf8());
    }
    // Two tokens give exactly two requests, because the signed-out load sent none.
    EXPECT_EQ(cloud->requests().size(), 2);
}

TEST_F(UsageWindowTest, RendersEveryRowOfAGoodReply)
{
    UsageWindow &w = open(account({limit(QStringLiteral("session"), QStringLiteral("5-hour window"), 40, 100),
                                   limit(QStringLiteral("weekly"), QStringLiteral("Weekly"), 7, 0)}));
    const QStringList r = rows();
    // The plan name comes first, then the price with thousands grouping: 1499 renders as 1,499 per
    // seat per month.
    EXPECT_EQ(r.value(0), QStringLiteral("Pro  \u00b7  \u20b91,499/seat/month"));
    EXPECT_EQ(r.value(1), QStringLiteral("Asha Rao \u00b7 Rao & Co \u00b7 device office-pc"));
    EXPECT_TRUE(r.contains(QStringLiteral("40 / 100   \u00b7   resets in 2h 10m")));
    // A cap of 0 shows a dash in place of the cap figure.
    EXPECT_TRUE(r.contains(QStringLiteral("7 / \u2014   \u00b7   resets Mon 09:00")));
    // The figures 812, 60, 200, 50 and 3 from account() all land in one summary line.
    EXPECT_TRUE(r.contains(QStringLiteral("812 requests this month  \u00b7  up to 60 per minute  \u00b7  200 mails and 50 "
                                          "WhatsApp messages a day  \u00b7  3 seat(s)")));
    QStringList buttons;
    for (QPushButton *b : w.body()->findChildren<QPushButton *>())
        buttons << shown(b->text());
    // There are exactly two buttons, in this order; the first is the plans button that is clicked
    // below.
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("Plans & upgrade"), QStringLiteral("Refresh")}));

    bool plans = false;
    w.onPlans = [&] { plans = true; };
    w.body()->findChildren<QPushButton *>().first()->click();
    EXPECT_TRUE(plans);
    // openPlans() opens the API base plus "/ca/cli", which the fixture records in its opened list.
    w.openPlans();
    EXPECT_EQ(opened, QList<QUrl>{QUrl(API + QStringLiteral("/ca/cli"))});
}

TEST_F(UsageWindowTest, LimitRowsTextAndBar)
{
    // Cases for the static limitText and limitFraction, which need no window.
    struct Case {
        qint64 used, cap;
        QString reset, text;
        double fraction;
    };
    // Traces: a cap of 0 gives fraction 0 and a dash; 150 of 100 clamps to 1; 25 of 100 is 0.25;
    // 1234567 of 2000000 is about 0.617, with both figures grouped. An empty or blank reset drops
    // the "resets" part.
    const std::vector<Case> cases{
        {3, 0, QStringLiteral("x"), QStringLiteral("3 / \u2014   \u00b7   resets x"), 0},
        // No reset to tell: no "resets" left hanging.
        {150, 100, QStringLiteral(""), QStringLiteral("150 / 100"), 1},
        {25, 100, QStringLiteral("  "), QStringLiteral("25 / 100"), 0.25},
        {1234567, 2000000, QStringLiteral("soon"), QStringLiteral("1,234,567 / 2,000,000   \u00b7   resets soon"),
         1234567.0 / 2000000},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UsageWindow::limitText(c.used, c.cap, c.reset), c.text);
        EXPECT_DOUBLE_EQ(UsageWindow::limitFraction(c.used, c.cap), c.fraction);
    }
}

TEST_F(UsageWindowTest, MissingKeysTakeTheirDefaults)
{
    QJsonObject reply = account();
    // A negative price and a non-integer rpm of 2.5 are given. With no plan name, the row falls
    // back to "Trial" and "free", and rpm falls back to 40.
    reply.insert(QStringLiteral("plan"), QJsonObject{{QStringLiteral("price_inr"), -5}, {QStringLiteral("rpm"), 2.5}});
    // Empty usage gives 0 requests, and mails, messages and seats fall back to 0, 0 and 1.
    reply.insert(QStringLiteral("usage"), QJsonObject{});
    reply.remove(QStringLiteral("limits"));
    open(reply);
    const QStringList r = rows();
    EXPECT_EQ(r.value(0), QStringLiteral("Trial  \u00b7  free"));
    // With no limits key, row 2 is the empty-usage line instead of limit rows.
    EXPECT_EQ(r.value(2), QStringLiteral("Nothing used on this seat yet."));
    EXPECT_EQ(r.value(3), QStringLiteral("0 requests this month  \u00b7  up to 40 per minute  \u00b7  0 mails and 0 "
                                         "WhatsApp messages a day  \u00b7  1 seat(s)"));
}

TEST_F(UsageWindowTest, AReplyThatCannotBeShownSaysWhatWasWrongInEitherTheme)
{
    // Only no answer at all blames the connection; an answer says what it lacked.
    QJsonObject notSuccess = account();
    // Success false with no message gives the generic line; once a message is added, that message
    // is quoted instead.
    notSuccess.insert(QStringLiteral("success"), false);
    QJsonObject refused = notSuccess;
    refused.insert(QStringLiteral("message"), QStringLiteral("Seat paused."));
    QJsonObject noSeat = account();
    noSeat.remove(QStringLiteral("seat"));
    // Missing pieces are named together in one line, usage before seat.
    QJsonObject noUsageNoSeat = noSeat;
    noUsageNoSeat.remove(QStringLiteral("usage"));
    struct Case {
        const char *name;
        FakeReply reply;
        QString line;
    };
    // An empty object counts as not a success rather than as a reply with missing pieces, since
    // its success key is absent.
    const QList<Case> cases{
        {"not a success", FakeReply::json(notSuccess), "Hallix did not give the details. Try again in a moment."},
        {"refused with a message", FakeReply::json(refused), "Hallix did not give the details: Seat paused."},
        {"no seat", FakeReply::json(noSeat),
         "Hallix answered, but its reply lacks the seat details. Try again later, or tell the Hallix team."},
        {"no usage, no seat", FakeReply::json(noUsageNoSeat),
         "Hallix answered, but its reply lacks the usage and seat details. Try again later, or tell the Hallix team."},
        {"an empty object", FakeReply::json(QJsonObject{}), "Hallix did not give the details. Try again in a moment."},
        {"not JSON", FakeReply::text("<html>", 200),
         "Hallix answered, but its reply could not be read. Try again in a moment."},
        {"an error status", FakeReply::text("<html>", 502), "Hallix answered with an error (HTTP 502). Try again in a moment."},
    };
    // One window serves every case. Each pass replaces the route before reloading, so each line
    // comes from the current reply alone.
    seat(QStringLiteral("tok-1"));
    window = std::make_unique<UsageWindow>();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cloud->on("GET", QStringLiteral("/cli/whoami"), c.reply);
        window->reload();
        ASSERT_TRUE(TestKit::waitFor([&] { return !window->orb()->busy(); }));
        EXPECT_EQ(rows(), QStringList{c.line});
        // No failure case leaves buttons behind; only its line is shown.
        EXPECT_TRUE(window->body()->findChildren<QPushButton *>().isEmpty());
    }
    // Nothing answers at all: the connection is named.
    const QString failure = QStringLiteral("Could not reach Hallix. Check your connection and try again.");
    FakeReply dropped;
    // With drop set, the fake gives no answer at all; this is the only case that blames the
    // connection.
    dropped.drop = true;
    cloud->on("GET", QStringLiteral("/cli/whoami"), dropped);
    window->reload();
    // The longer wait allows for the unanswered request to fail.
    ASSERT_TRUE(TestKit::waitFor([&] { return !window->orb()->busy(); }, 20000));
    EXPECT_EQ(rows(), QStringList{failure});

    // Switching to dark and repainting keeps the same line and recolours it with the theme's
    // stampInk.
    dark(true);
    window->repaint();
    EXPECT_EQ(rows(), QStringList{failure});
    QLabel *line = window->body()->findChildren<QLabel *>().first();
    EXPECT_EQ(line->palette().color(QPalette::WindowText), Theme::stampInk());
}

TEST_F(UsageWindowTest, LooksRightInBothThemes)
{
    // For each theme, a fresh window is opened, captured and destroyed, so the second pass renders
    // from scratch.
    for (bool isDark : {false, true}) {
        dark(isDark);
        open(account({limit(QStringLiteral("session"), QStringLiteral("5-hour window"), 40, 100),
                      limit(QStringLiteral("weekly"), QStringLiteral("Weekly tokens"), 920, 1000),
                      limit(QStringLiteral("smart"), QStringLiteral("Pavi Smart this week"), 75, 100)}));
        // shot() captures the window under the given name, and paintedIn checks the image against
        // the theme.
        const QImage image = shot(window.get(), isDark ? QStringLiteral("usage-dark") : QStringLiteral("usage-light"));
        EXPECT_TRUE(paintedIn(image, isDark));
        window.reset();
    }
}

// --- the popover ---------------------------------------------------------------

class LimitsPopoverTest : public PanelTest {
protected:
    QWidget anchor;
    LimitsPopover popover;
    void SetUp() override
    {
        PanelTest::SetUp();
        // The anchor sits at x 100, y 600, 200 by 52, so the popover has room above it.
        anchor.setGeometry(100, 600, 200, 52);
        anchor.show();
    }
    // Gives the distance from a widget's bottom edge to the bottom of content of height h.
    // QRect::bottom() is inclusive, hence the extra 1.
    static int yOf(QWidget *w, int h) { return h - w->geometry().bottom() - 1; }
};

TEST_F(LimitsPopoverTest, HeightAndRowsFollowTheLimits)
{
    // With no account, the content is 340 by 144, the plan chip is hidden, and the empty-usage
    // line sits 76 px above the bottom.
    popover.show(&anchor, std::nullopt, nullptr);
    QWidget *c = popover.content();
    EXPECT_EQ(c->size(), QSize(340, 144));
    EXPECT_FALSE(popover.chip()->parentWidget()->isVisible());
    EXPECT_TRUE(hasText(c, QStringLiteral("No usage recorded on this seat yet.")));
    for (QLabel *l : c->findChildren<QLabel *>()) {
        if (l->text() == QStringLiteral("No usage recorded on this seat yet.")) {
            EXPECT_EQ(yOf(l, 144), 76);
        }
    }
    EXPECT_TRUE(popover.popover()->isVisible());

    // A pct of 130 shows unclamped, the string "50" reads as 0%, and 12 is shown as given.
    const QJsonObject three = account({limit(QStringLiteral("session"), QStringLiteral("Session"), 1, 1, 130),
                                       limit(QStringLiteral("weekly"), QStringLiteral("Weekly"), 1, 1, QStringLiteral("50")),
                                       limit(QStringLiteral("smart"), QStringLiteral("Smart"), 1, 1, 12)});
    popover.show(&anchor, three, nullptr);
    c = popover.content();
    // Three rows make the content 236 high. The rows sit 46 px apart, at 154, 108 and 62 above the
    // bottom, with the first row highest.
    EXPECT_EQ(c->height(), 236);
    const QList<LimitRow *> rows = c->findChildren<LimitRow *>();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ((QList<int>{yOf(rows[0], 236), yOf(rows[1], 236), yOf(rows[2], 236)}), (QList<int>{154, 108, 62}));
    EXPECT_EQ(rows[0]->rightView->text(), QStringLiteral("Resets in 2h 10m   130%"));
    EXPECT_EQ(rows[1]->rightView->text(), QStringLiteral("Resets Mon 09:00   0%"));
    // The plan name "Pro" from account() shows upper-cased on the chip.
    EXPECT_EQ(popover.chip()->text(), QStringLiteral("PRO"));
    EXPECT_TRUE(popover.chip()->parentWidget()->isVisibleTo(c));
    // The link lines up with the heading and the rows.
    EXPECT_EQ(popover.link()->x(), rows[0]->x());
    for (QLabel *l : c->findChildren<QLabel *>())
        if (l->text() == QStringLiteral("Plan usage limits"))
            EXPECT_EQ(l->x(), popover.link()->x());
    // The second show's content alone fills the popover: the first left at once.
    int shownContents = 0;
    // Counts the popover's direct children that are shown. Exactly one means the first show's
    // content left at once rather than staying beside the new one.
    for (QWidget *child : popover.popover()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        shownContents += child->isVisibleTo(popover.popover()) ? 1 : 0;
    EXPECT_EQ(shownContents, 1);
    EXPECT_EQ(popover.popover()->layout()->count(), 1);
    // When the variable names a folder, the popover image is saved there; otherwise nothing is
    // written.
    const QString dir = qEnvironmentVariable("VELTO_PANEL_SHOTS");
    if (!dir.isEmpty())
        popover.popover()->grab().save(dir + QStringLiteral("/limits-light.png"));
}

TEST_F(LimitsPopoverTest, ResetTextsAndALongPlanName)
{
    // A session limit without resets_in leaves only the percentage.
    EXPECT_EQ(LimitsPopover::resetText(QJsonObject{{QStringLiteral("key"), QStringLiteral("session")},
                                                   {QStringLiteral("pct"), 7}}),
              QStringLiteral("7%"))
        << "no time to tell: no \"Resets\" left hanging";
    // A non-integer pct of 7.5 reads as 0%.
    EXPECT_EQ(LimitsPopover::resetText(QJsonObject{{QStringLiteral("pct"), 7.5}}), QStringLiteral("0%"));
    EXPECT_EQ(LimitsPopover::resetText(QJsonObject{{QStringLiteral("pct"), 3}, {QStringLiteral("resets_when"), " "}}),
              QStringLiteral("3%"));

    QJsonObject a = account();
    // A long plan name must keep the chip's holder within 150 px, with its text ending in an
    // ellipsis.
    a.insert(QStringLiteral("plan"),
             QJsonObject{{QStringLiteral("name"), QStringLiteral("Enterprise unlimited partners edition")}});
    popover.show(&anchor, a, nullptr);
    EXPECT_LE(popover.chip()->parentWidget()->width(), 150);
    EXPECT_TRUE(popover.chip()->text().endsWith(QChar(0x2026)));
}

TEST_F(LimitsPopoverTest, StaysInsideTheWindowAndOnTheScreen)
{
    // placement() takes the anchor, the popover size, the window and the screen rects, and returns
    // the popover's top-left corner.
    const QRect screen(0, 0, 1920, 1080);
    const QSize size(340, 200);
    struct Case {
        const char *name;
        QRect anchor, window;
        QPoint at;
    };
    // The points imply a 6 px gap above the anchor when it fits, else below, with the popover
    // centred on the anchor and then clamped. Above: 600 − 200 − 6 = 394. Left edge: centre 169 −
    // 170 = −1, clamped to the window's 100. Centred: QRect(480,600,40,24).center().x() is 499,
    // and 499 − 170 = 329. Right edge: 1000 − 340 = 660. No room above: 134 + 6 = 140. Short
    // window: 180 + 200 overflows 300, so 300 − 200 = 100. Off screen: x is held at the screen's
    // 0.
    const Case cases[] = {
        // The sidebar's chip near the window's left edge: not hanging out to the left.
        {"left edge", QRect(110, 600, 120, 24), QRect(100, 100, 900, 600), QPoint(100, 394)},
        {"no room above", QRect(110, 110, 120, 24), QRect(100, 100, 900, 600), QPoint(100, 140)},
        {"right edge", QRect(960, 600, 30, 24), QRect(100, 100, 900, 600), QPoint(660, 394)},
        {"centred", QRect(480, 600, 40, 24), QRect(100, 100, 900, 600), QPoint(329, 394)},
        // Room neither above nor below: kept inside the window's bottom.
        {"short window", QRect(10, 150, 100, 24), QRect(0, 0, 800, 300), QPoint(0, 100)},
        // The window partly off the screen: the screen's edge holds too.
        {"off screen", QRect(20, 700, 100, 24), QRect(-300, 100, 900, 680), QPoint(0, 494)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LimitsPopover::placement(c.anchor, size, c.window, screen), c.at) << c.name;
}

TEST_F(LimitsPopoverTest, TheLinkClosesThePopoverBeforeTheDetailsOpen)
{
    bool wasOpen = true;
    int calls = 0;
    // The callback records whether the popover was still visible when it ran; the test needs it
    // already hidden.
    popover.show(&anchor, account(), [&] {
        wasOpen = popover.popover()->isVisible();
        ++calls;
    });
    ASSERT_TRUE(popover.popover()->isVisible());
    popover.link()->click();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(wasOpen);
    // Only the popover shown last answers the shared link target.
    int second = 0;
    popover.show(&anchor, account(), [&] { ++second; });
    DetailsProxy::shared()->fire();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(second, 1);
}

TEST_F(LimitsPopoverTest, ItsCornersShowWhatLiesBeneathIt)
{
    // Over a window in a colour of its own: outside the card's rounded
    // corners the popover shows that window, whether or not the desktop
    // cuts it to its shape.
    QWidget window;
    // The window gets a distinct green background, with a child widget as the anchor.
    window.setGeometry(100, 100, 700, 700);
    QPalette p = window.palette();
    p.setColor(QPalette::Window, QColor(20, 160, 90));
    window.setPalette(p);
    window.setAutoFillBackground(true);
    auto *chip = new QWidget(&window);
    chip->setGeometry(40, 600, 200, 52);
    window.show();
    popover.show(chip, account({limit(QStringLiteral("session"), QStringLiteral("5-hour window"), 1, 1, 40)}), nullptr);
    const QImage shown = popover.popover()->grab().toImage();
    ASSERT_FALSE(shown.isNull());
    // The corners outside the rounded card must show the window's green, and the middle near the
    // top must show the theme's surface.
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(20, 160, 90)) << "the window beneath, in the corner";
    EXPECT_EQ(shown.pixelColor(shown.width() - 1, shown.height() - 1), QColor(20, 160, 90));
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, 20), Theme::surface()) << "the card";
}

TEST_F(LimitsPopoverTest, LooksRightInBothThemes)
{
    for (bool isDark : {false, true}) {
        dark(isDark);
        // Two limits per theme; the content is captured and checked against that theme.
        popover.show(&anchor,
                     account({limit(QStringLiteral("session"), QStringLiteral("5-hour window"), 1, 1, 40),
                              limit(QStringLiteral("weekly"), QStringLiteral("Weekly"), 1, 1, 92)}),
                     nullptr);
        const QImage image = shot(popover.content(), isDark ? QStringLiteral("popover-dark") : QStringLiteral("popover-light"));
        EXPECT_TRUE(paintedIn(image, isDark));
    }
}

} // namespace
