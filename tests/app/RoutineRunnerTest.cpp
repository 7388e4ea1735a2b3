// The routine runner: polling on its schedule, claiming the first due routine,
// starting and prompting its session, watching it until the answer completes
// (or the ceiling), reporting the outcome, and every failure on the way.
#include "AppTestKit.h"
#include "app/EngineApi.h"
#include "app/RoutineRunner.h"
#include "core/Globals.h"
#include "core/Shell.h"
#include "platform/Dispatch.h"
#include "support/FakeHttpServer.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <atomic>

using namespace AppTestKit;
using TestKit::FakeReply;
using TestKit::RecordedRequest;
using TestKit::waitFor;

namespace {

// Builds one message in the engine's shape: an "info" descriptor with id "m", the role and a
// "time" object, plus its parts. Passing QJsonValue::Undefined leaves "completed" out entirely,
// while QJsonValue() stores a JSON null. The CompletedAnswer cases tell these two apart.
QJsonObject message(const QString &role, const QJsonValue &completed, const QJsonArray &parts = {})
{
    QJsonObject time{{"created", 1}};
    // Only a defined value is written, so a missing "completed" and a null one stay distinct.
    if (!completed.isUndefined())
        time.insert("completed", completed);
    return QJsonObject{{"info", QJsonObject{{"id", "m"}, {"role", role}, {"time", time}}}, {"parts", parts}};
}

// A part of type "text". TextOf collects only parts of this shape.
QJsonObject textPart(const QString &text) { return {{"type", "text"}, {"text", text}}; }

// No answer at all: the request times out.
FakeReply hung()
{
    // The fake never answers, so the runner's own request timeout is what ends the call.
    FakeReply r;
    r.hang = true;
    return r;
}

// The connection closes without an answer.
FakeReply dropped()
{
    // Unlike a hung reply, this fails at once, with no HTTP status.
    FakeReply r;
    r.drop = true;
    return r;
}

// Appended to every scheduled prompt after the prompt's own text. The two leading line feeds make
// it a paragraph of its own.
const QString rules =
    "\n\nThis is running on a schedule, so nobody is necessarily watching. Prepare everything and stop where you "
    "always stop. Do not submit, file, pay, or enter an OTP, an EVC or a DSC. If you need the CA for a captcha or a "
    "decision, write what you need into the summary and leave the work ready for them.";

// PromptText yields "[Scheduled: <name>]", a blank line, the prompt, then the rules.
TEST(RoutineTexts, PromptText)
{
    EXPECT_EQ(RoutineRunner::promptText("GST check", "Check GSTR-2B."),
              "[Scheduled: GST check]\n\nCheck GSTR-2B." + rules);
    // A prompt's own line feeds are kept; the rules follow them unchanged.
    EXPECT_EQ(RoutineRunner::promptText("R", "Do it\n\n"), "[Scheduled: R]\n\nDo it\n\n" + rules);
}

TEST(RoutineTexts, Summary)
{
    // A "tool" part is skipped even though it carries a "text" field; only parts whose type is
    // "text" count.
    const QJsonObject tool{{"type", "tool"}, {"text", "not me"}, {"tool", "browser_open"}};
    // Each text is trimmed and the results are joined with a blank line, so "  First\n" and
    // "Second \n" become "First\n\nSecond".
    EXPECT_EQ(RoutineRunner::textOf({{"parts", QJsonArray{tool, textPart("  First\n"), textPart("Second \n")}}}),
              "First\n\nSecond");
    // The expected "a\n\nb" has a single separator, so the empty part adds no extra blank line to
    // the summary.
    EXPECT_EQ(RoutineRunner::textOf({{"parts", QJsonArray{textPart("a"), textPart(""), textPart("b")}}}), "a\n\nb")
        << "empty texts count";
    // A text that is not a string, and a parts entry that is not an object, both contribute
    // nothing.
    EXPECT_EQ(RoutineRunner::textOf({{"parts", QJsonArray{QJsonObject{{"type", "text"}, {"text", 5}}, 3}}}), "");
    // "parts" must be an array; a string there, or no "parts" key at all, gives an empty summary.
    EXPECT_EQ(RoutineRunner::textOf({{"parts", "text"}}), "");
    EXPECT_EQ(RoutineRunner::textOf({}), "");

    // The summary is capped at 3000 UTF-16 units: 2999 x's plus "yz" is 3001 units, so the "z" is
    // cut.
    const QString longText = QString(2999, 'x') + "yz";
    EXPECT_EQ(RoutineRunner::textOf({{"parts", QJsonArray{textPart(longText)}}}), QString(2999, 'x') + "y");
    // The cut never splits a character.
    const QString emoji = QString(2999, 'x') + QString::fromUtf8("\xF0\x9F\x93\x84") + "z";
    EXPECT_EQ(RoutineRunner::textOf({{"parts", QJsonArray{textPart(emoji)}}}),
              QString(2999, 'x') + QString::fromUtf8("\xF0\x9F\x93\x84"));
}

TEST(RoutineTexts, CompletedAnswer)
{
    // Pairs a last message with whether answerCompleted should call the answer complete.
    struct Case {
        QJsonObject last;
        bool done;
    };
    // The message without an "info" wrapper: role and time sit at the top level, and the runner
    // reads them from there.
    const QJsonObject bare{{"role", "assistant"}, {"time", QJsonObject{{"completed", 5}}}};
    // Any present, non-null "completed" counts as done, even 0 or a string. A null or missing one
    // does not. The role must be exactly "assistant", case included. An "info" that is not an
    // object falls back to the top level. A "time" that is not an object means not done.
    const QList<Case> cases{
        {message("assistant", 1712345678901.0), true},
        {message("assistant", 0), true},
        {message("assistant", "yes"), true},
        {message("assistant", QJsonValue()), false},        // completed: null
        {message("assistant", QJsonValue::Undefined), false}, // no completed entry
        {message("user", 5), false},
        {message("Assistant", 5), false},
        {bare, true}, // no "info": the message itself describes it
        {QJsonObject{{"info", "x"}, {"role", "assistant"}, {"time", QJsonObject{{"completed", 1}}}}, true},
        {QJsonObject{{"info", QJsonObject{{"role", "assistant"}, {"time", 5}}}}, false},
        {QJsonObject{}, false},
    };
    // The index in the failure message shows which case broke, since the cases carry no names.
    for (qsizetype i = 0; i < cases.size(); ++i)
        EXPECT_EQ(RoutineRunner::answerCompleted(cases[i].last), cases[i].done) << "case " << i;
}

// The same message with an error in its descriptor.
QJsonObject withError(QJsonObject message, const QJsonValue &error)
{
    // value() hands back a copy of "info", so the edited copy has to be inserted back into the
    // message.
    QJsonObject info = message.value("info").toObject();
    info.insert("error", error);
    message.insert("info", info);
    return message;
}

TEST(RoutineTexts, AnswerError)
{
    // A completed answer with text but no error, the base for the error cases.
    const QJsonObject answered = message("assistant", 5, {textPart("Half done.")});
    // An unfinished answer: errors must be found whether or not "completed" is set.
    const QJsonObject aborted = message("assistant", QJsonValue::Undefined);
    // The engine's usual error shape: a name plus a data object holding the human-readable
    // message.
    const QJsonObject apiError{{"name", "APIError"},
                               {"data", QJsonObject{{"message", "Rate limited by the model provider"}}}};
    // std::nullopt means answerError finds no error.
    const struct {
        QJsonObject last;
        std::optional<QString> error;
    } cases[] = {
        {answered, std::nullopt},
        {withError(answered, QJsonValue()), std::nullopt},
        {withError(answered, apiError), "Rate limited by the model provider"},
        {withError(aborted, QJsonObject{{"name", "MessageAbortedError"}, {"data", QJsonObject{}}}),
         "MessageAbortedError"},
        {withError(aborted, QJsonObject{{"message", "  tool crashed "}}), "tool crashed"},
        {withError(aborted, "out of credit"), "out of credit"},
        {withError(aborted, QJsonObject{}), "The engine ended the routine's answer with an error."},
        {withError(message("user", 5), apiError), std::nullopt},
    };
    // On failure the whole message is printed as JSON, since the cases have no index.
    for (const auto &c : cases)
        EXPECT_EQ(RoutineRunner::answerError(c.last), c.error) << QJsonDocument(c.last).toJson().toStdString();
}

// One fake on loopback plays both the cloud (/cli/...) and the engine
// (/session...). By default one routine is due, it is claimed, the engine
// starts session "ses_r" and its answer is complete at the first check.
class RoutineRunnerTest : public TestKit::HomeTest {
protected:
    // Held by pointer so a test can swap in another scale. useScale drops the old one before
    // making the new one, so two scales never exist at once.
    std::unique_ptr<ScopedTimeScale> scale;
    // Serves both the cloud routes and the engine routes on one loopback port, which is what lets
    // the credential test check that each side gets only its own credentials.
    TestKit::FakeHttpServer fake;
    std::unique_ptr<RoutineRunner> runner;
    // Each row the runner asked to open, and each port whose sessions it asked to refresh, in
    // order.
    QList<SessionRow> opened;
    QList<int> refreshed;
    // The space and the ampersand check that the folder survives both the JSON body and the query
    // string unchanged.
    QString folder = "/clients/Sharma & Co";
    // The hook reads this through this each time it is called, so a test may change the port after
    // the runner exists.
    int enginePort = 0;

