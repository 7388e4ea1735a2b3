/*
 * Drives a shown WebView against a local fake HTTP server. It checks script evaluation in the page
 * and isolated worlds, user scripts, message handlers, navigation and new-window hooks, page
 * dialogs, downloads, snapshots, and answers to HTTP Basic challenges. The fixture serves HTML
 * under a path, loads it by waiting for loadFinished, and evaluates scripts by polling until the
 * callback has answered. LockedServer puts every path behind a Basic challenge and records which
 * requests carried the expected header, so the last two tests can count refused tries.
 */
#include "platform/WebView.h"
#include "support/FakeHttpServer.h"
#include "support/TestKit.h"

#include <QSignalSpy>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

using namespace TestKit;

namespace {

class WebViewTest : public ::testing::Test {
protected:
    FakeHttpServer server;
    std::unique_ptr<WebView> view;

    void SetUp() override
    {
        // The view uses the shared test profile and is shown, since the snapshot check needs a
        // laid-out, painted page.
        view = std::make_unique<WebView>(TestKit::webProfile());
        view->resize(800, 600);
        view->show();
    }
    void TearDown() override { view.reset(); }

    void serve(const QString &path, const QByteArray &html)
    {
        FakeReply r = FakeReply::text(html);
        r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        server.on("GET", path, r);
    }

    bool load(const QString &path)
    {
        QSignalSpy spy(view.get(), &QWebEngineView::loadFinished);
        view->load(QUrl(server.baseUrl() + path));
        // True only if loadFinished came within 15 seconds and reported success; a failed or a
        // late load both give false.
        return spy.wait(15000) && spy.first().first().toBool();
    }

    WebView::ScriptResult eval(const QString &js, WebView::World world = WebView::World::Isolated)
    {
        std::optional<WebView::ScriptResult> out;
        view->evaluate(js, [&](const WebView::ScriptResult &r) { out = r; }, world);
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }, 10000)) << js.toStdString();
        // If no answer came within 10 seconds, the failure is already recorded. A result with no
        // value, the error "no answer" and line -1 is returned, so later checks fail instead of
        // crashing.
        return out.value_or(WebView::ScriptResult{{}, "no answer", -1});
    }
};

TEST_F(WebViewTest, EvaluateAnswersValuesAndErrorsWithTheirLine)
{
    serve("/p", "<html><body><p id=x>hello</p></body></html>");
    ASSERT_TRUE(load("/p"));
    EXPECT_EQ(eval("document.getElementById('x').textContent").value.toString(), "hello");
    EXPECT_EQ(eval("1 + 2").value.toInt(), 3);
    EXPECT_EQ(eval("JSON.stringify({a: '\\u2028\"'})").value.toString(), QString::fromUtf8("{\"a\":\"\xe2\x80\xa8\\\"\"}"));
    // undefined comes back as an invalid QVariant, and a statement with no value still counts as
    // ok.
    EXPECT_FALSE(eval("undefined").value.isValid());
    EXPECT_TRUE(eval("var q = 1;").ok());

    const auto err = eval("var a = 1;\nvar b = 2;\nnope.call();");
    EXPECT_FALSE(err.ok());
    EXPECT_TRUE(err.error.contains("nope is not defined")) << err.error.toStdString();
    // The error line is counted within the evaluated script, where the failing call sits on the
    // third line.
    EXPECT_EQ(err.line, 3);

    const auto thrown = eval("throw new Error('custom')");
    // A thrown Error gives just its message as the error text.
    EXPECT_EQ(thrown.error, "custom");
    EXPECT_FALSE(eval("this is not javascript").ok());

    // A view that goes with a call still out answers it once, as gone
    // (the page answers its calls while it is destroyed with the view).
    // It comes once the view has wholly gone, so what watches the view
    // already knows (a watch asked mid-destruction would still name it).
    std::optional<WebView::ScriptResult> late;
    int answers = 0;
    bool viewKnownGone = false;
    QPointer<WebView> watched(view.get());
    // The callback counts its runs and notes whether the QPointer to the view was already null
    // when it ran.
    view->evaluate("1 + 1", [&](const WebView::ScriptResult &r) {
        late = r;
        ++answers;
        viewKnownGone = watched.isNull();
    });
    // Destroying the view while the call is still out must still produce exactly one answer.
    view.reset();
    ASSERT_TRUE(waitFor([&] { return late.has_value(); }, 5000));
    EXPECT_EQ(late->error, "The web view is gone.");
    EXPECT_TRUE(viewKnownGone);
    TestKit::spin(50);
    // The short spin gives a duplicate answer time to arrive, and the count must stay at 1.
    EXPECT_EQ(answers, 1);
}

