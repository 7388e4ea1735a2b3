// The tool server on a real loopback socket: its lifecycle, the HTTP framing
// and the JSON-RPC answers.
#include "ServerFixture.h"
#include "Resident.h"

#include "platform/Dialogs.h"
#include "platform/Dispatch.h"
#include "toolserver/McpHttp.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QRegularExpression>

using namespace McpTest;
using namespace TestKit;

namespace {

// ---- lifecycle -------------------------------------------------------------

TEST(BrowserMCPLifecycle, TokenIsFreshAndPortComesWithTheListener)
{
    BrowserMCP first(nullptr);
    BrowserMCP second(nullptr);
    const QRegularExpression shape(QStringLiteral("^[0-9A-F]{32}$"));
    EXPECT_TRUE(shape.match(first.token()).hasMatch()) << first.token().toStdString();
    EXPECT_TRUE(shape.match(second.token()).hasMatch());
    EXPECT_NE(first.token(), second.token());

    EXPECT_EQ(first.port(), 0);
    first.stop(); // before start: harmless
    ASSERT_TRUE(first.start());
    const quint16 port = first.port();
    EXPECT_NE(port, 0);
    EXPECT_TRUE(RawClient(port).connected());
    EXPECT_FALSE(RawClient(port, "127.0.0.2").connected()) << "listens on 127.0.0.1 only";

    first.stop();
    first.stop();
    EXPECT_FALSE(RawClient(port).connected()) << "no longer accepting";
    EXPECT_EQ(first.port(), port) << "the port is kept";
}

// A family whose tools answer only when the test says so.
struct HeldFamily {
    std::vector<Tool::Done> waiting;
    ToolFamily family()
    {
        return ToolFamily{[] { return QSet<QString>{"held_tool"}; }, [](Tool::Obj) { return QJsonArray(); },
                          [this](const QString &, const QJsonObject &, Tool::Done done) {
                              waiting.push_back(std::move(done));
                          }};
    }
};

TEST_F(ServerTest, StopLeavesAcceptedConnectionsToBeAnswered)
{
    HeldFamily held;
    Families::routed = {held.family()};
    RawClient client(port());
    client.send(post(rpc("tools/call", QJsonObject{{"name", "held_tool"}}), token()));
    ASSERT_TRUE(waitFor([&] { return held.waiting.size() == 1; }));
    server->stop();
    EXPECT_FALSE(RawClient(port()).connected());
    held.waiting.front()("filed", false);
    const Reply r = client.read();
    EXPECT_EQ(r.status, "200 OK");
    EXPECT_EQ(r.json().value("result").toObject(), textResult("filed", false));
    EXPECT_TRUE(r.closed);
}

TEST_F(ServerTest, DestroyingTheServerClosesOpenConnections)
{
    HeldFamily held;
    Families::routed = {held.family()};
    RawClient client(port());
    client.send(post(rpc("tools/call", QJsonObject{{"name", "held_tool"}}), token()));
    ASSERT_TRUE(waitFor([&] { return held.waiting.size() == 1; }));
    server.reset();
    const Reply r = client.read();
    EXPECT_TRUE(r.closed);
    EXPECT_TRUE(r.raw.isEmpty());
    held.waiting.front()("too late", false); // answering after the server went is harmless
    spin(20);
}

// ---- framing ---------------------------------------------------------------

TEST_F(ServerTest, RequestArrivingInPiecesIsAnsweredOnceWhole)
{
    // The pauses between pieces must stay well inside the request time.
    const double scale = Dispatch::timeScale;
    Dispatch::timeScale = 0.1;
    auto restore = qScopeGuard([scale] { Dispatch::timeScale = scale; });
    const QByteArray body = rpc("ping", {}, 3);
    const QByteArray head = "POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + token().toUtf8() +
                            "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    RawClient client(port());
    // Headers split mid-line and mid-terminator, then the body in two parts.
    for (const QByteArray &piece : {head.left(7), head.mid(7, 30), head.mid(37, head.size() - 39), head.right(2),
                                    body.left(5)}) {
        client.send(piece);
        const Reply early = client.read(30);
        ASSERT_TRUE(early.raw.isEmpty()) << "answered before the request was whole";
        ASSERT_FALSE(early.closed);
    }
    client.send(body.mid(5));
    const Reply r = client.read();
    EXPECT_EQ(r.status, "200 OK");
    EXPECT_EQ(r.json(), (QJsonObject{{"jsonrpc", "2.0"}, {"id", 3}, {"result", QJsonObject()}}));
    EXPECT_TRUE(r.closed) << "one request per connection";
}

TEST_F(ServerTest, RepliesCarryTheFixedHeaderLines)
{
    const Reply r = ask("ping");
    const QList<QByteArray> expected{
        "Access-Control-Allow-Origin: *",
        "Access-Control-Allow-Headers: Content-Type, Authorization, Mcp-Session-Id, Mcp-Protocol-Version",
        "Access-Control-Allow-Methods: POST, OPTIONS, DELETE",
        "Content-Type: application/json",
        "Content-Length: " + QByteArray::number(r.body.size()),
        "Connection: close",
    };
    EXPECT_EQ(r.headerLines, expected);
}

// Every initialize opens a session of its own, named in the reply's
// Mcp-Session-Id: a random id no other client could guess. A cancel names a
// call within the session its request named, so one client's cancel never
// drops another client's call that has the same id (each numbers from 0).
// Requests that name no session share the one without a name.
TEST_F(ServerTest, EachClientsCancelNamesOnlyItsOwnCalls)
{
    const QRegularExpression shape("^Mcp-Session-Id: ([0-9a-f]{32})$");
    auto initialize = [&] {
        const Reply r = ask("initialize", {{"protocolVersion", "2025-11-25"}});
        EXPECT_EQ(r.status, "200 OK");
        QString session;
        for (const QByteArray &line : r.headerLines)
            if (const QRegularExpressionMatch m = shape.match(QString::fromLatin1(line)); m.hasMatch())
                session = m.captured(1);
        EXPECT_FALSE(session.isEmpty()) << r.raw.toStdString();
        return session.toLatin1();
    };
    const QByteArray first = initialize(), second = initialize();
    EXPECT_NE(first, second);

    HeldFamily held;
    Families::routed = {held.family()};
    auto callIn = [&](const QByteArray &session) {
        auto c = std::make_unique<RawClient>(port());
        const QByteArray header = session.isEmpty() ? QByteArray() : "Mcp-Session-Id: " + session + "\r\n";
        c->send(post(rpc("tools/call", QJsonObject{{"name", "held_tool"}}, 0), token(), header));
        return c;
    };
    auto cancelIn = [&](const QByteArray &session) {
        const QByteArray header = session.isEmpty() ? QByteArray() : "Mcp-Session-Id: " + session + "\r\n";
        EXPECT_EQ(exchange(port(), post(R"({"jsonrpc":"2.0","method":"notifications/cancelled",)"
                                        R"("params":{"requestId":0,"reason":"aborted"}})",
                                        token(), header))
                      .status,
                  "202 Accepted");
    };
    auto inFirst = callIn(first);
    auto inSecond = callIn(second);
    auto inNone = callIn({});
    ASSERT_TRUE(waitFor([&] { return held.waiting.size() == 3; }));
    ASSERT_EQ(server->waitingCalls(), 3);
    cancelIn(first);
    ASSERT_TRUE(waitFor([&] { return server->waitingCalls() == 2; })) << server->waitingCalls();
    cancelIn({});
    ASSERT_TRUE(waitFor([&] { return server->waitingCalls() == 1; })) << server->waitingCalls();
    // Only the second client's call still has its caller: it answers.
    const auto live = std::count_if(held.waiting.begin(), held.waiting.end(),
                                    [](const Tool::Done &done) { return !done.gone(); });
    EXPECT_EQ(live, 1);
    for (Tool::Done &done : held.waiting)
        if (!done.gone())
            done("done", false);
    const Reply answered = inSecond->read();
    EXPECT_EQ(answered.json().value("id"), 0);
    EXPECT_EQ(answered.json().value("result").toObject(), textResult("done", false))
        << "the other client's call with the same id ran on";
    EXPECT_TRUE(inFirst->read(200).raw.isEmpty()) << "a cancelled call gets no answer";
    EXPECT_TRUE(inNone->read(200).raw.isEmpty());
}

TEST_F(ServerTest, PreflightNeedsNoToken)
{
    const Reply r = exchange(port(), "OPTIONS /mcp HTTP/1.1\r\nOrigin: http://127.0.0.1\r\n\r\n");
    EXPECT_EQ(r.status, "204 No Content");
    EXPECT_TRUE(r.headerLines.contains("Access-Control-Allow-Methods: POST, OPTIONS, DELETE"));
    EXPECT_TRUE(r.headerLines.contains("Content-Length: 0"));
    EXPECT_TRUE(r.body.isEmpty());
}

TEST_F(ServerTest, WrongOrMissingTokenGets401)
{
    const QByteArray ping = rpc("ping");
    const QByteArray length = "Content-Length: " + QByteArray::number(ping.size()) + "\r\n";
    const QByteArray t = token().toUtf8();
    const QList<QByteArray> authorizations{
        "",                                     // none at all
        "Authorization: Bearer 0000\r\n",       // wrong token
        "Authorization: bearer " + t + "\r\n",  // lower-case scheme
        "Authorization: Bearer " + t.toLower() + "\r\n",
        "Authorization: " + t + "\r\n",
        "Authorization: Bearer " + t + "\xff\r\n", // not UTF-8: no headers at all
    };
    for (const QByteArray &auth : authorizations) {
        const Reply r = exchange(port(), "POST /mcp HTTP/1.1\r\n" + auth + length + "\r\n" + ping);
        EXPECT_EQ(r.status, "401 Unauthorized") << auth.toStdString();
        EXPECT_TRUE(r.headerLines.contains("WWW-Authenticate: Bearer")) << r.raw.toStdString();
        EXPECT_EQ(r.json(), (QJsonObject{{"error", QJsonObject{{"code", -32001}, {"message", "bad token"}}}}));
    }
    // Header names in any case, the value trimmed.
    const Reply ok = exchange(port(), "POST /mcp HTTP/1.1\r\nAUTHORIZATION:\t Bearer " + t + " \r\ncontent-length: " +
                                          QByteArray::number(ping.size()) + "\r\n\r\n" + ping);
    EXPECT_EQ(ok.status, "200 OK");
}

// Notifications and a client's responses are only acknowledged; what is not
// one readable message with a method is refused with the JSON-RPC error that
// names why, under 400 when there is no id to match it with.
TEST_F(ServerTest, EveryMessageIsAnsweredByWhatItIs)
{
    const struct {
        QByteArray body;
        QByteArray status;
        int code; // 0: no body
        QJsonValue id;
    } cases[] = {
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "202 Accepted", 0, {}},
        {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"browser_open"}})", "202 Accepted", 0, {}},
        {R"({"jsonrpc":"2.0","id":5,"result":{}})", "202 Accepted", 0, {}},
        {R"({"jsonrpc":"2.0","id":"s-1","error":{"code":-1,"message":"no"}})", "202 Accepted", 0, {}},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", "400 Bad Request", -32600, QJsonValue::Null},
        {"[]", "400 Bad Request", -32600, QJsonValue::Null},
        {"3", "400 Bad Request", -32600, QJsonValue::Null},
        {"not json", "400 Bad Request", -32700, QJsonValue::Null},
        {"", "400 Bad Request", -32700, QJsonValue::Null},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"}x)", "400 Bad Request", -32700, QJsonValue::Null},
        {R"({"jsonrpc":"2.0","id":4})", "200 OK", -32600, 4},
        {R"({"jsonrpc":"2.0","id":4,"method":12})", "200 OK", -32600, 4},
        {R"({"jsonrpc":"2.0","id":4,"method":12,"result":{}})", "200 OK", -32600, 4},
        {R"({"jsonrpc":"2.0"})", "400 Bad Request", -32600, QJsonValue::Null},
    };
    bool activity = false;
    BrowserMCP::onActivity = [&](const QString &) { activity = true; };
    for (const auto &c : cases) {
        const Reply r = exchange(port(), post(c.body, token()));
        EXPECT_EQ(r.status, c.status) << c.body.toStdString();
        if (c.code == 0) {
            EXPECT_TRUE(r.body.isEmpty()) << c.body.toStdString();
            EXPECT_TRUE(r.headerLines.contains("Content-Length: 0"));
            continue;
        }
        const QJsonObject j = r.json();
        EXPECT_EQ(j.value("jsonrpc"), "2.0");
        EXPECT_EQ(j.value("id"), c.id) << r.body.toStdString();
        EXPECT_EQ(j.value("error").toObject().value("code").toInt(), c.code) << r.body.toStdString();
        EXPECT_FALSE(j.value("error").toObject().value("message").toString().isEmpty());
    }
    spin(20);
    EXPECT_FALSE(activity) << "no tool runs";
}

