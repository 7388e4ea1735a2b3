/*
 * Builds and sends every engine request through one helper that adds compact JSON bodies and, only
 * for the port last locked, the Basic header from a single process-wide credentials record.
 * setCredentials and clearCredentials maintain that record. Session list bodies are parsed, merged
 * and sorted on a one-thread pool, and their results are posted back with Dispatch::onMain.
 * listSessions sends /session, /project and one list request per project inside the root. It
 * stores each answer in its request slot and merges them once the last one arrives.
 */
#include "app/EngineApi.h"
#include "erp/WorkPaths.h"
#include "core/Shell.h"
#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <algorithm>
#include <memory>

namespace EngineApi {

namespace {

QString segment(const QString &text)
{
    // With the default exclusions, '/' and '?' are encoded too, so "a/b" becomes "a%2Fb" and stays
    // a single path segment or query value.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QUrl address(int port, const QString &path)
{
    return QUrl(baseAddress(port) + path);
}

QString text(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    // Numbers, null and missing keys all give an empty string rather than a converted value.
    return v.isString() ? v.toString() : QString();
}

struct Credentials {
    int port = 0;
    QString password;
};

Credentials &credentials()
{
    // One record for the whole process; port 0 with an empty password means no engine is locked.
    static Credentials c;
    return c;
}

void send(int port, const QByteArray &method, const QUrl &url, const std::optional<QJsonObject> &body,
          double timeout, Http::Done done)
{
    Http::Request req;
    req.method = method;
    req.url = url;
    req.timeout = timeout;
    // Empty unless `port` is the locked one, so requests to any other port go without the header.
    const QByteArray auth = authorization(port);
    if (!auth.isEmpty())
        req.headers.append(Http::Header("Authorization", auth));
    if (body) {
        req.headers.append(Http::Header("Content-Type", "application/json"));
        req.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    }
    Http::request(req, std::move(done));
}

// The session lists are read on one thread of their own, one list at a
// time: a long list's transient memory is then taken again by the next read
// instead of being held once by every thread of the shared pool.
void readListsInBackground(std::function<void()> fn)
{
    // QPointer: if the application object deletes the pool, the next call makes a new one instead
    // of using a dangling pointer.
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        // With one thread, queued reads run one after another in the order they were started.
        pool->setMaxThreadCount(1);
    }
    pool->start(std::move(fn));
}

QString folderQuery(const QString &folder)
{
    return QStringLiteral("?directory=") + segment(folder);
}

} // namespace

QString engineUser()
{
    return QStringLiteral("opencode");
}

void setCredentials(int port, const QString &password)
{
    // An empty password resets the port to 0 too, so password() is empty for every port
    // afterwards.
    credentials() = password.isEmpty() ? Credentials{} : Credentials{port, password};
}

void clearCredentials(int port)
{
    // A stop of an older engine on another port leaves a newer engine's credentials in place.
    if (credentials().port == port)
        credentials() = Credentials{};
}

QString password(int port)
{
    const Credentials &c = credentials();
    // The port > 0 check keeps the reset record (port 0) from matching a request to port 0.
    return port > 0 && c.port == port ? c.password : QString();
}

QByteArray authorization(int port)
{
    const QString pw = password(port);
    if (pw.isEmpty())
        return {};
    // Password "pw" gives "Basic " followed by base64 of "opencode:pw".
    return "Basic " + (engineUser() + QLatin1Char(':') + pw).toUtf8().toBase64();
}

double nowMs()
{
    return double(QDateTime::currentMSecsSinceEpoch());
}

QString baseAddress(int port)
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(port);
}

QUrl startPage(int port)
{
    return address(port, QStringLiteral("/"));
}

QUrl sessionPage(int port, const QString &folder, const QString &id)
{
    return address(port, QLatin1Char('/') + slug(folder) + QStringLiteral("/session/") + segment(id));
}

QList<SessionRow> parseSessions(const QByteArray &body)
{
    QList<SessionRow> rows;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isArray())
        return rows;
    const QJsonArray list = doc.array();
    // This first pass rejects the whole body if any element is not an object; the second pass only
    // skips objects whose "id" is not a string.
    for (const QJsonValue &v : list)
        if (!v.isObject())
            return {};
    for (const QJsonValue &v : list) {
        const QJsonObject o = v.toObject();
        if (!o.value(QStringLiteral("id")).isString())
            continue;
        SessionRow row;
        row.id = text(o, QStringLiteral("id"));
        row.title = text(o, QStringLiteral("title"));
        row.directory = text(o, QStringLiteral("directory"));
        // A missing or non-object "time" yields an undefined value, so updated stays 0 and the row
        // sorts last.
        const QJsonValue updated = o.value(QStringLiteral("time")).toObject().value(QStringLiteral("updated"));
        row.updated = updated.isDouble() ? updated.toDouble() : 0;
        row.agent = text(o, QStringLiteral("agent"));
        rows.append(row);
    }
    return rows;
}

QList<SessionRow> newestFirst(QList<SessionRow> rows)
{
    // Stable: rows with updated 5, 9, 5 come out as 9 and then the two 5s in their original order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SessionRow &a, const SessionRow &b) { return a.updated > b.updated; });
    return rows;
}

QList<SessionRow> mergeSessions(const QList<QList<SessionRow>> &lists)
{
    QList<SessionRow> rows;
    QSet<QString> seen;
    for (const QList<SessionRow> &list : lists)
        for (const SessionRow &row : list)
            if (!seen.contains(row.id)) {
                seen.insert(row.id);
                rows << row;
            }
    return rows;
}

