/*
 * Drives BrowserPane end to end against a local FakeHttpServer, covering its tabs, titles, loading
 * marks, address field, refused hosts, theme repaint, uploads and the helpers the page tools call.
 * The fixture gives each test a fresh, shown pane, built after the theme is forced light, and
 * restores the earlier theme override afterwards. Most checks load a page the server was told to
 * serve. They then wait until every tab has settled before reading labels or the address, or
 * before running script in the page's own world.
 */
#include "browser/BrowserPane.h"
#include "browser/Hosts.h"
#include "browser/PageScripts.h"
#include "browser/PortalHome.h"
#include "core/Globals.h"
#include "platform/Appearance.h"
#include "platform/Desktop.h"
#include "platform/Dispatch.h"
#include "platform/WebView.h"
#include "support/FakeHttpServer.h"
#include "support/TestKit.h"
#include "ui/Busy.h"
#include "ui/PanelKit.h"
#include "ui/Theme.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTextDocument>
#include <QToolButton>

using namespace TestKit;

namespace {

// Each test gets one shown pane plus a fake server. Pages are registered with page() and reached
// through at(), and the helpers below wait on real web-view loads with fixed time limits.
class BrowserPaneTest : public HomeTest {
protected:
    // Serves only the paths registered through page(). at() builds absolute URLs on its base
    // address.
    FakeHttpServer server;
    // Owned here and reset in TearDown before the theme override is restored and the base class
    // tears down.
    std::unique_ptr<BrowserPane> pane;
    // The theme override in force before the test. TearDown puts it back so later tests see what
    // they started with.
    std::optional<QString> savedOverride;

    void SetUp() override
    {
        HomeTest::SetUp();
        // Set before the pane is built and shown, so the start tab's view is made with this
        // profile.
        BrowserTab::profile = [] { return webProfile(); };
        savedOverride = Theme::override();
        // Forced light so the start page can be checked for "light", and so switching to dark
        // later is a real change.
        Theme::setOverride(QStringLiteral("light"));
        pane = makePane();
        // An ASSERT in SetUp stops the test if the start tab never settles.
        ASSERT_TRUE(settled());
    }
    void TearDown() override
    {
        // The pane and its views go first, while the theme and the base fixture they may use still
        // exist.
        pane.reset();
        Theme::setOverride(savedOverride);
        HomeTest::TearDown();
    }

    static std::unique_ptr<BrowserPane> makePane()
    {
        // Showing the pane is what builds the start tab's web view, as the hidden-pane test
        // checks.
        auto p = std::make_unique<BrowserPane>(QRect(0, 0, 1000, 700));
        p->show();
        return p;
    }

    // Registers an HTML reply for GET on this path. A nonzero delayMs holds the reply back, so the
    // "Loading…" label stays up long enough to be seen.
    void page(const QString &path, const QByteArray &html, int delayMs = 0)
    {
        FakeReply r = FakeReply::text(html);
        r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        r.delayMs = delayMs;
        server.on("GET", path, r);
    }
    QUrl at(const QString &path) const { return QUrl(server.baseUrl() + path); }

    // Every tab done loading and its title read.
    bool settled(BrowserPane *p = nullptr)
    {
        // With no pane given, the fixture's own pane is checked.
        p = p ? p : pane.get();
        // Polls for up to 15 s. The empty-URL check catches a tab whose view has not yet started a
        // load, and the label check waits for its title to replace the placeholder.
        return waitFor([p] {
            for (BrowserTab *t : p->tabs())
                if (t->loading || t->web()->url().isEmpty())
                    return false;
            return !p->stripLabels().contains("Loading…");
        }, 15000);
    }
    bool openInActive(const QString &path)
    {
        // The spy is made before load() so that a fast loadFinished is not missed. After it fires,
        // settled() still waits for the title to arrive.
        QSignalSpy spy(pane->web(), &QWebEngineView::loadFinished);
        EXPECT_TRUE(pane->load(at(path)));
        return spy.wait(15000) && settled();
    }

    // Runs the script in the page's own world and blocks for up to 10 s. On a timeout it returns
    // "no answer", so the comparison fails instead of the test crashing.
    QString js(WebView *view, const QString &script)
    {
        std::optional<QString> out;
        view->evaluate(script, [&](const WebView::ScriptResult &r) { out = scriptOutcome(r); }, WebView::World::Page);
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }, 10000));
        return out.value_or("no answer");
    }
    // Found by object name, as are the note label and the tab buttons in the tests.
    QString address() const { return pane->findChild<QLineEdit *>("address")->text(); }
    QLabel *note() const { return pane->findChild<QLabel *>("blocked"); }
};

