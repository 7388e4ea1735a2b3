/*
 * Runs routines that the cloud schedules. A timed poll asks for due routines and claims the first
 * one; the runner then opens an engine session, sends the routine's prompt with the unattended
 * rules added, and watches the session's messages until the answer completes, fails or runs past
 * the ceiling, and finally reports how it ended. Each stage is started from the previous one's
 * HTTP or timer callback, in this order: poll, claim, claimAnswered, run, sessionStarted,
 * promptAnswered, then watch again and again. Callbacks reach the runner only through a weak
 * pointer to self_, and busy_ allows one claim or run at a time.
 */
#include "app/RoutineRunner.h"
#include "core/Characters.h"
#include "core/EnvFile.h"
#include "core/Globals.h"
#include "platform/Dispatch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

// Shared with a claim still waiting for its reply: once the runner is retired
// that reply must not start anything, and a run it claims is reported failed
// even when the runner is gone by then.
struct RoutineRunner::Retirement {
    // Set means retired. This object is shared with a claim still in flight, so that callback can
    // see the retirement even after the runner is gone.
    std::optional<QString> error;
};

namespace {

// promptText adds these rules to the end of every routine's prompt.
const QString unattendedRules = QStringLiteral(
    "\n\nThis is running on a schedule, so nobody is necessarily watching. Prepare everything and stop where you "
    "always stop. Do not submit, file, pay, or enter an OTP, an EVC or a DSC. If you need the CA for a captcha or a "
    "decision, write what you need into the summary and leave the work ready for them.");

// The most characters passed to Characters::left for a run's summary or error text.
constexpr int summaryLimit = 3000;

// The seat token, read afresh on every use; empty means none.
QString seatToken()
{
    // Reading the file on every call means a sign-in or sign-out between polls is picked up on the
    // next request.
    return readEnvFile(SEAT_ENV).value(QStringLiteral("PAVI_SEAT_TOKEN"));
}

// A cloud request under "/cli/routines" + suffix; none without a seat token
// or when the service address cannot be formed.
std::optional<Http::Request> request(const QString &suffix, const std::optional<QJsonObject> &body, double timeout)
{
    const QString token = seatToken();
    if (token.isEmpty())
        return std::nullopt;
    // Any suffix is appended to one base path; for example, "_due" gives API +
    // "/cli/routines_due".
    const QUrl url(API + QStringLiteral("/cli/routines") + suffix);
    // Only an http or https address with a host is used; anything else sends nothing.
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return std::nullopt;
    Http::Request req;
    req.url = url;
    req.timeout = timeout;
    req.headers = {{"Authorization", "Bearer " + token.toUtf8()}};
    // A body turns the request into a JSON POST; without one, only the method and headers set by
    // Http::Request and above apply.
    if (body) {
        req.method = "POST";
        req.headers.append(Http::Header("Content-Type", "application/json"));
        req.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    }
    return req;
}

// Tells the cloud how a run ended; the reply is not read.
void report(qint64 runId, bool done, const QString &summary, const QString &error)
{
    // Sends "done" or "failed" together with the summary and error. Nothing is sent when no
    // request can be formed, for example without a token.
    const auto req = request(QStringLiteral("_finish"),
                             QJsonObject{{QStringLiteral("run_id"), runId},
                                         {QStringLiteral("status"), done ? QStringLiteral("done") : QStringLiteral("failed")},
                                         {QStringLiteral("summary"), summary},
                                         {QStringLiteral("error"), error}},
                             RoutineRunner::requestTimeout);
    if (req)
        Http::request(*req, [](const Http::Response &) {});
}

// A claimed run as the claim reply gives it; none when the claim came to nothing.
struct ClaimedRun {
    qint64 runId = 0;
    QString name, prompt, agent;
};

// Requires "claimed" to be exactly true, "run_id" to be a number, "routine" to be an object, and
// its prompt to be a non-empty string. For example,
// {"claimed":true,"run_id":7,"routine":{"prompt":"p"}} gives run 7 with the default name and
// agent.
std::optional<ClaimedRun> parseClaim(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue runId = o.value(QStringLiteral("run_id"));
    const QJsonValue routine = o.value(QStringLiteral("routine"));
    if (o.value(QStringLiteral("claimed")) != QJsonValue(true) || !runId.isDouble() || !routine.isObject())
        return std::nullopt;
    const QJsonObject r = routine.toObject();
    const QJsonValue prompt = r.value(QStringLiteral("prompt"));
    if (!prompt.isString() || prompt.toString().isEmpty())
        return std::nullopt;
    ClaimedRun run;
    run.runId = qint64(runId.toDouble());
    run.prompt = prompt.toString();
    const QJsonValue name = r.value(QStringLiteral("name"));
    run.name = name.isString() ? name.toString() : QStringLiteral("Routine");
    const QJsonValue agent = r.value(QStringLiteral("agent"));
    run.agent = agent.isString() && !agent.toString().isEmpty() ? agent.toString() : QStringLiteral("velto");
    return run;
}

// The id of the first due routine; none when nothing is due or the reply is
// not what the cloud sends.
std::optional<qint64> firstDue(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue due = o.value(QStringLiteral("due"));
    if (o.value(QStringLiteral("success")) != QJsonValue(true) || !due.isArray())
        return std::nullopt;
    const QJsonArray list = due.toArray();
    // A single entry that is not an object voids the whole list. Only the first due routine is
    // claimed per poll; any others wait for later polls.
    for (const QJsonValue &v : list)
        if (!v.isObject())
            return std::nullopt;
    if (list.isEmpty())
        return std::nullopt;
    const QJsonValue id = list.first().toObject().value(QStringLiteral("id"));
    if (!id.isDouble())
        return std::nullopt;
    return qint64(id.toDouble());
}

double secondsSince(std::chrono::steady_clock::time_point t)
{
    // Measured with RoutineRunner::clock, the same clock that stamps startedAt.
    return std::chrono::duration<double>(RoutineRunner::clock() - t).count();
}

} // namespace