// A body sent in chunks is read like one with a length; a coding the server
// cannot read is refused with 411, never taken and dropped.
TEST_F(ServerTest, ChunkedBodiesAreAnswered)
{
    const QByteArray head = "POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + token().toUtf8() +
                            "\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray body = rpc("ping", {}, 9);
    const QByteArray chunks = QByteArray::number(10, 16) + "\r\n" + body.left(10) + "\r\n" +
                              QByteArray::number(body.size() - 10, 16) + "\r\n" + body.mid(10) + "\r\n0\r\n\r\n";
    RawClient client(port());
    client.send(head + chunks.left(20));
    EXPECT_TRUE(client.read(30).raw.isEmpty()) << "answered before the last chunk";
    client.send(chunks.mid(20));
    const Reply r = client.read();
    EXPECT_EQ(r.status, "200 OK") << r.raw.toStdString();
    EXPECT_EQ(r.json(), (QJsonObject{{"jsonrpc", "2.0"}, {"id", 9}, {"result", QJsonObject()}}));

    const Reply gzip = exchange(port(), "POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + token().toUtf8() +
                                            "\r\nTransfer-Encoding: gzip\r\n\r\nxx");
    EXPECT_EQ(gzip.status, "411 Length Required");
    const Reply stranger = exchange(port(), "POST /mcp HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
    EXPECT_EQ(stranger.status, "401 Unauthorized");
    const Reply broken = exchange(port(), head + "zz\r\n");
    EXPECT_EQ(broken.status, "400 Bad Request");
}

// A page elsewhere (whose name may resolve to this computer) is refused before
// anything else; a protocol version the server does not speak is refused.
TEST_F(ServerTest, ForeignOriginsAndUnknownProtocolVersionsAreRefused)
{
    const struct {
        QByteArray headers;
        bool withToken;
        QByteArray status;
    } cases[] = {
        {"Origin: http://evil.example\r\n", true, "403 Forbidden"},
        {"Origin: http://evil.example\r\n", false, "403 Forbidden"},
        {"Origin: http://127.0.0.1:3000\r\n", true, "200 OK"},
        {"MCP-Protocol-Version: 2025-06-18\r\n", true, "200 OK"},
        {"mcp-protocol-version: 2024-11-05\r\n", true, "200 OK"},
        {"MCP-Protocol-Version: 1999-01-01\r\n", true, "400 Bad Request"},
        {"MCP-Protocol-Version: 1999-01-01\r\n", false, "401 Unauthorized"},
    };
    for (const auto &c : cases) {
        const Reply r = exchange(port(), post(rpc("ping"), c.withToken ? token() : QString(), c.headers));
        EXPECT_EQ(r.status, c.status) << c.headers.toStdString();
    }
    const Reply preflight =
        exchange(port(), "OPTIONS /mcp HTTP/1.1\r\nOrigin: http://evil.example\r\n\r\n");
    EXPECT_EQ(preflight.status, "403 Forbidden");
}

// The path is not looked at; of the methods only GET is: the server keeps no
// stream to offer, so the stream request is refused (and the client stops
// repeating it), with or without a body.
TEST_F(ServerTest, PathIsNotLookedAtAndTheStreamRequestIsRefused)
{
    const QByteArray auth = "Authorization: Bearer " + token().toUtf8() + "\r\n";
    const QByteArray ping = rpc("ping");
    const QByteArray withPing = "Content-Length: " + QByteArray::number(ping.size()) + "\r\n\r\n" + ping;
    const struct {
        QByteArray request;
        QByteArray status;
    } cases[] = {
        {"GET /mcp HTTP/1.1\r\nAccept: text/event-stream\r\n" + auth + "\r\n", "405 Method Not Allowed"},
        {"GET /elsewhere HTTP/1.1\r\n" + auth + withPing, "405 Method Not Allowed"},
        {"DELETE /anything HTTP/1.1\r\n" + auth + "\r\n", "202 Accepted"},
        {"POST /elsewhere HTTP/1.1\r\n" + auth + withPing, "200 OK"},
        {"GET /mcp HTTP/1.1\r\n\r\n", "401 Unauthorized"},
    };
    for (const auto &c : cases) {
        const Reply r = exchange(port(), c.request);
        EXPECT_EQ(r.status, c.status) << c.request.toStdString();
        EXPECT_EQ(r.headerLines.contains("Allow: POST, OPTIONS, DELETE"), c.status.startsWith("405"))
            << c.request.toStdString();
        if (c.status.startsWith("405")) {
            EXPECT_TRUE(r.body.isEmpty());
        }
    }
}

TEST_F(ServerTest, PeerThatStopsEarlyGetsNoReply)
{
    const QByteArray whole = post(rpc("ping"), token());
    const QList<QByteArray> partial{
        whole.left(10),                    // inside the request line
        whole.left(whole.indexOf("\r\n\r\n") + 2), // headers not finished
        whole.left(whole.size() - 3),      // body short of Content-Length
        "POST / HTTP/1.1\nAuthorization: Bearer " + token().toUtf8() + "\n\n", // bare line feeds
    };
    for (const QByteArray &bytes : partial) {
        RawClient client(port());
        client.send(bytes);
        EXPECT_TRUE(client.read(50).raw.isEmpty());
        client.finishSending();
        const Reply r = client.read();
        EXPECT_TRUE(r.closed) << bytes.toStdString();
        EXPECT_TRUE(r.raw.isEmpty()) << r.raw.toStdString();
    }
}

// A peer that closes its end once its request is whole has stopped waiting
// (that is how a client abandons a request): what is answered at once is
// still sent, a tool call still under way is dropped.
TEST_F(ServerTest, PeerThatClosesAfterAWholeRequestIsAnsweredOnlyAtOnce)
{
    HeldFamily held;
    Families::routed = {held.family()};
    {
        RawClient client(port());
        client.send(post(rpc("ping"), token()));
        client.finishSending();
        const Reply r = client.read();
        EXPECT_EQ(r.status, "200 OK");
        EXPECT_TRUE(r.closed);
    }
    RawClient client(port());
    client.send(post(rpc("tools/call", QJsonObject{{"name", "held_tool"}}), token()));
    ASSERT_TRUE(waitFor([&] { return held.waiting.size() == 1; }));
    client.finishSending();
    const Reply r = client.read();
    EXPECT_TRUE(r.closed) << "the server let the connection go";
    EXPECT_TRUE(r.raw.isEmpty()) << r.raw.toStdString();
    held.waiting.front()("too late", false); // answering a call nobody waits for is harmless
    spin(20);
}

// A tool's own question to the CA (a write to approve), asked once the tool
// has heard back from elsewhere, closes unanswered when its caller stops
// waiting: its connection closed, or a cancel named it in its session. The
// tool writes nothing, and the CA hears once that nothing was done.
TEST_F(ServerTest, AToolsQuestionClosesWhenItsCallerGoes)
{
    int written = 0;
    std::optional<QString> answered;
    Families::routed = {ToolFamily{[] { return QSet<QString>{"write_tool"}; }, [](Tool::Obj) { return QJsonArray(); },
                                   [&](const QString &, const QJsonObject &, Tool::Done done) {
                                       // Asked after the call's own turn has ended, as a write
                                       // that first checks with the service does.
                                       Dispatch::onMain([&, done] {
                                           if (Tool::approved(
                                                   done,
                                                   [] { return Dialogs::confirm(Dialogs::Confirm{"Write this voucher?", ""}); },
                                                   "not approved", true, "written"))
                                               ++written;
                                           answered = QString();
                                       });
                                   }}};
    int told = 0;
    BrowserMCP::onDropped = [&told](QObject *) { ++told; };
    const double scale = Dispatch::timeScale;
    Dispatch::timeScale = 1; // the question's own bound stays far off
    auto restore = qScopeGuard([scale] {
        Dispatch::timeScale = scale;
        BrowserMCP::onDropped = &BrowserMCP::showStoppedWaiting;
    });
    const QByteArray session = "Mcp-Session-Id: 0123456789abcdef0123456789abcdef\r\n";
    std::unique_ptr<RawClient> client;
    const std::function<void()> ways[] = {
        [&] { client.reset(); },
        [&] {
            EXPECT_EQ(exchange(port(), post(R"({"jsonrpc":"2.0","method":"notifications/cancelled",)"
                                            R"("params":{"requestId":1}})",
                                            token(), session))
                          .status,
                      "202 Accepted");
        },
    };
    for (const auto &goes : ways) {
        told = 0;
        answered.reset();
        QuestionsLeftOpen ca(goes);
        client = std::make_unique<RawClient>(port());
        client->send(post(rpc("tools/call", QJsonObject{{"name", "write_tool"}}), token(), session));
        ASSERT_TRUE(waitFor([&] { return answered.has_value(); }));
        EXPECT_EQ(ca.closed, 1);
        EXPECT_EQ(written, 0);
        EXPECT_EQ(told, 1);
    }
}

// A call still waiting its turn behind a dialog never starts once its caller
// has gone: its connection closed, or a notifications/cancelled named it; the
// CA hears once of each. The calls of callers still waiting run in their turn.
TEST_F(ServerTest, AQueuedCallWhoseCallerWentNeverStarts)
{
    HeldFamily held;
    Families::routed = {held.family()};
    QStringList ran;
    BrowserMCP::onActivity = [&](const QString &name) { ran << name; };
    int told = 0;
    BrowserMCP::onDropped = [&told](QObject *) { ++told; };
    auto restore = qScopeGuard([] { BrowserMCP::onDropped = &BrowserMCP::showStoppedWaiting; });
    auto dialog = std::make_optional<Modal::Scope>(); // a dialog is open: own calls wait
    auto callWithId = [&](int id) {
        auto c = std::make_unique<RawClient>(port());
        c->send(post(rpc("tools/call", QJsonObject{{"name", "held_tool"}}, id), token()));
        return c;
    };
    auto closed = callWithId(1);
    auto cancelled = callWithId(2);
    auto waiting = callWithId(3);
    ASSERT_TRUE(waitFor([&] { return server->waitingCalls() == 3; }));
    closed.reset();
    EXPECT_EQ(exchange(port(), post(R"({"jsonrpc":"2.0","method":"notifications/cancelled",)"
                                    R"("params":{"requestId":2,"reason":"aborted"}})",
                                    token()))
                  .status,
              "202 Accepted");
    ASSERT_TRUE(waitFor([&] { return server->waitingCalls() == 1; })) << server->waitingCalls();
    dialog.reset();
    ASSERT_TRUE(waitFor([&] { return held.waiting.size() == 1; }));
    EXPECT_EQ(ran, QStringList{"held_tool"});
    EXPECT_EQ(told, 2);
    held.waiting.front()("done", false);
    const Reply r = waiting->read();
    EXPECT_EQ(r.json().value("id"), 3);
    EXPECT_EQ(r.json().value("result").toObject(), textResult("done", false));
    const Reply gone = cancelled->read(200);
    EXPECT_TRUE(gone.raw.isEmpty()) << "a cancelled call gets no answer";
}

TEST_F(ServerTest, OversizedOrSilentPeersAreClosedWithoutReply)
{
    const QByteArray t = token().toUtf8();
    {
        // Headers that never end within the cap.
        RawClient client(port());
        client.send("POST /mcp HTTP/1.1\r\nX-Pad: " + QByteArray(70 * 1024, 'a'));
        const Reply r = client.read();
        EXPECT_TRUE(r.closed);
        EXPECT_TRUE(r.raw.isEmpty());
    }
    {
        // A body over the cap is refused from its Content-Length alone.
        RawClient client(port());
        client.send("POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + t + "\r\nContent-Length: 33554433\r\n\r\n{");
        const Reply r = client.read();
        EXPECT_TRUE(r.closed);
        EXPECT_TRUE(r.raw.isEmpty());
    }
    {
        // Silent before the request is whole: closed after the idle time
        // (30 s, shortened by the test time scale).
        RawClient client(port());
        client.send("POST /mcp HTTP/1.1\r\n");
        QElapsedTimer clock;
        clock.start();
        const Reply r = client.read(20000);
        EXPECT_TRUE(r.closed);
        EXPECT_TRUE(r.raw.isEmpty());
        EXPECT_GE(clock.elapsed(), Dispatch::scaledMs(30) - 50);
    }
}

TEST_F(ServerTest, BodiesWithoutTheTokenAreNeverHeld)
{
    const QByteArray head =
        "POST /mcp HTTP/1.1\r\nContent-Length: " + QByteArray::number(McpHttp::kBodyCap) + "\r\n\r\n";
    {
        // Answered from the headers alone: no body byte has been sent.
        RawClient client(port());
        client.send(head);
        const Reply r = client.read(20000);
        EXPECT_EQ(r.status, "401 Unauthorized");
        EXPECT_TRUE(r.closed);
    }
    // Thirty local processes announce 32 MiB bodies without the token, push
    // as much as the server takes, and stay connected.
    const QByteArray body(McpHttp::kBodyCap - 1, 'x');
    const qint64 before = residentKiB();
    ASSERT_GT(before, 0);
    std::vector<std::unique_ptr<RawClient>> attackers;
    for (int i = 0; i < 30; ++i) {
        attackers.push_back(std::make_unique<RawClient>(port()));
        ASSERT_TRUE(attackers.back()->connected());
        attackers.back()->send(head);
        attackers.back()->sendFor(body, 300);
    }
    // A client with the token is answered meanwhile.
    EXPECT_EQ(ask("ping").status, "200 OK");
    const qint64 grown = residentKiB() - before;
    EXPECT_LT(grown, 40 * 1024) << "resident memory grew by " << grown << " KiB";
    for (const auto &attacker : attackers)
        EXPECT_TRUE(attacker->read(20000).closed);
}

// A body sent in chunks announces no length: what of it has come counts
// against the bound on bodies held at once as it arrives, as an announced
// length does, and a request past the bound is closed without a reply.
TEST_F(ServerTest, ChunkedBodiesCountAgainstTheBodiesHeldAtOnce)
{
    const double scale = Dispatch::timeScale;
    Dispatch::timeScale = 1.0; // the held connections outlive the test's waits
    auto restore = qScopeGuard([scale] { Dispatch::timeScale = scale; });
    const QByteArray head = "POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + token().toUtf8() + "\r\n";
    // Nearly the largest body, in a chunk that has not ended. Once the send
    // returns the server has taken in all of it but what the sockets buffer.
    const qint64 size = McpHttp::kBodyCap - 1024;
    RawClient chunked(port());
    chunked.send(head + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(size, 16) + "\r\n");
    chunked.send(QByteArray(size - 1, 'x'));
    // Two requests announce the largest body each: the two alone fill the
    // bound, so with the chunks one of them has no room.
    const QByteArray sized = head + "Content-Length: " + QByteArray::number(McpHttp::kBodyCap) + "\r\n\r\n";
    RawClient first(port()), second(port());
    first.send(sized);
    second.send(sized);
    Reply refused;
    QElapsedTimer clock;
    clock.start();
    while (!refused.closed && clock.elapsed() < 20000)
        for (RawClient *client : {&first, &second})
            if (!refused.closed)
                refused = client->read(20);
    EXPECT_TRUE(refused.closed) << "both were let in beside the chunks";
    EXPECT_TRUE(refused.raw.isEmpty()) << refused.raw.toStdString();
}

TEST_F(ServerTest, TricklingPeersAreClosedAtTheRequestTime)
{
    // The whole request must arrive within the request time of the accept
    // (30 s, shortened by the test time scale); a byte every quarter of it
    // does not buy more.
    const int limit = Dispatch::scaledMs(McpHttp::kRequestSeconds);
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 5; ++i) {
        slow.push_back(std::make_unique<RawClient>(port()));
        slow.back()->send("POST /mcp HTTP/1.1\r\nX-Slow: ");
    }
    std::vector<bool> closed(slow.size(), false);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 100 * limit && std::count(closed.begin(), closed.end(), true) < qsizetype(slow.size())) {
        for (size_t i = 0; i < slow.size(); ++i) {
            if (closed[i])
                continue;
            slow[i]->send("a");
            const Reply r = slow[i]->read(limit / 20);
            if (r.closed) {
                closed[i] = true;
                EXPECT_TRUE(r.raw.isEmpty()) << "closed without a reply";
            }
        }
    }
    for (size_t i = 0; i < slow.size(); ++i)
        EXPECT_TRUE(closed[i]) << "connection " << i << " still open after " << clock.elapsed() << " ms";
    EXPECT_EQ(ask("ping").status, "200 OK");
}

TEST_F(ServerTest, ConnectionsBeyondTheBoundAreClosedAtOnce)
{
    // Held connections must outlive the test's own waits here.
    const double scale = Dispatch::timeScale;
    Dispatch::timeScale = 1.0;
    auto restore = qScopeGuard([scale] { Dispatch::timeScale = scale; });
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < McpHttp::kMaxConnections; ++i) {
        held.push_back(std::make_unique<RawClient>(port()));
        ASSERT_TRUE(held.back()->connected());
        held.back()->send("POST /mcp HTTP/1.1\r\n");
    }
    {
        RawClient extra(port());
        const Reply r = extra.read(20000);
        EXPECT_TRUE(r.closed) << "one over the bound is closed at once";
        EXPECT_TRUE(r.raw.isEmpty());
    }
    held.clear();
    // Room returns as the held connections go.
    EXPECT_TRUE(waitFor([&] { return ask("ping").status == "200 OK"; }));
}