bool insideFolder(const QString &folder, const QString &root)
{
    // Empty paths never match, so projects without a text "worktree" are skipped.
    if (root.isEmpty() || folder.isEmpty())
        return false;
    return folder == root || WorkPaths::inside(folder, root);
}

QStringList projectsInside(const QByteArray &body, const QString &root)
{
    QStringList out;
    QSet<QString> seen;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    // A non-array body gives an empty array, and a non-object element gives an empty worktree, so
    // both contribute nothing.
    for (const QJsonValue &v : doc.array()) {
        const QString worktree = text(v.toObject(), QStringLiteral("worktree"));
        if (insideFolder(worktree, root) && !seen.contains(worktree)) {
            seen.insert(worktree);
            out << worktree;
        }
    }
    return out;
}

void listSessions(int port, const QString &root, ListDone done)
{
    // The answers gathered so far, kept as they came; once the last one is in,
    // they are read, merged and sorted off the main thread, so that a long
    // list never holds the window still.
    struct Gather {
        QList<QByteArray> bodies;
        int pending = 0;
        ListDone done;
        void finishOne()
        {
            // With a root and 3 projects: pending starts at 2 and reaches 4 once the /project
            // reply adds 3, counting /session still pending (3 if its reply arrived first). It
            // hits 0 only after all five replies.
            if (--pending != 0)
                return;
            // Bodies and done move into the task; this Gather is not used again once pending
            // reaches zero.
            readListsInBackground([bodies = std::move(bodies), done = std::move(done)] {
                QList<QList<SessionRow>> lists;
                for (const QByteArray &body : bodies)
                    lists << parseSessions(body);
                const QList<SessionRow> rows = newestFirst(mergeSessions(lists));
                Dispatch::onMain([rows, done] { done(rows); });
            });
        }
    };
    auto gather = std::make_shared<Gather>();
    gather->done = std::move(done);
    gather->pending = root.isEmpty() ? 1 : 2;
    // The folder's own list comes first, so its rows win over a project's copy.
    gather->bodies << QByteArray();
    send(port, "GET", address(port, QStringLiteral("/session")), std::nullopt, 8, [gather](const Http::Response &r) {
        // A failed request leaves whatever body it carries; an empty body parses to no rows.
        gather->bodies[0] = r.body;
        gather->finishOne();
    });
    if (root.isEmpty())
        return;
    send(port, "GET", address(port, QStringLiteral("/project")), std::nullopt, 8, [gather, port, root](const Http::Response &r) {
        // At most kMaxProjects worktrees are asked; the rest are dropped in the engine's order.
        const QStringList worktrees = projectsInside(r.body, root).mid(0, kMaxProjects);
        gather->pending += int(worktrees.size());
        for (const QString &worktree : worktrees) {
            // Each reply writes to the slot taken before its send, whatever order the replies
            // arrive in.
            const qsizetype slot = gather->bodies.size();
            gather->bodies << QByteArray();
            send(port, "GET", address(port, QStringLiteral("/session") + folderQuery(worktree)), std::nullopt, 8,
                 [gather, slot](const Http::Response &reply) {
                     gather->bodies[slot] = reply.body;
                     gather->finishOne();
                 });
        }
        // Counts the /project request itself only after its project requests are added, so pending
        // cannot reach zero too early.
        gather->finishOne();
    });
}

void newSession(int port, const QString &folder, double timeout, NewSessionDone done)
{
    send(port, "POST", address(port, QStringLiteral("/session") + folderQuery(folder)),
         QJsonObject{{QStringLiteral("directory"), folder}}, timeout, [done = std::move(done)](const Http::Response &r) {
             const QJsonValue id = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("id"));
             // A body that is not an object, or has no text "id", gives nullopt whatever the
             // status.
             done(id.isString() ? std::optional<QString>(id.toString()) : std::nullopt, r);
         });
}

void promptAsync(int port, const QString &id, const QString &agent, const QString &text, PromptDone done)
{
    const QJsonObject body{
        {QStringLiteral("agent"), agent},
        {QStringLiteral("parts"),
         QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}}}}};
    // The id is encoded as one segment, so any id forms a valid path.
    send(port, "POST", address(port, QStringLiteral("/session/") + segment(id) + QStringLiteral("/prompt_async")), body,
         30, std::move(done));
}

void healthReply(int port, double timeout, Http::Done done)
{
    send(port, "GET", address(port, QStringLiteral("/global/health")), std::nullopt, timeout, std::move(done));
}

void warm(int port, const QString &folder, double timeout, Http::Done done)
{
    send(port, "GET", address(port, QStringLiteral("/session") + folderQuery(folder)), std::nullopt, timeout,
         std::move(done));
}

void folderSessions(int port, const QString &folder, double timeout, FolderDone done)
{
    warm(port, folder, timeout, [done = std::move(done)](const Http::Response &reply) {
        // The reply is copied into the background task and again into the main-thread task, so
        // done gets both the rows and the raw reply.
        readListsInBackground([reply, done] {
            const QList<SessionRow> rows = newestFirst(parseSessions(reply.body));
            Dispatch::onMain([rows, reply, done] { done(rows, reply); });
        });
    });
}

void messages(int port, const QString &id, MessagesDone done)
{
    send(port, "GET", address(port, QStringLiteral("/session/") + segment(id) + QStringLiteral("/message")),
         std::nullopt, 20, [done = std::move(done)](const Http::Response &r) {
             const QJsonDocument doc = QJsonDocument::fromJson(r.body);
             // An empty or invalid body gives a null document, which is not an array, so done
             // receives nullopt.
             done(doc.isArray() ? std::optional<QJsonArray>(doc.array()) : std::nullopt, r);
         });
}

} // namespace EngineApi