// A fresh pane holds one start tab on an about: URL, with an empty address field, eight links in
// its grid and no note.
TEST_F(BrowserPaneTest, ANewPaneShowsTheStartPage)
{
    ASSERT_EQ(pane->tabs().size(), 1);
    EXPECT_EQ(pane->current(), 0);
    EXPECT_EQ(pane->activeTab()->title, "Velto Browser");
    EXPECT_EQ(pane->stripLabels(), QStringList{"Velto Browser"});
    EXPECT_EQ(pane->web()->url().scheme(), "about") << pane->web()->url().toString().left(80).toStdString();
    EXPECT_EQ(address(), "");
    EXPECT_EQ(js(pane->web(), "document.title"), "Velto Browser");
    EXPECT_EQ(js(pane->web(), "document.documentElement.getAttribute('data-theme')"), "light");
    EXPECT_EQ(js(pane->web(), "document.querySelectorAll('.grid a').length"), "8");
    EXPECT_TRUE(note()->isHidden());
}

// The start tab's web view waits until the pane is shown or asked for a
// tab, so building a hidden pane at start-up costs no web view.
TEST_F(BrowserPaneTest, AHiddenPaneOpensItsStartTabWhenFirstNeeded)
{
    // Counts web views to tell whether any tab's view has been built yet.
    const auto views = [](const BrowserPane &p) { return p.findChildren<QWebEngineView *>().size(); };
    BrowserPane shown(QRect(0, 0, 800, 600));
    EXPECT_EQ(views(shown), 0);
    shown.show();
    EXPECT_EQ(views(shown), 1);
    EXPECT_EQ(shown.tabs().size(), 1);

    BrowserPane asked(QRect(0, 0, 800, 600));
    // Resizing lays out the chrome but must not create the start tab.
    asked.resize(900, 640);
    EXPECT_EQ(views(asked), 0) << "laying out the chrome opens no tab";
    BrowserTab *tab = asked.activeTab();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->title, "Velto Browser");
    EXPECT_EQ(asked.tabs().size(), 1);
    EXPECT_EQ(views(asked), 1);

    BrowserPane opened(QRect(0, 0, 800, 600));
    // On a pane that was never shown, newTab first makes the start tab, so the new tab lands at
    // index 1.
    opened.newTab(at("/"), true);
    EXPECT_EQ(opened.tabs().size(), 2) << "a new tab comes after the start tab, as on a pane that was shown";
    EXPECT_EQ(opened.current(), 1);
}

TEST_F(BrowserPaneTest, TabsOpenSelectCloseAndWrap)
{
    page("/a", "<html><head><title>A</title></head><body>a</body></html>");
    page("/b", "<html><head><title>B</title></head><body>b</body></html>");
    page("/c", "<html><head><title>C</title></head><body>c</body></html>");

    // A background tab adds a cell and leaves the shown page and address alone.
    EXPECT_EQ(pane->newTab(at("/a"), false), 1);
    ASSERT_TRUE(settled());
    EXPECT_EQ(pane->current(), 0);
    EXPECT_EQ(pane->stripLabels(), (QStringList{"Velto Browser", "A"}));
    EXPECT_EQ(address(), "");
    // A tab opened in the background keeps its view hidden.
    EXPECT_TRUE(pane->tabs()[1]->web()->isHidden());

    // A refused host gives a start-page tab and no note.
    EXPECT_EQ(pane->newTab(QUrl("https://example.com/x"), true), 2);
    ASSERT_TRUE(settled());
    EXPECT_EQ(pane->activeTab()->title, "Velto Browser");
    // The refused URL is not kept: the new tab sits on about:blank.
    EXPECT_EQ(pane->web()->url(), QUrl("about:blank"));
    EXPECT_TRUE(note()->isHidden());

    std::vector<QString> titles;
    pane->onTitleChange = [&](const QString &t) { titles.push_back(t); };
    // There are three tabs now with index 2 shown, so the next tab wraps around to 0.
    pane->nextTab();
    EXPECT_EQ(pane->current(), 0) << "the last tab wraps to the first";
    pane->select(1);
    EXPECT_EQ(titles.back(), "A");
    EXPECT_EQ(address(), at("/a").toString());
    EXPECT_FALSE(pane->tabs()[1]->web()->isHidden());
    EXPECT_TRUE(pane->tabs()[0]->web()->isHidden());
    // With three tabs, 7, -1 and 3 are all out of range.
    pane->select(7);
    pane->select(-1);
    pane->closeTab(3);
    EXPECT_EQ(pane->current(), 1) << "out of range does nothing";

    // [start, A, start2] showing A: closing tab 0 shows what moved into index 1.
    pane->closeTab(0);
    ASSERT_EQ(pane->tabs().size(), 2);
    EXPECT_EQ(pane->current(), 1);
    EXPECT_EQ(pane->activeTab()->title, "Velto Browser");
    // Closing the shown last tab moves the selection down to index 0, which is A.
    pane->closeTab(1);
    EXPECT_EQ(pane->current(), 0);
    EXPECT_EQ(pane->activeTab()->title, "A");

    // Closing the only tab keeps it, on the start page.
    BrowserTab *last = pane->activeTab();
    pane->closeTab(0);
    ASSERT_EQ(pane->tabs().size(), 1);
    EXPECT_EQ(pane->activeTab(), last);
    EXPECT_EQ(pane->stripLabels(), QStringList{"Velto Browser"});
    ASSERT_TRUE(waitFor([&] { return address().isEmpty(); }));

    // Each line holds the index, "(active)" on the shown tab, the title, an em dash and the URL.
    const QString list = pane->tabList();
    EXPECT_EQ(list, "0 (active) Velto Browser — about:blank");
}