TEST_F(WebViewTest, UserScriptsRunInTheirWorld)
{
    serve("/w", "<html><head><script>window.pageGlobal = 'page'; window.sawStart = window.startSeen;</script></head>"
                "<body><div id=out></div></body></html>");
    // A document-start script in the page world runs before the page's inline head script, which
    // copies startSeen into sawStart.
    view->addUserScript("window.startSeen = 'yes';",
                        WebView::When::DocumentStart, WebView::Frames::MainOnly, WebView::World::Page);
    view->addUserScript("document.getElementById('out').dataset.iso = typeof window.pageGlobal;",
                        WebView::When::DocumentEnd, WebView::Frames::MainOnly, WebView::World::Isolated);
    EXPECT_EQ(view->userScriptCount(), 2);
    ASSERT_TRUE(load("/w"));
    EXPECT_EQ(eval("window.sawStart", WebView::World::Page).value.toString(), "yes")
        << "a document-start script runs before the page's own scripts";
    // The isolated script runs at document end and records typeof pageGlobal as "undefined".
    // Polling covers the delay before it has run.
    EXPECT_TRUE(waitFor([&] { return eval("document.getElementById('out').dataset.iso").value.toString() == "undefined"; }))
        << "an isolated script does not see the page's globals";
    EXPECT_EQ(eval("typeof window.pageGlobal").value.toString(), "undefined");
    EXPECT_EQ(eval("window.pageGlobal", WebView::World::Page).value.toString(), "page");

    view->removeAllUserScripts();
    EXPECT_EQ(view->userScriptCount(), 0);
}

TEST_F(WebViewTest, MessageHandlersReceiveEarlyAndLaterPosts)
{
    serve("/m", "<html><head><script>"
                "window.webkit.messageHandlers.velto.postMessage({working: true});"
                "</script></head><body>"
                "<button id=b onclick=\"window.webkit.messageHandlers.velto.postMessage({home: true})\">x</button>"
                "</body></html>");
    std::vector<QJsonValue> got;
    view->addMessageHandler("velto", [&](const QJsonValue &v) { got.push_back(v); });
    ASSERT_TRUE(load("/m"));
    // The page posts from its head script while still loading, before loadFinished, and the
    // handler must still receive that early post.
    ASSERT_TRUE(waitFor([&] { return got.size() >= 1; }, 10000)) << "a post made before the channel is up arrives";
    EXPECT_EQ(got[0].toObject().value("working").toBool(), true);
    eval("document.getElementById('b').click()", WebView::World::Page);
    ASSERT_TRUE(waitFor([&] { return got.size() >= 2; }, 10000));
    EXPECT_EQ(got[1].toObject().value("home").toBool(), true);
    // Only the registered name is present on window.webkit.messageHandlers.
    EXPECT_EQ(eval("typeof window.webkit.messageHandlers.other", WebView::World::Page).value.toString(), "undefined");
    EXPECT_EQ(view->userScriptCount(), 0) << "the handler shim is not one of the caller's scripts";
}

TEST_F(WebViewTest, NavigationAndNewWindowPolicy)
{
    serve("/a", "<html><body><a id=out href='/blocked'>out</a>"
                "<a id=pop target=_blank href='/popup'>pop</a></body></html>");
    serve("/blocked", "<html><body>blocked</body></html>");
    std::vector<WebView::Navigation> asked;
    // The policy records every navigation it is asked about and refuses any path starting with
    // /blocked.
    view->navigationPolicy = [&](const WebView::Navigation &n) {
        asked.push_back(n);
        return !n.url.path().startsWith("/blocked");
    };
    std::vector<QUrl> windows;
    view->newWindowRequested = [&](const QUrl &u) { windows.push_back(u); };
    ASSERT_TRUE(load("/a"));
    eval("document.getElementById('out').click()", WebView::World::Page);
    // Two asks are awaited: the first load of /a and the link click, which must be reported as a
    // Link navigation.
    ASSERT_TRUE(waitFor([&] { return asked.size() >= 2; }));
    EXPECT_EQ(asked.back().kind, WebView::NavigationKind::Link);
    // The spin gives a refused navigation time to load had it gone through.
    spin(200);
    EXPECT_EQ(view->url().path(), "/a") << "the blocked address did not load";

    // The target=_blank link goes to newWindowRequested with its address, and the view itself
    // stays on /a.
    eval("document.getElementById('pop').click()", WebView::World::Page);
    ASSERT_TRUE(waitFor([&] { return !windows.empty(); }));
    EXPECT_EQ(windows[0].path(), "/popup");
    EXPECT_EQ(view->url().path(), "/a");
}