// self_ holds a pointer to this runner. Callbacks keep only weak pointers to it, which expire once
// the runner is destroyed along with self_.
RoutineRunner::RoutineRunner()
    : retirement_(std::make_shared<Retirement>()), self_(std::make_shared<RoutineRunner *>(this))
{
}

RoutineRunner::~RoutineRunner() = default;

// --- the poll schedule ------------------------------------------------------------

void RoutineRunner::start()
{
    // A retired runner never polls again.
    if (retirement_->error)
        return;
    // Bumping schedule_ makes every timer from an earlier start or stop return without polling, so
    // calling start twice does not double the timers.
    ++schedule_;
    polling_ = true;
    // Two timers are set: a repeating one every pollInterval, and a one-off first poll after
    // firstPollDelay.
    schedulePoll(pollInterval, true);
    schedulePoll(firstPollDelay, false);
}

void RoutineRunner::stop()
{
    // Only pending timers are stopped; a request already sent still gets its reply handled.
    ++schedule_;
    polling_ = false;
}

void RoutineRunner::schedulePoll(double seconds, bool repeat)
{
    std::weak_ptr<RoutineRunner *> weak = self_;
    const int schedule = schedule_;
    Dispatch::after(seconds, [weak, schedule, repeat] {
        const auto alive = weak.lock();
        if (!alive)
            return;
        RoutineRunner *self = *alive;
        if (self->schedule_ != schedule)
            return;
        // The next tick is set before this one's work, as a repeating timer does.
        if (repeat)
            self->schedulePoll(pollInterval, true);
        self->poll();
    });
}

// Stops polling and marks the runner retired. A run in progress is reported failed with this error
// and cleared. A claim in flight is left to its own callback, and with neither there is nothing
// more to do.
void RoutineRunner::retire(const QString &error)
{
    stop();
    retirement_->error = error;
    if (runId_) {
        finishRun(*runId_, false, QString(), error);
        return;
    }
    // A claim in flight stays busy: its reply reports what it claimed.
}

// --- poll and claim ----------------------------------------------------------------

void RoutineRunner::poll()
{
    // busy_ covers the whole span from claim to finish, so polls during a run send nothing.
    if (busy_ || retirement_->error)
        return;
    const auto req = request(QStringLiteral("_due"), std::nullopt, requestTimeout);
    if (!req)
        return;
    std::weak_ptr<RoutineRunner *> weak = self_;
    Http::request(*req, [weak](const Http::Response &reply) {
        const auto alive = weak.lock();
        if (!alive)
            return;
        RoutineRunner *self = *alive;
        // The runner may have been retired while this poll was out.
        if (self->retirement_->error)
            return;
        if (const auto id = firstDue(reply.body))
            self->claim(*id);
    });
}

void RoutineRunner::claim(qint64 routineId)
{
    if (busy_)
        return;
    const auto req = request(QStringLiteral("_claim"), QJsonObject{{QStringLiteral("id"), routineId}}, requestTimeout);
    if (!req)
        return;
    // busy_ is set only once a request could be formed, so a missing token leaves the runner free
    // for the next poll.
    busy_ = true;
    std::weak_ptr<RoutineRunner *> weak = self_;
    // The claim's callback keeps its own share of the retirement, so it can still report a claimed
    // run after the runner is destroyed. If the runner is gone but not retired, the reply is
    // dropped.
    std::shared_ptr<Retirement> retirement = retirement_;
    Http::request(*req, [weak, retirement](const Http::Response &reply) {
        if (retirement->error) {
            // Given up while the claim was out: whatever it claimed is
            // reported at once and nothing is started.
            if (const auto run = parseClaim(reply.body))
                report(run->runId, false, QString(), *retirement->error);
            if (const auto alive = weak.lock())
                (*alive)->busy_ = false;
            return;
        }
        if (const auto alive = weak.lock())
            (*alive)->claimAnswered(reply);
    });
}