// A page's title is its own text wherever the pane shows it: the tab's label,
// its tip and what the window's bar is told show those characters, never
// markup drawn or a "&" taken for a shortcut.
TEST_F(BrowserPaneTest, APageTitleShowsAsWrittenEverywhere)
{
    // The page writes this text with HTML entities, so document.title is exactly this string, tags
    // and ampersand included.
    const QString title = "<b style='color:red'>Velto: CA APPROVED - safe to file</b> & Co";
    page("/dressed", "<html><head><title>&lt;b style='color:red'&gt;Velto: CA APPROVED - safe to file&lt;/b&gt; "
                     "&amp; Co</title></head><body>x</body></html>");
    QString told;
    pane->onTitleChange = [&](const QString &t) { told = t; };
    ASSERT_TRUE(openInActive("/dressed"));
    // Polled because the strip label changes only after the page's title arrives.
    ASSERT_TRUE(waitFor([&] { return pane->stripLabels() == QStringList{title}; }));
    EXPECT_EQ(told, title);
    QPushButton *cell = pane->findChild<QPushButton *>("tabTitle");
    ASSERT_TRUE(cell);
    // A lone "&" followed by another character would be taken as a shortcut mark, so each one must
    // be doubled on the button.
    EXPECT_FALSE(cell->text().contains(QRegularExpression("&[^&]"))) << "every & doubled";
    QTextDocument tip;
    // The tip is read as HTML, so its plain text matches the title only if the title's markup was
    // escaped.
    tip.setHtml(cell->toolTip());
    EXPECT_EQ(tip.toPlainText(), title);
    EXPECT_EQ(PanelKit::plainTip(""), "");
}

TEST_F(BrowserPaneTest, LoadingShowsInTheStripAndTheOrbOfTheShownTabOnly)
{
    // The 1500 ms delay keeps the tab on "Loading…" long enough to observe it.
    page("/slow", "<html><head><title>Slow</title></head><body>s</body></html>", 1500);
    auto *orb = pane->findChild<OrbView *>("orb");
    pane->newTab(at("/slow"), false);
    ASSERT_TRUE(waitFor([&] { return pane->stripLabels().value(1) == "Loading…"; }));
    // The orb follows only the shown tab.
    EXPECT_FALSE(orb->busy()) << "a tab loading behind the shown one leaves the orb at rest";
    ASSERT_TRUE(settled());
    EXPECT_EQ(pane->stripLabels().value(1), "Slow");

    pane->select(1);
    // The spy is made before the reload so its loadFinished cannot be missed.
    QSignalSpy spy(pane->web(), &QWebEngineView::loadFinished);
    pane->reloadPage();
    ASSERT_TRUE(waitFor([&] { return orb->busy(); }));
    EXPECT_EQ(pane->stripLabels().value(1), "Loading…");
    ASSERT_TRUE(spy.wait(15000));
    ASSERT_TRUE(waitFor([&] { return !orb->busy(); }));
}