    // Each test starts with a seat token on file, the cloud address pointing at the fake, and the
    // engine port equal to the fake's own port. Delays run at 1% of real time.
    void SetUp() override
    {
        HomeTest::SetUp();
        useScale(0.01);
        home->write(".velto/seat.env", "PAVI_SEAT_TOKEN=seat-tok\n");
        home->refill({{"VELTO_API", fake.baseUrl()}});
        enginePort = fake.port();
        // One due routine with id 7. The claim must send this id back.
        fake.on("GET", "/cli/routines_due", FakeReply::json(QJsonObject{{"success", true}, {"due", QJsonArray{QJsonObject{{"id", 7}}}}}));
        fake.on("POST", "/cli/routines_claim", FakeReply::json(claimed(41, "GST check", "Check GSTR-2B.", "audit")));
        fake.on("POST", "/cli/routines_finish", FakeReply::json(QJsonObject{{"success", true}}));
        fake.on("POST", "/session", FakeReply::json(QJsonObject{{"id", "ses_r"}}));
        // An empty 204 counts as an accepted prompt.
        fake.on("POST", "/session/ses_r/prompt_async", FakeReply::text("", 204));
        // The last message is the assistant's completed answer. Its trailing line feed is trimmed
        // in the report's summary.
        answerWith(QJsonArray{message("user", QJsonValue::Undefined, {textPart("p")}),
                              message("assistant", 99, {textPart("Done: 3 mismatches.\n")})});
        makeRunner();
    }
    // The runner goes first, so it stops its timers while the time scale and home still exist.
    void TearDown() override
    {
        runner.reset();
        scale.reset();
        HomeTest::TearDown();
    }
    void useScale(double s)
    {
        scale.reset();
        scale = std::make_unique<ScopedTimeScale>(s);
    }
    // Assigning replaces, and so destroys, any earlier runner. The hooks only record calls, so
    // tests can check what the runner asked the application to show.
    void makeRunner()
    {
        runner = std::make_unique<RoutineRunner>();
        runner->enginePort = [this] { return enginePort; };
        runner->routineWorkingDirectory = [this] { return folder; };
        runner->openSession = [this](const SessionRow &row) { opened.append(row); };
        runner->refreshSessions = [this](int port) { refreshed.append(port); };
    }
    // An Undefined argument leaves that key out of the routine, to test claims with missing
    // fields.
    static QJsonObject claimed(double runId, const QJsonValue &name, const QJsonValue &prompt, const QJsonValue &agent)
    {
        QJsonObject routine;
        if (!name.isUndefined())
            routine.insert("name", name);
        if (!prompt.isUndefined())
            routine.insert("prompt", prompt);
        if (!agent.isUndefined())
            routine.insert("agent", agent);
        return {{"claimed", true}, {"run_id", runId}, {"routine", routine}};
    }
    // Replaces the reply to every later message check.
    void answerWith(const QJsonArray &messages)
    {
        fake.on("GET", "/session/ses_r/message", FakeReply::json(QJsonDocument(messages)));
    }
    QList<RecordedRequest> to(const QString &path) const { return fake.requestsTo(path); }
    // The finish report, once it came.
    std::optional<QJsonObject> finished(int ms = 15000) const
    {
        if (!waitFor([&] { return !to("/cli/routines_finish").isEmpty(); }, ms))
            return std::nullopt;
        return to("/cli/routines_finish").first().json();
    }
    // The report expected for a failed run: an empty summary and the error text.
    static QJsonObject failed(double runId, const QString &error)
    {
        return {{"run_id", runId}, {"status", "failed"}, {"summary", ""}, {"error", error}};
    }
};

TEST_F(RoutineRunnerTest, ADueRoutineIsClaimedRunWatchedAndReportedDone)
{
    // The engine on the fake's port is locked; the cloud shares the port but
    // must never be sent the engine's credentials.
    EngineApi::setCredentials(enginePort, "engine-pw");
    // The null pointer with a deleter clears the credentials when the test ends, even when an
    // ASSERT returns early.
    const std::shared_ptr<void> unlock(nullptr, [port = enginePort](void *) { EngineApi::clearCredentials(port); });
    // Basic auth with the user "opencode" and the password set above.
    const QByteArray engineAuth = "Basic " + QByteArray("opencode:engine-pw").toBase64();
    runner->start();
    const auto report = finished();
    ASSERT_TRUE(report);
    // The summary is the answer's text, trimmed. The error is an empty string, not absent.
    EXPECT_EQ(*report, (QJsonObject{{"run_id", 41}, {"status", "done"}, {"summary", "Done: 3 mismatches."}, {"error", ""}}));
    // The runner may still be busy for a moment after the report goes out.
    EXPECT_TRUE(waitFor([&] { return !runner->isBusy(); }));

    // The cloud requests: bearer token, JSON bodies on the POSTs.
    const auto due = to("/cli/routines_due");
    ASSERT_EQ(due.size(), 1);
    EXPECT_EQ(due[0].method, "GET");
    EXPECT_EQ(due[0].header("Authorization"), "Bearer seat-tok");
    EXPECT_TRUE(due[0].body.isEmpty());
    for (const char *path : {"/cli/routines_claim", "/cli/routines_finish"}) {
        const auto r = to(path);
        ASSERT_EQ(r.size(), 1) << path;
        EXPECT_EQ(r[0].method, "POST");
        EXPECT_EQ(r[0].header("Authorization"), "Bearer seat-tok");
        EXPECT_EQ(r[0].header("Content-Type"), "application/json");
    }
    // The claim body is just the id taken from the due list.
    EXPECT_EQ(to("/cli/routines_claim")[0].json(), (QJsonObject{{"id", 7}}));

    // The engine: a session in the routine folder (named in the query too),
    // then the prompt, all with the engine's credentials.
    const auto session = to("/session");
    ASSERT_EQ(session.size(), 1);
    EXPECT_EQ(session[0].method, "POST");
    EXPECT_EQ(session[0].json(), (QJsonObject{{"directory", folder}}));
    // The folder is decoded back from the query so the space and ampersand are compared as
    // written.
    EXPECT_EQ(session[0].queryItems().queryItemValue("directory", QUrl::FullyDecoded), folder);
    // Every engine path carries the Basic credentials. Every cloud path carries anything but
    // Basic.
    for (const auto &r : fake.requests()) {
        if (r.path.startsWith("/session")) {
            EXPECT_EQ(r.header("Authorization"), engineAuth) << r.path.toStdString();
        } else {
            EXPECT_FALSE(r.header("Authorization").startsWith("Basic")) << r.path.toStdString();
        }
    }
    const auto prompt = to("/session/ses_r/prompt_async");
    ASSERT_EQ(prompt.size(), 1);
    EXPECT_EQ(prompt[0].json(),
              (QJsonObject{{"agent", "audit"},
                           {"parts", QJsonArray{textPart("[Scheduled: GST check]\n\nCheck GSTR-2B." + rules)}}}));
    // One check was enough, because the default answer is complete at the first look.
    EXPECT_EQ(to("/session/ses_r/message").size(), 1);

    // The CA sees the session: opened in the chat view, the sidebar reloaded.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].id, "ses_r");
    EXPECT_EQ(opened[0].title, "GST check");
    EXPECT_EQ(opened[0].directory, folder);
    EXPECT_EQ(opened[0].agent, "audit");
    // Only checked to within a minute, since the runner stamps the row with the current time.
    EXPECT_NEAR(opened[0].updated, EngineApi::nowMs(), 60000);
    EXPECT_EQ(refreshed, QList<int>{enginePort});
}

TEST_F(RoutineRunnerTest, PollsAt60SecondsThenEvery300UntilStopped)
{
    // Polls are scheduled at 60 s after start, then every 300 s.
    useScale(0.005); // 60 s -> 0.3 s, 300 s -> 1.5 s
    fake.on("GET", "/cli/routines_due", FakeReply::json(QJsonObject{{"success", true}, {"due", QJsonArray{}}}));
    QElapsedTimer clock;
    clock.start();
    runner->start();
    QList<double> at;
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(waitFor([&] { return to("/cli/routines_due").size() >= n; }, 10000)) << n;
        at.append(clock.elapsed() / 1000.0);
    }
    // If the repeating poll counted from the first poll, the second would come at 1.8 s, not 1.5
    // s; the upper bounds leave room for a slow machine.
    EXPECT_GE(at[0], 0.29);
    EXPECT_LT(at[0], 1.2);
    EXPECT_GE(at[1], 1.49) << "the repeating poll counts from start(), not from the first poll";
    EXPECT_LT(at[1], 2.4);
    EXPECT_GE(at[2], 2.99);
    EXPECT_LT(at[2], 3.9);
    EXPECT_TRUE(to("/cli/routines_claim").isEmpty()) << "nothing due, nothing claimed";