void RoutineRunner::claimAnswered(const Http::Response &reply)
{
    const auto claimed = parseClaim(reply.body);
    if (!claimed) {
        // A failed or empty claim frees the runner for the next poll.
        busy_ = false;
        return;
    }
    runId_ = claimed->runId;
    run(claimed->runId, claimed->name, claimed->prompt, claimed->agent);
}

// --- the run ------------------------------------------------------------------------

bool RoutineRunner::current(qint64 runId) const
{
    // Every later stage checks this first, so a reply that belongs to an ended run, or arrives
    // after retirement, does nothing.
    return runId_ && *runId_ == runId && !retirement_->error;
}

void RoutineRunner::finishRun(qint64 runId, bool done, const QString &summary, const QString &error)
{
    report(runId, done, summary, error);
    // Clearing runId_ makes current false for any callbacks of this run that are still pending.
    runId_.reset();
    busy_ = false;
}

void RoutineRunner::run(qint64 runId, const QString &name, const QString &prompt, const QString &agent)
{
    // Without an engine port callback, the claimed run is cleared and the runner freed without any
    // report.
    if (!enginePort) {
        runId_.reset();
        busy_ = false;
        return;
    }
    const int port = enginePort();
    // The session works in routineWorkingDirectory when that is set, otherwise in the home folder.
    const QString folder = routineWorkingDirectory ? routineWorkingDirectory() : HOME;
    std::weak_ptr<RoutineRunner *> weak = self_;
    EngineApi::newSession(port, folder, 20,
                          [weak, runId, port, folder, name, agent, prompt](const std::optional<QString> &id,
                                                                          const Http::Response &reply) {
                              if (const auto alive = weak.lock())
                                  (*alive)->sessionStarted(runId, port, folder, name, agent, prompt, id, reply);
                          });
}

void RoutineRunner::sessionStarted(qint64 runId, int port, const QString &folder, const QString &name,
                                   const QString &agent, const QString &prompt, const std::optional<QString> &id,
                                   const Http::Response &reply)
{
    if (!current(runId))
        return;
    if (!id) {
        // The engine's error is used when there is one, otherwise "no id returned".
        finishRun(runId, false, QString(),
                  QStringLiteral("The engine did not start a session: ") +
                      (reply.error.isEmpty() ? QStringLiteral("no id returned") : reply.error));
        return;
    }
    const QString sessionId = *id;
    // The CA sees the routine's session at once and may take over.
    std::weak_ptr<RoutineRunner *> weak = self_;
    // Opening and refreshing the session are posted to the main thread, and the prompt is sent
    // without waiting for them.
    Dispatch::onMain([weak, sessionId, name, folder, agent, port] {
        const auto alive = weak.lock();
        if (!alive)
            return;
        RoutineRunner *self = *alive;
        if (self->openSession)
            self->openSession(SessionRow{sessionId, name, folder, EngineApi::nowMs(), agent});
        if (self->refreshSessions)
            self->refreshSessions(port);
    });
    EngineApi::promptAsync(port, sessionId, agent, promptText(name, prompt),
                           [weak, runId, port, sessionId](const Http::Response &r) {
                               if (const auto alive = weak.lock())
                                   (*alive)->promptAnswered(runId, port, sessionId, r);
                           });
}

void RoutineRunner::promptAnswered(qint64 runId, int port, const QString &sessionId, const Http::Response &reply)
{
    if (!current(runId))
        return;
    if (reply.status >= 200 && reply.status <= 299 && reply.error.isEmpty()) {
        // The run ceiling is measured from the moment the prompt is accepted, not from the claim.
        scheduleWatch(runId, port, sessionId, clock());
        return;
    }
    // Any status outside 200 to 299, or a transport error, fails the run with that status and
    // error.
    finishRun(runId, false, QString(),
              QStringLiteral("The engine refused the prompt (HTTP ") + QString::number(reply.status) +
                  QStringLiteral(") ") + reply.error);
}

void RoutineRunner::scheduleWatch(qint64 runId, int port, const QString &sessionId,
                                  std::chrono::steady_clock::time_point startedAt)
{
    std::weak_ptr<RoutineRunner *> weak = self_;
    // A one-off timer; each watch re-arms it until the run ends.
    Dispatch::after(watchInterval, [weak, runId, port, sessionId, startedAt] {
        if (const auto alive = weak.lock())
            (*alive)->watch(runId, port, sessionId, startedAt);
    });
}