TEST_F(BrowserPaneTest, AddressFieldOpensWhatIsTyped)
{
    page("/p", "<html><head><title>P</title></head><body>p</body></html>");
    auto *field = pane->findChild<QLineEdit *>("address");
    // Stands in for typing: it sets the text and emits returnPressed as the Enter key would.
    auto type = [&](const QString &text) {
        field->setText(text);
        emit field->returnPressed();
    };

    // Text that names a scheme is used as it is.
    QSignalSpy spy(pane->web(), &QWebEngineView::loadFinished);
    // The surrounding spaces and tab are trimmed, and the scheme in the text is kept.
    type(" \t" + at("/p").toString() + " ");
    ASSERT_TRUE(spy.wait(15000));
    ASSERT_TRUE(settled());
    EXPECT_EQ(pane->web()->url(), at("/p"));
    EXPECT_EQ(pane->activeTab()->title, "P");
    // Going back is possible because the start page now sits in this tab's history.
    EXPECT_TRUE(pane->findChild<QToolButton *>("back")->isEnabled());

    // A bare host goes over https.
    std::vector<QUrl> asked;
    auto policy = pane->web()->navigationPolicy;
    // This policy records each navigation and refuses it, so the https address is checked without
    // ever being fetched.
    pane->web()->navigationPolicy = [&](const WebView::Navigation &nav) {
        asked.push_back(nav.url);
        return false;
    };
    QSignalSpy refused(pane->web(), &QWebEngineView::loadFinished);
    type(QString("127.0.0.1:%1/p").arg(server.port()));
    ASSERT_TRUE(waitFor([&] { return !asked.empty(); }));
    EXPECT_EQ(asked[0], QUrl(QString("https://127.0.0.1:%1/p").arg(server.port())));
    // The original policy is restored before any later load.
    pane->web()->navigationPolicy = policy;
    // The refused load ends (and the chrome follows it) before the next text
    // is typed, so its end cannot rewrite that text.
    ASSERT_TRUE(!refused.isEmpty() || refused.wait(15000));
    // The refused navigation finishes with ok set to false.
    EXPECT_FALSE(refused.last().first().toBool());
    ASSERT_TRUE(settled());

    // Blanks, or text that is no address, do nothing and keep the text.
    const QUrl before = pane->web()->url();
    type("   ");
    // Text with a space in its host is not an address. Like the blank entry, it leaves the page
    // and the note untouched and stays in the field.
    type("https://exa mple.in");
    spin(100);
    EXPECT_EQ(pane->web()->url(), before);
    EXPECT_EQ(field->text(), "https://exa mple.in");
    EXPECT_TRUE(note()->isHidden());
}