TEST_F(WebViewTest, PageDialogsGoThroughTheDialogHooks)
{
    serve("/d", "<html><body>d</body></html>");
    ASSERT_TRUE(load("/d"));
    // DialogAnswers supplies queued answers: a confirm answered yes and an alert dismissed with 0.
    // It records each dialog shown with its text, title and window title.
    DialogAnswers answers;
    answers.confirm(true);
    answers.alert(0);
    EXPECT_EQ(eval("confirm('Submit return?')", WebView::World::Page).value.toBool(), true);
    eval("alert('Saved')", WebView::World::Page);
    ASSERT_EQ(answers.shownConfirms.size(), 1u);
    EXPECT_EQ(answers.shownConfirms[0].text, "Submit return?");
    // The title and window title name the page's host.
    EXPECT_EQ(answers.shownConfirms[0].title, "The page at 127.0.0.1 asks");
    EXPECT_EQ(answers.shownConfirms[0].windowTitle, "127.0.0.1");
    EXPECT_EQ(eval("prompt('Name?', 'x')", WebView::World::Page).value.isValid(), false) << "prompts get no answer";
    ASSERT_EQ(answers.shownAlerts.size(), 1u);
    EXPECT_EQ(answers.shownAlerts[0].text, "Saved");
    EXPECT_EQ(answers.shownAlerts[0].title, "Message from the page at 127.0.0.1");
    EXPECT_EQ(answers.shownAlerts[0].windowTitle, "127.0.0.1");
}

TEST_F(WebViewTest, DownloadsAndSnapshots)
{
    serve("/s", "<html><body style='background:#ff0000'><a id=dl href='/file.csv' download>csv</a></body></html>");
    FakeReply csv = FakeReply::text("a,b\n1,2\n");
    csv.headers = {{"Content-Type", "text/csv"}, {"Content-Disposition", "attachment; filename=\"ret.csv\""}};
    server.on("GET", "/file.csv", csv);
    ASSERT_TRUE(load("/s"));

    QString name;
    // The name comes from the reply's Content-Disposition header, not from the link's path.
    // Cancelling at once ends the download there.
    QObject::connect(view.get(), &WebView::downloadRequested, [&](QWebEngineDownloadRequest *download) {
        name = download->downloadFileName();
        download->cancel();
    });
    eval("document.getElementById('dl').click()", WebView::World::Page);
    ASSERT_TRUE(waitFor([&] { return !name.isEmpty(); }, 10000));
    EXPECT_EQ(name, "ret.csv");

    // A finished load is not yet a painted frame: the page's pixels reach
    // the view a little later, sooner or later by the machine's load.
    QImage img = view->snapshot();
    ASSERT_FALSE(img.isNull());
    EXPECT_GT(img.width(), 0);
    // Polls up to 15 seconds for the centre pixel to turn red. waitFor's result is ignored, and
    // the checks after it report a timeout.
    waitFor([&] {
        img = view->snapshot();
        return !img.isNull() && img.pixelColor(img.width() / 2, img.height() / 2) == QColor(255, 0, 0);
    }, 15000);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.pixelColor(img.width() / 2, img.height() / 2), QColor(255, 0, 0)) << "the page's pixels";
}

} // namespace