    runner->stop();
    EXPECT_FALSE(runner->isPolling());
    TestKit::spin(2000);
    // No poll came during two seconds after stop, more than a full 1.5 s period.
    EXPECT_EQ(to("/cli/routines_due").size(), 3);

    // Stopping before the first poll cancels it too; a fresh start begins anew.
    runner->start();
    runner->stop();
    TestKit::spin(700);
    EXPECT_EQ(to("/cli/routines_due").size(), 3);
    runner->start();
    // Starting twice must not add a second schedule. With two schedules a fifth poll would follow
    // almost at once, inside the 0.5 s spin.
    runner->start();
    EXPECT_TRUE(waitFor([&] { return to("/cli/routines_due").size() == 4; }, 5000));
    TestKit::spin(500);
    EXPECT_EQ(to("/cli/routines_due").size(), 4) << "a restart leaves one schedule";
}

TEST_F(RoutineRunnerTest, WithoutASeatTokenOrAddressNothingIsSent)
{
    useScale(0.005); // the first poll after 0.3 s
    // An empty file, an empty value and a missing key all count as having no seat token. A fresh
    // runner is made for each.
    for (const QByteArray &seat : {QByteArray(""), QByteArray("PAVI_SEAT_TOKEN=\n"), QByteArray("OTHER=1\n")}) {
        home->write(".velto/seat.env", seat);
        makeRunner();
        runner->start();
        TestKit::spin(500);
        EXPECT_TRUE(fake.requests().isEmpty()) << seat.toStdString();
        EXPECT_FALSE(runner->isBusy());
    }
    home->write(".velto/seat.env", "PAVI_SEAT_TOKEN=seat-tok\n");
    // With a token but an address that is not a URL, nothing is sent either.
    home->refill({{"VELTO_API", "not an address"}});
    makeRunner();
    runner->start();
    TestKit::spin(500);
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(RoutineRunnerTest, DueRepliesThatClaimNothing)
{
    useScale(0.005);
    // None of these leads to a claim: success false or missing, an empty or missing due list, due
    // as an object, an id given as a string, an entry that is not an object, an HTML error page,
    // or a dropped connection.
    const QList<FakeReply> replies{
        FakeReply::json(QJsonObject{{"success", false}, {"due", QJsonArray{QJsonObject{{"id", 7}}}}}),
        FakeReply::json(QJsonObject{{"due", QJsonArray{QJsonObject{{"id", 7}}}}}),
        FakeReply::json(QJsonObject{{"success", true}, {"due", QJsonArray{}}}),
        FakeReply::json(QJsonObject{{"success", true}}),
        FakeReply::json(QJsonObject{{"success", true}, {"due", QJsonObject{{"id", 7}}}}),
        FakeReply::json(QJsonObject{{"success", true}, {"due", QJsonArray{QJsonObject{{"id", "7"}}}}}),
        FakeReply::json(QJsonObject{{"success", true}, {"due", QJsonArray{7}}}),
        FakeReply::text("<html>busy</html>", 503),
        dropped(),
    };
    for (qsizetype i = 0; i < replies.size(); ++i) {
        fake.clearRequests();
        fake.on("GET", "/cli/routines_due", replies[i]);
        makeRunner();
        runner->start();
        // The poll is awaited first, so an empty claim list means the runner chose not to claim,
        // rather than that it had not polled yet.
        ASSERT_TRUE(waitFor([&] { return !to("/cli/routines_due").isEmpty(); })) << i;
        TestKit::spin(300);
        EXPECT_TRUE(to("/cli/routines_claim").isEmpty()) << "case " << i;
        EXPECT_FALSE(runner->isBusy()) << "case " << i;
    }
}

TEST_F(RoutineRunnerTest, ClaimsThatComeToNothingReportNothing)
{
    useScale(0.005);
    // Claimed false, an empty, missing or non-string prompt, a run id given as a string, a routine
    // that is not an object, an HTTP error, a dropped connection: none starts a session or sends a
    // finish report, even when a run id is present.
    const QList<FakeReply> replies{
        FakeReply::json(QJsonObject{{"claimed", false}, {"run_id", 41}, {"routine", QJsonObject{{"prompt", "p"}}}}),
        FakeReply::json(claimed(41, "n", "", "a")),
        FakeReply::json(claimed(41, "n", QJsonValue::Undefined, "a")),
        FakeReply::json(claimed(41, "n", 12, "a")),
        FakeReply::json(QJsonObject{{"claimed", true}, {"run_id", "41"}, {"routine", QJsonObject{{"prompt", "p"}}}}),
        FakeReply::json(QJsonObject{{"claimed", true}, {"run_id", 41}, {"routine", "p"}}),
        FakeReply::text("nope", 500),
        dropped(),
    };
    for (qsizetype i = 0; i < replies.size(); ++i) {
        fake.clearRequests();
        fake.on("POST", "/cli/routines_claim", replies[i]);
        makeRunner();
        runner->start();
        ASSERT_TRUE(waitFor([&] { return !to("/cli/routines_claim").isEmpty(); })) << i;
        EXPECT_TRUE(waitFor([&] { return !runner->isBusy(); })) << "case " << i;
        TestKit::spin(200);
        EXPECT_TRUE(to("/session").isEmpty()) << "no session: case " << i;
        EXPECT_TRUE(to("/cli/routines_finish").isEmpty()) << "no report: case " << i;
    }
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(RoutineRunnerTest, AClaimWithoutNameOrAgentRunsAsRoutineWithVelto)
{
    // An agent that is missing, empty or not a string falls back to "velto".
    for (const QJsonValue &agent : {QJsonValue(QJsonValue::Undefined), QJsonValue(""), QJsonValue(3)}) {
        fake.clearRequests();
        opened.clear();
        // The name is a number when the agent is missing and absent otherwise, so both bad name
        // shapes fall back to "Routine".
        fake.on("POST", "/cli/routines_claim", FakeReply::json(claimed(5, agent.isUndefined() ? QJsonValue(4) : QJsonValue::Undefined, "Reconcile.", agent)));
        makeRunner();
        runner->start();
        ASSERT_TRUE(finished());
        const auto prompt = to("/session/ses_r/prompt_async");
        ASSERT_EQ(prompt.size(), 1);
        EXPECT_EQ(prompt[0].json()["agent"], "velto");
        EXPECT_EQ(prompt[0].json()["parts"][0]["text"], "[Scheduled: Routine]\n\nReconcile." + rules);
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened[0].title, "Routine");
        EXPECT_EQ(opened[0].agent, "velto");
    }
}

TEST_F(RoutineRunnerTest, ASessionTheEngineDoesNotStartIsReportedFailed)
{
    // An id that is not a string counts as no id at all.
    fake.on("POST", "/session", FakeReply::json(QJsonObject{{"id", 12}}));
    runner->start();
    auto report = finished();
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, failed(41, "The engine did not start a session: no id returned"));
    // Without a session nothing is prompted and nothing is opened.
    EXPECT_TRUE(to("/session/ses_r/prompt_async").isEmpty());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(runner->isBusy());

    // No engine at all: the transport error says why.
    fake.clearRequests();
    // Nothing listens on this port, so the session request fails in transport and the error
    // carries the transport's message after the colon.
    enginePort = freePort();
    makeRunner();
    runner->start();
    report = finished();
    ASSERT_TRUE(report);
    const QString error = report->value("error").toString();
    EXPECT_TRUE(error.startsWith("The engine did not start a session: ")) << error.toStdString();
    EXPECT_GT(error.size(), QString("The engine did not start a session: ").size());
    EXPECT_NE(error, "The engine did not start a session: no id returned");
    EXPECT_EQ(report->value("status"), "failed");
}

