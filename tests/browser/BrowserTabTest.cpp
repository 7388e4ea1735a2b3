/*
 * Drives a real BrowserTab, shown in a web view, against a local fake HTTP server. It checks which
 * navigations the tab allows, which it hands to the system opener or to a new tab, how attachments
 * become downloads, how armed uploads feed a file input, and how page dialogs are answered. The
 * fixture swaps Desktop::openUrl for a recorder and gives the tab FakePane as its owner, which
 * counts refreshes and records blocked hosts and opened tabs. Each test first registers pages with
 * page(), then loads one with open(), then drives it through js() and clickElement().
 */
#include "browser/BrowserTab.h"
#include "browser/Downloads.h"
#include "core/EnvFile.h"
#include "core/Globals.h"
#include "platform/Desktop.h"
#include "platform/Dispatch.h"
#include "platform/WebView.h"
#include "support/FakeHttpServer.h"
#include "support/TestKit.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineProfile>

using namespace TestKit;

namespace {

// Stands in for the pane that owns the tab; its counters and lists are what the tests assert on,
// so a test reads them only after waiting for the tab to call in.
struct FakePane : TabOwner {
    QStringList blocked;
    int refreshes = 0;
    std::vector<QUrl> opened;
    void showBlocked(const QString &host) override { blocked << host; }
    void refresh(BrowserTab *) override { ++refreshes; }
    // Every new tab the tests trigger must ask to be selected; the returned count serves as the
    // new tab's number, 1 for the first.
    int newTab(const QUrl &url, bool select) override
    {
        EXPECT_TRUE(select);
        opened.push_back(url);
        return int(opened.size());
    }
};

class BrowserTabTest : public HomeTest {
protected:
    FakeHttpServer server;
    FakePane pane;
    std::unique_ptr<BrowserTab> tab;
    std::vector<QUrl> systemOpened;
    // Holds the real opener so TearDown can put it back; the hook is global and would otherwise
    // outlive this test.
    decltype(Desktop::openUrl) savedOpen;

    void SetUp() override
    {
        HomeTest::SetUp();
        BrowserTab::profile = &TestKit::webProfile;
        savedOpen = Desktop::openUrl;
        Desktop::openUrl = [this](const QUrl &u) {
            systemOpened.push_back(u);
            return true;
        };
        // Clears the shared download list so a test sees only the downloads it caused.
        Downloads::shared().reset();
        tab = std::make_unique<BrowserTab>(&pane);
        // Shown at a fixed size so element centres computed in clickElement fall inside the view
        // and snapshots have pixels to read.
        tab->web()->resize(800, 600);
        tab->web()->show();
    }
    void TearDown() override
    {
        // The tab is destroyed before the real opener comes back, so anything it does while
        // closing still reaches the recorder.
        tab.reset();
        Desktop::openUrl = savedOpen;
        HomeTest::TearDown();
    }

    // Sent with an explicit UTF-8 content type so titles and text decode predictably.
    void page(const QString &path, const QByteArray &html)
    {
        FakeReply r = FakeReply::text(html);
        r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        server.on("GET", path, r);
    }
    bool open(const QString &path)
    {
        // The refresh count is taken before the load so only refreshes from this navigation count;
        // a false return lets the caller ASSERT on it.
        const int before = pane.refreshes;
        QSignalSpy spy(tab->web(), &QWebEngineView::loadFinished);
        tab->web()->load(QUrl(server.baseUrl() + path));
        // Finished once the tab has read the title and told the pane.
        return spy.wait(15000) && waitFor([&] { return !tab->loading && pane.refreshes >= before + 2; });
    }
    // A click as the CA's mouse makes it, on the element's centre.
    void clickElement(const QString &id)
    {
        // Asks the page for the element's bounding box and returns its rounded centre as "x,y" in
        // view coordinates.
        const QStringList xy = js("(function(){var r=document.getElementById('" + id +
                                  "').getBoundingClientRect();return Math.round(r.x+r.width/2)+','+Math.round(r.y+r.height/2);})()")
                                   .split(',');
        // A missing element makes the script fail, and the split then gives one part; the ASSERT
        // ends only this helper, without clicking, not the test.
        ASSERT_EQ(xy.size(), 2);
        tab->web()->clickAt(QPoint(xy[0].toInt(), xy[1].toInt()));
    }
    QString js(const QString &script)
    {
        // Runs in the page's own script world so page globals and DOM state are visible; the
        // result is stringified, so a count comes back as text such as "1".
        std::optional<QString> out;
        tab->web()->evaluate(script, [&](const WebView::ScriptResult &r) { out = r.value.toString(); },
                             WebView::World::Page);
        // On timeout the failure is recorded and an empty string is returned, so callers comparing
        // with a value fail rather than hang.
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }, 10000));
        return out.value_or(QString());
    }
};