// ---- JSON-RPC --------------------------------------------------------------

TEST_F(ServerTest, InitializeAnswersTheClientsVersionWhenSpoken)
{
    const QJsonObject expectedRest{
        {"capabilities", QJsonObject{{"tools", QJsonObject{{"listChanged", false}}}}},
        {"serverInfo", QJsonObject{{"name", "velto-browser"}, {"version", "1.0.0"}}},
        {"instructions", QString::fromUtf8("The Velto browser window on this computer. Read, download and pre-fill on Indian "
                                           "government portals. Never submit, pay, or enter an OTP — hand back to the "
                                           "CA at the review screen.")},
    };
    const struct {
        QJsonObject params;
        QString version;
    } cases[] = {
        {QJsonObject{{"protocolVersion", "2024-11-05"}}, "2024-11-05"},
        {QJsonObject{{"protocolVersion", "2025-03-26"}}, "2025-03-26"},
        {QJsonObject{{"protocolVersion", "2025-06-18"}}, "2025-06-18"},
        {QJsonObject{{"protocolVersion", "2025-11-25"}}, "2025-11-25"},
        {QJsonObject{{"protocolVersion", "1999-01-01"}}, "2025-11-25"},
        {QJsonObject{{"protocolVersion", "banana"}}, "2025-11-25"},
        {QJsonObject{}, "2025-11-25"},
        {QJsonObject{{"protocolVersion", 20250618}}, "2025-11-25"},
    };
    for (const auto &c : cases) {
        const Reply r = ask("initialize", c.params);
        QJsonObject expected = expectedRest;
        expected.insert("protocolVersion", c.version);
        EXPECT_EQ(r.json(), (QJsonObject{{"jsonrpc", "2.0"}, {"id", 1}, {"result", expected}}))
            << r.body.toStdString();
    }
}