// A server locked with Basic credentials: every path answers 401 with a
// challenge unless the request carries user "opencode" and the password.
class LockedServer {
public:
    FakeHttpServer server;
    // The expected header is "Basic " followed by base64 of user:password. The check is an exact
    // byte compare, so any other user, password or encoding is refused.
    explicit LockedServer(const QByteArray &password)
        : expected_("Basic " + QByteArray("opencode:" + password).toBase64())
    {
        // No path is registered on this server, so the fallback answers every request: a 401 with
        // a Basic challenge unless the header matches exactly.
        server.setFallback([this](const RecordedRequest &r) {
            if (r.header("Authorization") != expected_) {
                FakeReply no = FakeReply::text("locked", 401);
                no.headers = {{"WWW-Authenticate", "Basic realm=\"locked\""}, {"Content-Type", "text/plain"}};
                return no;
            }
            return route(r);
        });
    }
    QUrl origin() const { return QUrl(server.baseUrl()); }
    // Counts requests to a path that lacked the exact expected header, including a first try sent
    // with no credentials.
    int unauthorized(const QString &path) const
    {
        int n = 0;
        for (const auto &r : server.requestsTo(path))
            n += r.header("Authorization") != expected_;
        return n;
    }

private:
    // Reached only with the right credentials: /data and /events answer the page's script, and any
    // other path gets the page itself.
    static FakeReply route(const RecordedRequest &r)
    {
        if (r.path == "/data")
            return FakeReply::json(QJsonObject{{"ok", true}});
        if (r.path == "/events") {
            FakeReply e = FakeReply::text("data: streamed\n\n");
            e.headers = {{"Content-Type", "text/event-stream"}};
            return e;
        }
        // The page's own script calls its server outside the page's folder,
        // by fetch and by an event stream.
        FakeReply page = FakeReply::text(
            "<html><body><p id=t>inside</p><script>"
            "fetch('/data').then(r => { window.fetched = r.status; }).catch(() => { window.fetched = -1; });"
            "const es = new EventSource('/events');"
            "es.onmessage = e => { window.streamed = e.data; es.close(); };"
            "</script></body></html>");
        page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        return page;
    }
    QByteArray expected_;
};

TEST_F(WebViewTest, AnswersChallengesOfItsOriginsForPageAndScriptRequests)
{
    LockedServer locked("s3cret");
    // The same port under the name localhost is a different origin from the base address, so both
    // are listed.
    const QUrl localhost("http://localhost:" + QString::number(locked.server.port()));
    view->answerChallenges({localhost, locked.origin()}, "opencode", "s3cret");
    QSignalSpy spy(view.get(), &QWebEngineView::loadFinished);
    // Any path serves the page; this deep one puts /data and /events outside the page's own
    // folder.
    view->load(QUrl(locked.server.baseUrl() + "/L1Vz/session/ses_1"));
    ASSERT_TRUE(spy.wait(15000));
    EXPECT_EQ(eval("document.getElementById('t') && document.getElementById('t').textContent").value.toString(),
              "inside");
    // A failed fetch sets -1 and a refused one sets 401, so only 200 shows the credentials also
    // reached the script's own request.
    ASSERT_TRUE(waitFor([&] { return eval("window.fetched", WebView::World::Page).value.isValid(); }, 10000));
    EXPECT_EQ(eval("window.fetched", WebView::World::Page).value.toInt(), 200) << "the page's fetch";
    // The stream's message arrives only if the EventSource request was answered with credentials
    // too.
    ASSERT_TRUE(waitFor([&] { return eval("window.streamed", WebView::World::Page).value.isValid(); }, 10000));
    EXPECT_EQ(eval("window.streamed", WebView::World::Page).value.toString(), "streamed") << "the event stream";
}

TEST_F(WebViewTest, ChallengesOfOtherOriginsOrRefusedCredentialsAreNotAnsweredAgain)
{
    LockedServer ours("s3cret");
    // Same host and password on another port make a different origin, and that origin is never
    // listed below.
    LockedServer other("s3cret"); // same host and password, another port: another origin
    struct Case {
        const char *name;
        LockedServer *server;
        QString password;
    };
    const std::vector<Case> cases = {
        {"another origin", &other, "s3cret"},
        {"a refused password", &ours, "stale"},
    };
    for (const Case &c : cases) {
        // Only ours is listed each time. The first case sends the right password for an unlisted
        // origin; the second sends a wrong one for the listed origin.
        view->answerChallenges({ours.origin()}, "opencode", c.password);
        QSignalSpy spy(view.get(), &QWebEngineView::loadFinished);
        view->load(QUrl(c.server->server.baseUrl() + "/page"));
        ASSERT_TRUE(spy.wait(15000)) << c.name;
        // The view shows the server's own 401 body rather than the locked page.
        EXPECT_EQ(eval("document.body ? document.body.innerText : ''").value.toString().trimmed(), "locked")
            << c.name << ": the server's own answer shows";
        // The page's script never ran, because the page itself was never served.
        EXPECT_TRUE(c.server->server.requestsTo("/data").isEmpty()) << c.name;
        // The spin lets any further retries of refused answers happen before they are counted.
        spin(300);
        // The first try goes without credentials; each refused answer is tried a few times at most.
        EXPECT_LE(c.server->unauthorized("/page"), 4) << c.name << ": no loop of refused answers";
    }
    // Across both cases, the other server never saw an Authorization header at all.
    for (const auto &r : other.server.requests())
        EXPECT_TRUE(r.header("Authorization").isEmpty()) << "another origin never gets the credentials";
}