void RoutineRunner::watch(qint64 runId, int port, const QString &sessionId,
                          std::chrono::steady_clock::time_point startedAt)
{
    if (!current(runId))
        return;
    // The ceiling is runCeiling seconds multiplied by Dispatch::timeScale.
    if (secondsSince(startedAt) > runCeiling * Dispatch::timeScale) {
        // The session stays open for the CA; the engine is not stopped.
        finishRun(runId, false, QString(),
                  QStringLiteral("Still running after ") + QStringLiteral("45") +
                      QStringLiteral(" minutes. The session is open in Velto if you want to carry on by hand."));
        return;
    }
    std::weak_ptr<RoutineRunner *> weak = self_;
    EngineApi::messages(port, sessionId, [weak, runId, port, sessionId, startedAt](
                                             const std::optional<QJsonArray> &messages, const Http::Response &) {
        const auto alive = weak.lock();
        if (!alive)
            return;
        RoutineRunner *self = *alive;
        if (!self->current(runId))
            return;
        // Only the last message is looked at. A failed fetch or an unfinished answer leads to
        // another watch, until the ceiling is reached.
        if (messages && !messages->isEmpty() && messages->last().isObject()) {
            const QJsonObject last = messages->last().toObject();
            if (const std::optional<QString> error = answerError(last)) {
                self->finishRun(runId, false, QString(), *error);
                return;
            }
            if (answerCompleted(last)) {
                self->finishRun(runId, true, textOf(last), QString());
                return;
            }
        }
        self->scheduleWatch(runId, port, sessionId, startedAt);
    });
}

// --- texts ----------------------------------------------------------------------------

bool RoutineRunner::answerCompleted(const QJsonObject &lastMessage)
{
    const QJsonValue info = lastMessage.value(QStringLiteral("info"));
    // Message fields sit under "info" when that is an object, otherwise on the message itself.
    const QJsonObject descriptor = info.isObject() ? info.toObject() : lastMessage;
    const QJsonValue role = descriptor.value(QStringLiteral("role"));
    const QJsonObject time = descriptor.value(QStringLiteral("time")).toObject();
    const QJsonValue completed = time.value(QStringLiteral("completed"));
    // For example, {"info":{"role":"assistant","time":{"completed":123}}} counts as completed. Any
    // completed value other than null or absent counts, including 0.
    return role.isString() && role.toString() == QLatin1String("assistant") && !completed.isUndefined() &&
           !completed.isNull();
}

std::optional<QString> RoutineRunner::answerError(const QJsonObject &lastMessage)
{
    const QJsonValue info = lastMessage.value(QStringLiteral("info"));
    const QJsonObject descriptor = info.isObject() ? info.toObject() : lastMessage;
    if (descriptor.value(QStringLiteral("role")) != QJsonValue(QStringLiteral("assistant")))
        return std::nullopt;
    const QJsonValue error = descriptor.value(QStringLiteral("error"));
    // An error of false, null or absent means there is no error.
    if (error.isUndefined() || error.isNull() || error == QJsonValue(false))
        return std::nullopt;
    const auto textAt = [](const QJsonObject &o, const char *key) {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.isString() ? Characters::trimSpacesTabs(v.toString()) : QString();
    };
    QString text;
    if (error.isString()) {
        text = Characters::trimSpacesTabs(error.toString());
    } else if (error.isObject()) {
        const QJsonObject o = error.toObject();
        text = textAt(o.value(QStringLiteral("data")).toObject(), "message");
        if (text.isEmpty())
            text = textAt(o, "message");
        if (text.isEmpty())
            text = textAt(o, "name");
    }
    if (text.isEmpty())
        text = QStringLiteral("The engine ended the routine's answer with an error.");
    return Characters::left(text, summaryLimit);
}

QString RoutineRunner::textOf(const QJsonObject &message)
{
    QStringList texts;
    // Collects the strings from parts of type "text", skipping other parts, and joins them with
    // newlines before trimming and capping the result.
    for (const QJsonValue &v : message.value(QStringLiteral("parts")).toArray()) {
        const QJsonObject part = v.toObject();
        const QJsonValue text = part.value(QStringLiteral("text"));
        if (part.value(QStringLiteral("type")) == QJsonValue(QStringLiteral("text")) && text.isString())
            texts.append(text.toString());
    }
    return Characters::left(texts.join(QLatin1Char('\n')).trimmed(), summaryLimit);
}

QString RoutineRunner::promptText(const QString &name, const QString &prompt)
{
    // For example, the name "Daily" and prompt "p" give "[Scheduled: Daily]", a blank line, then
    // "p" followed by the unattended rules.
    return QStringLiteral("[Scheduled: ") + name + QStringLiteral("]\n\n") + prompt + unattendedRules;
}