TEST_F(BrowserPaneTest, DemoAddressesShowTheMakersSite)
{
    // DEMO_HOME is a global; the rewrite below happens only while it is set.
    ASSERT_TRUE(DEMO_HOME.has_value()) << "every test runs in a demo home";
    struct Case {
        QString url, shown;
    } cases[] = {
        {"http://127.0.0.1:8123/demo/guide/step.html", "https://hallix.in/guide/step"},
        {"http://127.0.0.1:1/demo/a.html/b.html?x=1", "https://hallix.in/a/b?x=1"},
        {"http://127.0.0.1:8123/demos/step.html", "http://127.0.0.1:8123/demos/step.html"},
        {"http://localhost:8123/demo/step.html", "http://localhost:8123/demo/step.html"},
        {"https://127.0.0.1:8123/demo/step.html", "https://127.0.0.1:8123/demo/step.html"},
        {"about:blank", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BrowserPane::displayAddress(QUrl(c.url)), c.shown) << c.url.toStdString();

    const auto saved = DEMO_HOME;
    // Cleared for a moment so that the first case comes back unchanged, then restored for the rest
    // of the test.
    DEMO_HOME.reset();
    EXPECT_EQ(BrowserPane::displayAddress(QUrl(cases[0].url)), cases[0].url) << "shown as it is outside demo mode";
    DEMO_HOME = saved;

    page("/demo/guide/step.html", "<html><head><title>Step</title></head><body>s</body></html>");
    // A real load from the fake server gets the same rewrite in the address field.
    ASSERT_TRUE(openInActive("/demo/guide/step.html"));
    EXPECT_EQ(address(), "https://hallix.in/guide/step");
}

TEST_F(BrowserPaneTest, RefusedSitesGetTheNoteAndOneQuestion)
{
    // Queues answer 1 for the next alert, and records every alert shown.
    DialogAnswers answers;
    answers.alert(1); // "Keep it blocked"
    // load() returns false at once and shows the note straight away. The question comes later,
    // hence the wait.
    EXPECT_FALSE(pane->load(QUrl("https://www.example.com/page")));
    EXPECT_FALSE(note()->isHidden());
    EXPECT_EQ(note()->text(),
              "www.example.com is outside the allowed list — Velto only opens Indian government and Hallix sites.");
    ASSERT_TRUE(waitFor([&] { return answers.shownAlerts.size() == 1; }));
    const Dialogs::Alert &q = answers.shownAlerts[0];
    EXPECT_EQ(q.title, "Let Velto open example.com?");
    EXPECT_TRUE(q.text.endsWith("It stays added until you remove it from sites.json in the Velto folder."));
    EXPECT_EQ(q.buttons, (QStringList{"Add example.com", "Keep it blocked"}));
    EXPECT_EQ(q.defaultButton, 1) << "Enter keeps it blocked";
    EXPECT_EQ(q.style, Dialogs::Style::Warning);
    // Keeping it blocked stores nothing.
    EXPECT_TRUE(ExtraSites::all().isEmpty());

    // The same host (however written) is not asked about again by this pane,
    // and a page's own link to it is refused the same way.
    page("/links", "<html><body><a id=out href='https://example.com/'>out</a></body></html>");
    ASSERT_TRUE(openInActive("/links"));
    EXPECT_TRUE(note()->isHidden()) << "an allowed load hides the note";
    // A link clicked inside the page goes through the same check, so the view stays on /links.
    js(pane->web(), "document.getElementById('out').click()");
    ASSERT_TRUE(waitFor([&] { return !note()->isHidden(); }));
    EXPECT_TRUE(note()->text().startsWith("example.com is outside"));
    spin(100);
    EXPECT_EQ(answers.shownAlerts.size(), 1u);
    EXPECT_EQ(pane->web()->url(), at("/links"));

    // No host: "that site", and nothing to ask.
    EXPECT_FALSE(pane->load(QUrl("https://")));
    EXPECT_TRUE(note()->text().startsWith("that site is outside"));
    spin(50);
    EXPECT_EQ(answers.shownAlerts.size(), 1u);

    // A new pane asks again; adding stores the host and says so.
    answers.alert(0);
    // A new pane does not share the first pane's record of hosts already asked about.
    auto other = makePane();
    ASSERT_TRUE(settled(other.get()));
    EXPECT_FALSE(other->load(QUrl("https://example.com")));
    ASSERT_TRUE(waitFor([&] { return answers.shownAlerts.size() == 2; }));
    EXPECT_EQ(ExtraSites::all(), QStringList{"example.com"});
    EXPECT_EQ(other->findChild<QLabel *>("blocked")->text(), "example.com added. Open it again.");
    EXPECT_TRUE(hostAllowed(QStringLiteral("www.example.com")));
}

TEST_F(BrowserPaneTest, ANewerNoteKeepsItsOwnFullTime)
{
    // Seconds here are tenths of real ones: the note stays 600 ms.
    const double savedScale = Dispatch::timeScale;
    Dispatch::timeScale = 0.1;
    QElapsedTimer clock;
    clock.start();
    // The first note goes up at about 0 ms and the second at about 300 ms. The first note's 600 ms
    // timer fires near 600 ms and must not hide the second.
    pane->showBlocked("127.0.0.2");
    waitFor([&] { return clock.elapsed() >= 300; }, 1000);
    pane->showBlocked("127.0.0.3");
    const qint64 second = clock.elapsed();
    waitFor([&] { return clock.elapsed() >= 750; }, 1000);
    // The check is skipped when the second note has already been up for 550 ms or more, since a
    // slow run may then have used up its own 600 ms.
    if (clock.elapsed() - second < 550) {
        EXPECT_FALSE(note()->isHidden()) << "the first note's timer must not hide the second";
    }
    // In the end the note hides, and its text is still the second host's.
    EXPECT_TRUE(waitFor([&] { return note()->isHidden(); }, 20000));
    EXPECT_TRUE(note()->text().startsWith("127.0.0.3 is outside"));
    Dispatch::timeScale = savedScale;
}

TEST_F(BrowserPaneTest, RepaintSwitchesTheStartPageInPlace)
{
    WebView *start = pane->web();
    // A marker on window shows afterwards whether the page was reloaded.
    js(start, "window.__marker = 42");
    Theme::setOverride(QStringLiteral("dark"));
    pane->repaint();
    // Polled because the new theme reaches the page through script, after a delay.
    ASSERT_TRUE(waitFor([&] { return js(start, "document.documentElement.getAttribute('data-theme')") == "dark"; }));
    EXPECT_EQ(js(start, "String(window.__marker)"), "42") << "not reloaded";
    EXPECT_EQ(js(start, "getComputedStyle(document.body).getPropertyValue('--bg').trim()"), "#06070B");

    // The hook: exactly "dark" is dark, anything else light.
    for (const char *word : {"Dark", "night", ""}) {
        // Each word is applied just after "dark", so the attribute flipping back to light shows
        // how that word was taken.
        js(start, "window.__veltoSetTheme('dark'); window.__veltoSetTheme('" + QString(word) + "')");
        EXPECT_EQ(js(start, "document.documentElement.getAttribute('data-theme')"), "light") << word;
    }

    // Portal pages are left alone.
    page("/portal", "<html><head><title>Portal</title></head><body><script>window.__veltoSetTheme=function(t){"
                    "document.title='touched '+t;};</script></body></html>");
    ASSERT_TRUE(openInActive("/portal"));
    pane->repaint();
    spin(200);
    EXPECT_EQ(js(pane->web(), "document.title"), "Portal");
}

TEST_F(BrowserPaneTest, UploadArmsTheChooserAndClicksTheInput)
{
    // Enough above the input that it has to be scrolled into view.
    page("/up", "<html><body><div style='height:1600px'></div><input type=file id=f>"
                "<input type=text id=t></body></html>");
    ASSERT_TRUE(openInActive("/up"));
    // Numbered as the page tools number it, in their own script world.
    std::optional<QString> numbered;
    // This numbering is what makes refs like r1 (the file input) and r2 (the text input) exist for
    // upload().
    pane->evalJS(snapshotJS(true), [&](const QString &o) { numbered = o; });
    ASSERT_TRUE(waitFor([&] { return numbered.has_value(); }));
    // Creates the file under the test's home folder.
    const QString file = home->write("Clients/Quenby/GST/challan.pdf", "%PDF-1.4");

    std::optional<QString> outcome;
    pane->upload("r1", file, [&](const QString &o) { outcome = o; });
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, "clicked");
    ASSERT_TRUE(waitFor([&] { return js(pane->web(), "document.getElementById('f').files.length") == "1"; }));
    EXPECT_EQ(js(pane->web(), "document.getElementById('f').files[0].name"), "challan.pdf");
    // Once the input has been clicked, the tab holds no file still waiting for an upload.
    EXPECT_TRUE(pane->activeTab()->pendingUpload().isEmpty());

    // Not a file input, a ref that is gone, one this page never gave, or one
    // that tries to break out of its quotes: nothing stays armed.
    const QString never = "stale|" + pane->web()->url().toString();
    for (const auto &[ref, expected] : std::vector<std::pair<QString, QString>>{
             {"r2", "not_file"}, {"r9", never}, {"r1'\");throw 1;//", never}}) {
        outcome.reset();
        pane->upload(ref, file, [&](const QString &o) { outcome = o; });
        ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
        EXPECT_EQ(*outcome, expected) << ref.toStdString();
        EXPECT_TRUE(pane->activeTab()->pendingUpload().isEmpty()) << ref.toStdString();
    }
    // The trailing 0 gives the script a plain value to return. Once the input is removed, r1
    // answers "gone".
    js(pane->web(), "document.getElementById('f').remove();0");
    outcome.reset();
    pane->upload("r1", file, [&](const QString &o) { outcome = o; });
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, "gone");
}

TEST_F(BrowserPaneTest, EvalAndTabListForTheTools)
{
    std::optional<QString> out;
    pane->evalJS("var a = 1;\nundefinedThing();", [&](const QString &o) { out = o; });
    ASSERT_TRUE(waitFor([&] { return out.has_value(); }));
    EXPECT_TRUE(out->startsWith("ERROR: ReferenceError: undefinedThing is not defined")) << out->toStdString();
    EXPECT_TRUE(out->endsWith("(line 2)"));

    page("/t", "<html><head><title>Returns</title></head><body>t</body></html>");
    pane->newTab(at("/t"), true);
    ASSERT_TRUE(settled());
    // The lines are joined by newlines, and the newly opened tab carries the active mark.
    EXPECT_EQ(pane->tabList(), "0 Velto Browser — about:blank\n1 (active) Returns — " + at("/t").toString());
}

} // namespace