TEST_F(ServerTest, IdIsCopiedWhateverItsType)
{
    const QJsonValue ids[] = {7, "req-7", QJsonValue::Null, 2.5, QJsonObject{{"n", 1}}};
    for (const QJsonValue &id : ids) {
        const Reply r = ask("ping", {}, id);
        EXPECT_EQ(r.status, "200 OK");
        EXPECT_EQ(r.json(), (QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {"result", QJsonObject()}}))
            << r.body.toStdString();
    }
    // Large integers keep every digit.
    const Reply big = exchange(port(), post(R"({"id":9007199254740993,"method":"ping"})", token()));
    EXPECT_TRUE(big.body.contains("\"id\":9007199254740993")) << big.body.toStdString();
}

TEST_F(ServerTest, UnknownMethodsGetMethodNotFound)
{
    const struct {
        QByteArray body;
        QString message;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})", "Method not found: resources/list"},
        {R"({"jsonrpc":"2.0","id":4,"method":"Ping"})", "Method not found: Ping"},
    };
    for (const auto &c : cases) {
        const Reply r = exchange(port(), post(c.body, token()));
        EXPECT_EQ(r.status, "200 OK");
        EXPECT_EQ(r.json(), (QJsonObject{{"jsonrpc", "2.0"},
                                         {"id", 4},
                                         {"error", QJsonObject{{"code", -32601}, {"message", c.message}}}}))
            << r.body.toStdString();
    }
}