TEST_F(BrowserTabTest, TheAllowListHoldsForEveryNavigation)
{
    page("/home", "<html><head><title>Home</title></head><body>"
                  "<iframe id=f src='http://127.0.0.2:9/frame'></iframe>"
                  "<a id=out href='http://127.0.0.2:9/x'>out</a>"
                  "<a id=pay href='https://hallix.in/wallet_pay'>pay</a>"
                  "<a id=paypop target=_blank href='https://hallix.in/velto_pay'>pay</a>"
                  "<a id=pop target=_blank href='/other'>pop</a></body></html>");
    ASSERT_TRUE(open("/home"));
    EXPECT_EQ(tab->title, "Home");
    EXPECT_FALSE(tab->loading);
    EXPECT_GT(pane.refreshes, 0);
    // Gives a late block report from the refused frame time to arrive before checking that none
    // did.
    spin(100);
    EXPECT_TRUE(pane.blocked.isEmpty()) << "a refused frame goes quietly";

    js("document.getElementById('out').click()");
    // The off-list link reports only its host, without the port, and the tab stays where it was.
    ASSERT_TRUE(waitFor([&] { return !pane.blocked.isEmpty(); }));
    EXPECT_EQ(pane.blocked.first(), "127.0.0.2");
    spin(100);
    EXPECT_EQ(tab->web()->url().path(), "/home");

    // Both payment links, the same-tab one and the target=_blank one, go to the system opener in
    // click order rather than into the browser.
    js("document.getElementById('pay').click()");
    js("document.getElementById('paypop').click()");
    ASSERT_TRUE(waitFor([&] { return systemOpened.size() == 2; }));
    EXPECT_EQ(systemOpened[0], QUrl("https://hallix.in/wallet_pay"));
    EXPECT_EQ(systemOpened[1], QUrl("https://hallix.in/velto_pay"));

    // A target=_blank link on the allowed host goes through the pane's newTab, while this tab
    // stays on /home.
    js("document.getElementById('pop').click()");
    ASSERT_TRUE(waitFor([&] { return !pane.opened.empty(); }));
    EXPECT_EQ(pane.opened[0].path(), "/other");
    EXPECT_EQ(tab->web()->url().path(), "/home");
}

TEST_F(BrowserTabTest, AttachmentsBecomeDownloadsAndInlinePagesStay)
{
    // Points the work folder setting at a Clients folder in the test home before any download
    // starts.
    writeSecret(WORK_ENV, "VELTO_WORK=\"" + home->file("Clients") + "\"\n");
    FakeReply att = FakeReply::text("<html>not shown</html>");
    // The disposition is written in capitals, so spotting an attachment must not depend on case;
    // the HTML body must not be shown in the tab.
    att.headers = {{"Content-Type", "text/html"}, {"Content-Disposition", "ATTACHMENT; filename=\"challan.html\""}};
    server.on("GET", "/challan", att);
    page("/start", "<html><body><a id=a href='/challan'>c</a></body></html>");
    ASSERT_TRUE(open("/start"));
    js("document.getElementById('a').click()");
    // Waits up to 10 s for the first download to reach the done state; its name comes from the
    // header, not from the URL path.
    ASSERT_TRUE(waitFor([] {
        return !Downloads::shared().items().empty() && Downloads::shared().items()[0].state == "done";
    }, 10000));
    EXPECT_EQ(Downloads::shared().items()[0].name, "challan.html");
    EXPECT_EQ(tab->web()->url().path(), "/start");
}