TEST_F(RoutineRunnerTest, APromptTheEngineRefusesIsReportedFailed)
{
    // The error body is JSON, yet the expected report has nothing of it, only the status and a
    // trailing space.
    fake.on("POST", "/session/ses_r/prompt_async", FakeReply::text("{\"error\":\"busy\"}", 409));
    runner->start();
    auto report = finished();
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, failed(41, "The engine refused the prompt (HTTP 409) "));
    EXPECT_TRUE(to("/session/ses_r/message").isEmpty()) << "nothing is watched";
    EXPECT_FALSE(runner->isBusy());
    // The session was already started, so the runner opens it even though the prompt failed.
    EXPECT_TRUE(waitFor([&] { return opened.size() == 1; })) << "the session was opened all the same";

    fake.clearRequests();
    fake.on("POST", "/session/ses_r/prompt_async", dropped());
    makeRunner();
    runner->start();
    report = finished();
    ASSERT_TRUE(report);
    const QString error = report->value("error").toString();
    // A dropped connection has no status, so 0 is shown and the transport's message follows.
    EXPECT_TRUE(error.startsWith("The engine refused the prompt (HTTP 0) ")) << error.toStdString();
    EXPECT_GT(error.size(), QString("The engine refused the prompt (HTTP 0) ").size());
}