// The list is serialised once per server and only the id is new in each
// reply: whatever JSON the id is, it comes back as it was sent.
TEST_F(ServerTest, ToolsListIsBuiltOnceAndEchoesAnyId)
{
    int built = 0;
    Families::listed = {ToolFamily{[] { return QSet<QString>{"count_tool"}; },
                                   [&built](Tool::Obj obj) {
                                       ++built;
                                       return QJsonArray{QJsonObject{{"name", "count_tool"},
                                                                     {"description", "d"},
                                                                     {"inputSchema", obj({}, {})}}};
                                   },
                                   [](const QString &, const QJsonObject &, const Tool::Done &done) { done("", false); }}};
    const QJsonObject expected{{"tools", BrowserMCP::tools()}};
    built = 0;

    const QJsonValue ids[] = {
        1,
        0,
        -3.25,
        9007199254740991.0,
        QJsonValue(QJsonValue::Null),
        "",
        QString::fromUtf8("req \"7\" ₹ \\ \n end"),
        QJsonArray{1, "two"},
        QJsonObject{{"k", QJsonArray{true, false}}},
        true,
    };
    for (const QJsonValue &id : ids) {
        QJsonObject message{{"jsonrpc", "2.0"}, {"method", "tools/list"}, {"id", id}};
        const Reply r = exchange(port(), post(QJsonDocument(message).toJson(QJsonDocument::Compact), token()));
        ASSERT_EQ(r.status, "200 OK") << show(id);
        const QJsonObject json = r.json();
        EXPECT_EQ(json.keys(), (QStringList{"id", "jsonrpc", "result"})) << r.body.toStdString().substr(0, 80);
        EXPECT_EQ(json["id"], id) << show(id);
        EXPECT_EQ(json["jsonrpc"], "2.0");
        EXPECT_EQ(json["result"].toObject(), expected) << show(id);
        // The same bytes the whole object would serialise to.
        EXPECT_EQ(r.body, QJsonDocument(QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {"result", expected}})
                              .toJson(QJsonDocument::Compact))
            << show(id);
    }
    EXPECT_EQ(built, 1) << "the table is built at the first tools/list only";

    // Another server (another launch) builds its own.
    BrowserMCP other(pane.get());
    ASSERT_TRUE(other.start());
    EXPECT_EQ(exchange(other.port(), post(rpc("tools/list"), other.token())).json()["result"].toObject(), expected);
    EXPECT_EQ(built, 2);
}