TEST_F(BrowserTabTest, FileChooserTakesTheArmedFileOnce)
{
    page("/up", "<html><body><input type=file id=f></body></html>");
    ASSERT_TRUE(open("/up"));
    const QString file = home->write("Clients/a.pdf", "%PDF");
    // The arm lasts its real 30 s here: shrunk, it could pass on a busy
    // machine before the click reaches the page.
    const double scale = Dispatch::timeScale;
    Dispatch::timeScale = 1;
    const auto restore = qScopeGuard([scale] { Dispatch::timeScale = scale; });
    // Two files are armed, but the input lacks the multiple attribute.
    tab->armUpload({file, home->write("Clients/b.pdf", "%PDF")});
    clickElement("f");
    ASSERT_TRUE(waitFor([&] { return js("document.getElementById('f').files.length") == "1"; }));
    EXPECT_EQ(js("document.getElementById('f').files[0].name"), "a.pdf") << "a single input takes the first file";
    EXPECT_TRUE(tab->pendingUpload().isEmpty());

    // With the arm spent, a second click falls through to the ordinary file panel; answering it
    // with no files keeps it from blocking, and it opens single-select like the input.
    DialogAnswers answers;
    answers.openFiles({});
    clickElement("f");
    ASSERT_TRUE(waitFor([&] { return answers.shownFilePanels.size() == 1; }));
    EXPECT_FALSE(answers.shownFilePanels[0].multiple);
}

TEST_F(BrowserTabTest, ArmedFilesAreDisarmedByNavigationAndTime)
{
    page("/a", "<html><head><title></title></head><body>a</body></html>");
    ASSERT_TRUE(open("/a"));
    EXPECT_EQ(tab->title, "") << "an untitled page shows as New tab in the strip";
    tab->armUpload({home->write("x.pdf", "x")});
    // Reloading the same path still counts as a navigation and clears the arm.
    ASSERT_TRUE(open("/a"));
    EXPECT_TRUE(tab->pendingUpload().isEmpty()) << "navigation disarms";

    tab->armUpload({home->write("x.pdf", "x")});
    // A second arm replaces the first instead of adding to it.
    tab->armUpload({home->write("y.pdf", "y")});
    EXPECT_EQ(tab->pendingUpload().size(), 1);
    // Expiry is waited for over the arm time scaled through Dispatch::scaledMs, plus 2 s of slack.
    ASSERT_TRUE(waitFor([&] { return tab->pendingUpload().isEmpty(); },
                        Dispatch::scaledMs(BrowserTab::UPLOAD_ARM_SECONDS) + 2000));
}

TEST_F(BrowserTabTest, PageConfirmAnswersFalseOnCancel)
{
    page("/c", "<html><body>c</body></html>");
    ASSERT_TRUE(open("/c"));
    DialogAnswers answers;
    // Queued answer for the next confirm; the page receives the JavaScript false, which
    // stringifies to "false".
    answers.confirm(false);
    EXPECT_EQ(js("String(confirm('Delete draft?'))"), "false");
    ASSERT_EQ(answers.shownConfirms.size(), 1u);
    // The title names the page's host, which for the fake server is 127.0.0.1.
    EXPECT_EQ(answers.shownConfirms[0].title, "The page at 127.0.0.1 asks");
    EXPECT_EQ(answers.shownConfirms[0].text, "Delete draft?");
}

// A portal page that sets no background of its own is drawn on white, also
// when the app around it is dark.
TEST_F(BrowserTabTest, APageWithoutABackgroundIsDrawnOnWhite)
{
    // Before any page loads, the view's background is already white.
    EXPECT_EQ(tab->web()->page()->backgroundColor(), QColor(Qt::white));
    page("/plain", "<html><head><meta name=color-scheme content='light'></head><body><p>Return filed</p></body></html>");
    ASSERT_TRUE(open("/plain"));
    QImage shot;
    // snapshot() can return a null image until the view has painted, so it is polled; the pixel 5
    // px in from the bottom-right corner lies well away from the paragraph.
    ASSERT_TRUE(waitFor([&] { return !(shot = tab->web()->snapshot()).isNull(); }, 10000));
    EXPECT_EQ(shot.pixelColor(shot.width() - 5, shot.height() - 5), QColor(Qt::white));
}

} // namespace