TEST_F(RoutineRunnerTest, TheSessionIsWatchedEvery20SecondsUntilTheAnswerCompletes)
{
    useScale(0.01); // 20 s -> 0.2 s
    // Unfinished answers, a user message last, failures: all mean "look again".
    const QList<FakeReply> sequence{
        FakeReply::json(QJsonDocument(QJsonArray{message("user", QJsonValue::Undefined),
                                                 message("assistant", QJsonValue(), {textPart("half")})})),
        FakeReply::json(QJsonDocument(QJsonArray{message("assistant", 5, {textPart("earlier")}),
                                                 message("user", QJsonValue::Undefined, {textPart("more")})})),
        FakeReply::json(QJsonDocument(QJsonArray{})),
        FakeReply::text("not json", 500),
        hung(),
        FakeReply::json(QJsonDocument(QJsonArray{message("assistant", 7, {textPart("All filed, nothing submitted.")})})),
    };
    // Shared and atomic because the handler may be called from the fake's own thread after the
    // lambda is copied.
    auto served = std::make_shared<std::atomic<int>>(0);
    fake.on("GET", "/session/ses_r/message", [sequence, served](const RecordedRequest &) {
        return sequence.at(std::min<int>((*served)++, int(sequence.size()) - 1));
    });
    QElapsedTimer clock;
    runner->start();
    ASSERT_TRUE(waitFor([&] { return !to("/session/ses_r/prompt_async").isEmpty(); }));
    // Timed from the moment the prompt is seen, so the claim and session start are not counted.
    clock.start();
    const auto report = finished();
    ASSERT_TRUE(report);
    const double took = clock.elapsed() / 1000.0;
    EXPECT_EQ(report->value("status"), "done");
    EXPECT_EQ(report->value("summary"), "All filed, nothing submitted.");
    EXPECT_EQ(to("/session/ses_r/message").size(), 6);
    // Six checks spaced 0.2 s apart plus the 0.2 s timeout of the hung one come to at least 1.4 s.
    // The 0.05 s is slack.
    EXPECT_GE(took, 6 * 0.2 + 0.2 - 0.05) << "six checks 20 s apart, one of them timed out after 20 s";
    EXPECT_FALSE(runner->isBusy());
    TestKit::spin(500);
    EXPECT_EQ(to("/session/ses_r/message").size(), 6) << "watching ends with the report";
}