TEST_F(ServerTest, ToolsListAndToolsCallOverTheWire)
{
    const Reply list = ask("tools/list");
    EXPECT_EQ(list.json().value("result").toObject(), (QJsonObject{{"tools", BrowserMCP::tools()}}));

    EXPECT_EQ(callTool("browser_read"), textResult("Browser window is not open.", true));
    EXPECT_EQ(callTool("no_such_tool"), textResult("Unknown tool: no_such_tool", true));

    // params or arguments of the wrong type count as absent.
    const Reply odd = exchange(port(), post(R"({"id":2,"method":"tools/call","params":[1]})", token()));
    EXPECT_EQ(odd.json().value("result").toObject(), textResult("Unknown tool: ", true));
}

} // namespace

// The engine's MCP client, request by request as it sends them on the wire:
// keep-alive asked for, the protocol version and session headers after
// initialize, a GET that asks for an event stream, a progress token on the
// call and a cancel notification after it. Each is answered by the rules
// above and closes its connection.
TEST_F(ServerTest, TheEnginesClientConversationIsServed)
{
    Families::routed = {ToolFamily{[] { return QSet<QString>{"test_echo"}; }, [](Tool::Obj) { return QJsonArray(); },
                                   [](const QString &, const QJsonObject &a, Tool::Done done) {
                                       done("echo: " + a.value("text").toString(), false);
                                   }}};
    const QByteArray auth = "Authorization: Bearer " + token().toUtf8() + "\r\n";
    const QByteArray common = "Connection: keep-alive\r\nUser-Agent: engine/1\r\nHost: 127.0.0.1:" +
                              QByteArray::number(port()) + "\r\nAccept-Encoding: gzip, deflate, br, zstd\r\n";
    const QByteArray session = "mcp-protocol-version: 2025-11-25\r\nmcp-session-id: velto-browser\r\n";
    auto postRequest = [&](const QByteArray &headers, const QByteArray &body) {
        return "POST /mcp HTTP/1.1\r\nAccept: application/json, text/event-stream\r\n" + auth +
               "Content-Type: application/json\r\n" + headers + common + "Content-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    struct Step {
        const char *what;
        QByteArray request;
        QByteArray status;
        std::function<void(const QJsonObject &)> check;
    };
    const std::vector<Step> steps{
        {"initialize",
         postRequest({}, R"({"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{"roots":{}},)"
                         R"("clientInfo":{"name":"engine","version":"1"}},"jsonrpc":"2.0","id":0})"),
         "200 OK",
         [](const QJsonObject &j) {
             EXPECT_EQ(j.value("id"), 0);
             EXPECT_EQ(j.value("result").toObject().value("protocolVersion").toString(), "2025-11-25");
         }},
        {"initialized", postRequest(session, R"({"method":"notifications/initialized","jsonrpc":"2.0"})"),
         "202 Accepted", nullptr},
        {"stream request",
         "GET /mcp HTTP/1.1\r\nAccept: text/event-stream\r\n" + auth + session + common + "\r\n",
         "405 Method Not Allowed", nullptr},
        {"tools/list", postRequest(session, R"({"method":"tools/list","jsonrpc":"2.0","id":1})"), "200 OK",
         [](const QJsonObject &j) {
             QStringList names;
             for (const QJsonValue &t : j.value("result").toObject().value("tools").toArray())
                 names << t.toObject().value("name").toString();
             EXPECT_TRUE(names.contains("browser_open")) << names.join(',').toStdString();
         }},
        {"tools/call",
         postRequest(session, R"({"method":"tools/call","params":{"name":"test_echo","arguments":{"text":"hi"},)"
                              R"("_meta":{"progressToken":2}},"jsonrpc":"2.0","id":2})"),
         "200 OK",
         [](const QJsonObject &j) {
             EXPECT_EQ(j.value("id"), 2);
             const QJsonObject result = j.value("result").toObject();
             EXPECT_FALSE(result.value("isError").toBool());
             EXPECT_EQ(result.value("content").toArray().at(0).toObject().value("text").toString(), "echo: hi");
         }},
        {"cancelled",
         postRequest(session, R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2,)"
                              R"("reason":"AbortError: The operation was aborted."}})"),
         "202 Accepted", nullptr},
    };
    for (const Step &step : steps) {
        RawClient client(port());
        client.send(step.request);
        const Reply r = client.read();
        EXPECT_EQ(r.status, step.status) << step.what << "\n" << r.raw.toStdString();
        EXPECT_TRUE(r.closed) << step.what << ": the connection is closed after the reply";
        EXPECT_TRUE(r.headerLines.contains("Connection: close")) << step.what;
        if (step.check)
            step.check(r.json());
        else
            EXPECT_TRUE(r.body.isEmpty()) << step.what << ": " << r.body.toStdString();
    }
}