TEST_F(RoutineRunnerTest, AnAnswerThatEndedOnAnErrorIsReportedFailed)
{
    // Completed or not, an answer carrying an error is a failed run.
    for (const QJsonValue &completed : {QJsonValue(99), QJsonValue(QJsonValue::Undefined)}) {
        answerWith(QJsonArray{message("user", QJsonValue::Undefined, {textPart("p")}),
                              withError(message("assistant", completed, {textPart("Looking at the 2B")}),
                                        QJsonObject{{"name", "APIError"},
                                                    {"data", QJsonObject{{"message", "Model not available"}}}})});
        fake.clearRequests();
        makeRunner();
        runner->start();
        const auto report = finished();
        ASSERT_TRUE(report);
        // The summary stays empty even though the answer has text, because failed reports carry
        // only the error.
        EXPECT_EQ(*report, failed(41, "Model not available"));
    }
}

TEST_F(RoutineRunnerTest, ARunPastTheCeilingIsReportedFailedAndLeftOpen)
{
    // The runner's clock is the test's: it stands still while the checks go
    // on (every 0.2 s), and moves past the ceiling when the test says so.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    const auto savedClock = RoutineRunner::clock;
    RoutineRunner::clock = [now] { return *now; };
    // Puts the runner's real clock back when the test ends, even after an early ASSERT.
    const std::shared_ptr<void> restore(nullptr, [savedClock](void *) { RoutineRunner::clock = savedClock; });
    // The ceiling in scaled time, the same scale the runner's own timers use.
    const auto ceiling = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(RoutineRunner::runCeiling * Dispatch::timeScale));
    // Never completed, so only the ceiling can end this run.
    answerWith(QJsonArray{message("assistant", QJsonValue(), {textPart("working")})});
    SentRequests sent;
    runner->start();
    ASSERT_TRUE(waitFor([&] { return !to("/session/ses_r/prompt_async").isEmpty(); }));
    const auto checked = [&] { return sent.list().count("GET /session/ses_r/message"); };
    ASSERT_TRUE(waitFor([&] { return checked() >= 2; }));

    // At the ceiling, not past it: the run is still followed.
    *now += ceiling;
    const qsizetype atCeiling = checked();
    ASSERT_TRUE(waitFor([&] { return checked() >= atCeiling + 2; }));
    EXPECT_TRUE(to("/cli/routines_finish").isEmpty());

    // Past it: the next check reports the run failed, without asking the
    // engine anything more.
    *now += std::chrono::milliseconds(1);
    const qsizetype pastAt = sent.list().size();
    const auto report = finished();
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, failed(41, "Still running after 45 minutes. The session is open in Velto if you want to "
                                  "carry on by hand."));
    const QStringList order = sent.list();
    // The finish report is the very first request sent after the clock passed the ceiling, so no
    // message check came before it.
    EXPECT_EQ(order.mid(pastAt).indexOf("POST /cli/routines_finish"), 0) << order.join("; ").toStdString();
    // Busy all along: the polls in between were skipped. (Before the claim
    // a slow machine may have polled more than once.)
    const qsizetype claimAt = order.indexOf("POST /cli/routines_claim");
    const qsizetype finishAt = order.indexOf("POST /cli/routines_finish");
    ASSERT_GE(claimAt, 0);
    ASSERT_GT(finishAt, claimAt);
    EXPECT_FALSE(order.mid(claimAt, finishAt - claimAt).contains("GET /cli/routines_due"))
        << order.join("; ").toStdString();
    EXPECT_EQ(to("/cli/routines_claim").size(), 1);
    // The engine was not told to stop: only message checks went to the session.
    for (const auto &r : fake.requests()) {
        if (r.path.startsWith("/session/")) {
            EXPECT_TRUE(r.path == "/session/ses_r/prompt_async" ||
                        (r.method == "GET" && r.path == "/session/ses_r/message"))
                << r.method.toStdString() << " " << r.path.toStdString();
        }
    }
    EXPECT_FALSE(runner->isBusy());
    const auto checks = to("/session/ses_r/message").size();
    // Idle again: the next poll claims the next routine.
    EXPECT_TRUE(waitFor([&] { return to("/cli/routines_claim").size() == 2; }, 10000));
    EXPECT_TRUE(waitFor([&] { return to("/session/ses_r/message").size() > checks; }, 10000));
}

TEST_F(RoutineRunnerTest, SeveralDueRoutinesAreClaimedOnePerPollAfterEachReport)
{
    // Later polls fall at 6 s and beyond in real terms, far past the 10 s wait.
    useScale(0.005); // polls at 0.3 s, 1.5 s, 3 s
    // Both are due at the first poll; only the second is left at the next.
    auto polls = std::make_shared<std::atomic<int>>(0);
    // The n-th poll removes n - 1 entries: the first returns ids 1 and 2, the second only 2, and
    // any later one none.
    fake.on("GET", "/cli/routines_due", [polls](const RecordedRequest &) {
        QJsonArray due{QJsonObject{{"id", 1}}, QJsonObject{{"id", 2}}};
        for (int n = ++*polls; n > 1 && !due.isEmpty(); --n)
            due.removeFirst();
        return FakeReply::json(QJsonObject{{"success", true}, {"due", due}});
    });
    auto claims = std::make_shared<std::atomic<int>>(0);
    // Run ids are 101, 102 in claim order, and each name carries the claimed id, so reports can be
    // matched to claims.
    fake.on("POST", "/cli/routines_claim", [claims](const RecordedRequest &req) {
        const int n = ++*claims;
        return FakeReply::json(claimed(100 + n, "R" + QString::number(req.json()["id"].toInt()), "p", "velto"));
    });
    runner->start();
    ASSERT_TRUE(waitFor([&] { return to("/cli/routines_finish").size() == 2; }, 10000));
    const auto claimsSent = to("/cli/routines_claim");
    ASSERT_EQ(claimsSent.size(), 2);
    EXPECT_EQ(claimsSent[0].json(), (QJsonObject{{"id", 1}})) << "only the first due routine is claimed";
    EXPECT_EQ(claimsSent[1].json(), (QJsonObject{{"id", 2}})) << "the next poll claims the next";
    // The second routine waited for the next poll even though it was due at the first one.
    EXPECT_EQ(to("/cli/routines_due").size(), 2) << "one claim per poll";
    EXPECT_EQ(to("/cli/routines_finish")[0].json()["run_id"], 101);
    EXPECT_EQ(to("/cli/routines_finish")[1].json()["run_id"], 102);
}

TEST_F(RoutineRunnerTest, RetiringReportsTheRunUnderWayAndStopsEverything)
{
    // Never completed, so the run is still under way when retire is called.
    answerWith(QJsonArray{message("assistant", QJsonValue(), {textPart("working")})});
    runner->start();
    ASSERT_TRUE(waitFor([&] { return to("/session/ses_r/message").size() >= 2; }));
    ASSERT_TRUE(to("/cli/routines_finish").isEmpty());

    // Retiring reports the run under way as failed with the default reason, stops polling, and
    // leaves the runner idle at once.
    runner->retire();
    EXPECT_FALSE(runner->isBusy());
    EXPECT_FALSE(runner->isPolling());
    const auto report = finished();
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, failed(41, RoutineRunner::folderChangedError));
    const auto checks = to("/session/ses_r/message").size();
    // Start after retire is ignored: over 0.8 s no checks and no polls follow, though a poll would
    // be due at 0.6 s.
    runner->start(); // a retired runner stays retired
    TestKit::spin(800);
    EXPECT_EQ(to("/session/ses_r/message").size(), checks) << "no more checks";
    EXPECT_EQ(to("/cli/routines_due").size(), 1) << "no more polls";
    EXPECT_EQ(to("/cli/routines_finish").size(), 1);

    // Retiring with nothing claimed reports nothing.
    fake.clearRequests();
    // A fresh runner that was never started: retiring it sends no report, since there is no run
    // id.
    makeRunner();
    runner->retire("gone");
    TestKit::spin(900);
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(RoutineRunnerTest, AClaimAnsweredAfterRetiringIsReportedAndNotRun)
{
    fake.on("POST", "/cli/routines_claim", FakeReply::json(claimed(77, "Late", "p", "velto")));
    // The claim goes out only once the runner is retired and gone.
    SentRequests sent([](const Http::Request &req) { return req.url.path() == "/cli/routines_claim"; });
    runner->start();
    ASSERT_TRUE(waitFor([&] { return sent.held() == 1; }));
    runner->retire("The clients folder changed.");
    // The reply still ends in a finish report, but no longer through this runner.
    runner.reset(); // start-up drops the old runner at once
    sent.release();
    const auto report = finished();
    ASSERT_TRUE(report);
    // The report uses the reason passed to retire and the run id from the late claim.
    EXPECT_EQ(*report, failed(77, "The clients folder changed."));
    TestKit::spin(300);
    EXPECT_TRUE(to("/session").isEmpty()) << "nothing started in the engine";
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(RoutineRunnerTest, ARunnerDestroyedMidRunDoesNothingMore)
{
    answerWith(QJsonArray{message("assistant", QJsonValue(), {textPart("working")})});
    runner->start();
    ASSERT_TRUE(waitFor([&] { return !to("/session/ses_r/message").isEmpty(); }));
    // Destroying the runner mid-run cancels its checks and sends no report.
    runner.reset();
    const auto count = fake.requests().size();
    TestKit::spin(800);
    EXPECT_EQ(fake.requests().size(), count);
}

// End to end against the stand-in cloud and engine programs.
TEST_F(RoutineRunnerTest, RunsARoutineAgainstTheStandins)
{
    // The scale turns the 60 s first poll into 3 s. The engine program answers after 300 ms.
    useScale(0.05); // first poll after 3 s; requests may take 1 s
    StandinEngine engine(*home, {{"VELTO_STANDIN_REPLY_MS", "300"}});
    ASSERT_TRUE(engine.running());
    // The cloud program replies to each route from a script: the first due poll lists id 3 and
    // later polls list none.
    StandinCloud cloud(*home,
                       {{"GET /cli/routines_due",
                         QJsonArray{QJsonObject{{"body", QJsonObject{{"success", true},
                                                                     {"due", QJsonArray{QJsonObject{{"id", 3}}}}}}},
                                    QJsonObject{{"body", QJsonObject{{"success", true}, {"due", QJsonArray{}}}}}}},
                        {"POST /cli/routines_claim",
                         QJsonObject{{"body", claimed(9001, "TDS reminders", "List TDS due this week.", "velto")}}},
                        {"POST /cli/routines_finish", QJsonObject{{"body", QJsonObject{{"success", true}}}}}});
    ASSERT_TRUE(cloud.running());
    // The cloud address and engine port are switched from the fake to these programs before start.
    home->refill({{"VELTO_API", cloud.baseUrl()}});
    enginePort = engine.port();
    runner->start();

    ASSERT_TRUE(waitFor([&] {
        for (const auto &r : events(cloud.logPath(), "request"))
            if (r.value("path") == "/cli/routines_finish")
                return true;
        return false;
    }, 30000));
    const auto requests = events(cloud.logPath(), "request");
    // Exactly three cloud requests were sent: one poll, one claim and one finish. The body is
    // compared as the compact JSON text the runner sent.
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].value("path"), "/cli/routines_due");
    EXPECT_EQ(requests[1].value("body"), R"({"id":3})");
    for (const auto &r : requests)
        EXPECT_EQ(r.value("headers").toObject().value("authorization"), "Bearer seat-tok");
    const QString text = RoutineRunner::promptText("TDS reminders", "List TDS due this week.");
    const QJsonObject finish = QJsonDocument::fromJson(requests[2].value("body").toString().toUtf8()).object();
    // The engine program's reply quotes the first 200 characters of the prompt in curly quotes,
    // and that reply becomes the summary.
    EXPECT_EQ(finish, (QJsonObject{{"run_id", 9001},
                                   {"status", "done"},
                                   {"summary", QString("Stand-in engine: received \u201c%1\u201d.").arg(text.left(200))},
                                   {"error", ""}}));
    EXPECT_TRUE(waitForEvents(engine.logPath(), "answered"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].title, "TDS reminders");
    EXPECT_EQ(opened[0].directory, folder);
    EXPECT_FALSE(runner->isBusy());
}

} // namespace
