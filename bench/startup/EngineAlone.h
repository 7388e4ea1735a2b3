#pragma once
// The real engine alone, without the app, on the same CPUs: what of the
// start-up is the engine's own. The engine is launched in a fresh home with
// the environment and configuration the app gives it (Velto's tool server
// running in this process as its tool server, the password lock, the clients
// folder as its working folder), kept offline, and then asked what the app and
// the chat page ask it at start-up, in their order:
//
//   - answering: the first answer to "GET /" (a new try every 20 ms, none
//     waited on alone, as the engine never answers what it takes in its first
//     moment);
//   - the folder up: the folder's session list, the first request naming it;
//   - a session made there (POST /session);
//   - the page served: the session's page and the scripts and styles it names;
//   - the page's first requests answered: the requests the chat page of
//     engine 1.18.33 sends at start (recorded from the app: three probes one
//     after another, then 23 at once, then 3 more), over six connections as
//     a web view opens them.
//
// The web view's own work (parsing and running the page's scripts) is not
// in these figures: that is what the chat view adds in the app.
#include "../common/AppLaunch.h"
#include "core/Shell.h"
#include "toolserver/BrowserMCP.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <memory>

namespace EngineAlone {

using AppLaunch::nowMs;

// From the engine's launch, in ms.
struct Run {
    double answeredMs = 0;
    double folderMs = 0;
    double sessionMs = 0;
    double pageMs = 0;
    double requestsMs = 0;
};

class Client {
public:
    Client(int port, QString password) : port_(port), password_(std::move(password)) {}

    // Sends the requests at once (over the manager's six connections to the
    // port) and waits for all, 60 s at most: their bodies in order, empty for
    // a request that failed.
    QList<QByteArray> all(const QList<QPair<QByteArray, QString>> &requests, const QByteArray &body = {})
    {
        QList<QNetworkReply *> replies;
        for (const auto &[method, pathAndQuery] : requests) {
            QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(pathAndQuery)));
            req.setRawHeader("Authorization", "Basic " + ("opencode:" + password_.toUtf8()).toBase64());
            if (method == "POST")
                req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
            replies << manager_.sendCustomRequest(req, method, method == "POST" ? body : QByteArray());
        }
        QEventLoop loop;
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        int left = int(replies.size());
        for (QNetworkReply *r : std::as_const(replies))
            QObject::connect(r, &QNetworkReply::finished, &loop, [&] {
                if (--left == 0)
                    loop.quit();
            });
        if (left > 0)
            loop.exec();
        QList<QByteArray> bodies;
        for (QNetworkReply *r : std::as_const(replies)) {
            bodies << (r->isFinished() && r->error() == QNetworkReply::NoError ? r->readAll() : QByteArray());
            r->abort();
            r->deleteLater();
        }
        return bodies;
    }
    QByteArray one(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body = {})
    {
        return all({{method, pathAndQuery}}, body).value(0);
    }

private:
    int port_;
    QString password_;
    QNetworkAccessManager manager_;
};

// The first answer to "GET /": a new try every 20 ms; the time it came, or
// nothing within ms.
inline std::optional<double> firstAnswer(int port, int ms)
{
    std::vector<std::unique_ptr<QTcpSocket>> tries;
    std::optional<double> at;
    QEventLoop loop;
    QTimer tick;
    const double until = nowMs() + ms;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (nowMs() > until) {
            loop.quit();
            return;
        }
        auto s = std::make_unique<QTcpSocket>();
        QTcpSocket *socket = s.get();
        QObject::connect(socket, &QTcpSocket::connected, socket, [socket] {
            socket->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        });
        QObject::connect(socket, &QTcpSocket::readyRead, &loop, [&, socket] {
            if (!at && socket->peek(16).startsWith("HTTP/1.")) {
                at = nowMs();
                loop.quit();
            }
        });
        socket->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        tries.push_back(std::move(s));
    });
    tick.start(20);
    loop.exec();
    return at;
}

inline QString withFolder(const QString &path, const QString &folder, const QString &more = {})
{
    return path + QStringLiteral("?directory=") + QString::fromLatin1(QUrl::toPercentEncoding(folder)) + more;
}

// One launch of the engine alone; nothing on failure.
inline std::optional<Run> runOnce(const QString &enginePath, const QProcessEnvironment &offline)
{
    QTemporaryDir home;
    const QString h = home.path();
    const QString clients = h + QStringLiteral("/Clients");
    const QString hallix = h + QStringLiteral("/.velto/hallix");
    QDir().mkpath(clients);
    QDir().mkpath(hallix);

    BrowserMCP tools(nullptr);
    if (!tools.start() || tools.port() == 0) {
        std::fprintf(stderr, "startup: the tool server did not start\n");
        return std::nullopt;
    }
    const QJsonObject config{
        {"autoupdate", false},
        {"share", "disabled"},
        {"mcp", QJsonObject{{"browser", QJsonObject{{"type", "remote"},
                                                    {"url", QStringLiteral("http://127.0.0.1:%1/mcp").arg(tools.port())},
                                                    {"enabled", true},
                                                    {"timeout", 900000},
                                                    {"headers", QJsonObject{{"Authorization", "Bearer " + tools.token()}}}}}}},
    };
    AppLaunch::writeFile(hallix + QStringLiteral("/opencode.json"), QJsonDocument(config).toJson());

    const QString password = QString::number(QRandomGenerator::system()->generate64(), 16);
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const int port = probe.serverPort();
    probe.close();

    // The environment the app gives the engine (Engine.cpp), kept offline.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(offline);
    const QList<QPair<QString, QString>> vars{
        {"VELTO_HOME", h + "/.velto"},
        {"VELTO_WORK", clients},
        {"PAVI_SEAT_TOKEN", "seat-token"},
        {"OPENCODE_CONFIG_DIR", hallix},
        {"OPENCODE_DISABLE_CLAUDE_CODE", "1"},
        {"OPENCODE_DISABLE_EXTERNAL_SKILLS", "1"},
        {"OPENCODE_CONFIG", hallix + "/opencode.json"},
        {"OPENCODE_CLIENT", "velto-app"},
        {"OPENCODE_SERVER_PASSWORD", password},
        {"HOME", h},
        {"XDG_DATA_HOME", h + "/.local/share"},
        {"XDG_CONFIG_HOME", h + "/.config"},
        {"XDG_STATE_HOME", h + "/.local/state"},
        {"XDG_CACHE_HOME", h + "/.cache"},
    };
    for (const auto &[name, value] : vars)
        env.insert(name, value);

    QProcess engine;
    engine.setProgram(enginePath);
    engine.setArguments({"serve", "--port", QString::number(port), "--hostname", "127.0.0.1"});
    engine.setWorkingDirectory(clients);
    engine.setProcessEnvironment(env);
    engine.setStandardOutputFile(QProcess::nullDevice());
    engine.setStandardErrorFile(QProcess::nullDevice());
    engine.setChildProcessModifier(AppLaunch::dieWithParent);
    const double launched = nowMs();
    engine.start();
    const auto stop = qScopeGuard([&] {
        engine.terminate();
        if (!engine.waitForFinished(5000))
            engine.kill();
        engine.waitForFinished(2000);
    });
    if (!engine.waitForStarted(10000)) {
        std::fprintf(stderr, "startup: the engine did not start\n");
        return std::nullopt;
    }

    Run r;
    const std::optional<double> answered = firstAnswer(port, 60000);
    if (!answered) {
        std::fprintf(stderr, "startup: the engine never answered\n");
        return std::nullopt;
    }
    r.answeredMs = *answered - launched;

    Client client(port, password);
    client.one("GET", withFolder("/session", clients));
    r.folderMs = nowMs() - launched;

    const QString id = QJsonDocument::fromJson(client.one("POST", withFolder("/session", clients),
                                                          QJsonDocument(QJsonObject{{"directory", clients}})
                                                              .toJson(QJsonDocument::Compact)))
                           .object()
                           .value("id")
                           .toString();
    if (id.isEmpty()) {
        std::fprintf(stderr, "startup: the engine made no session\n");
        return std::nullopt;
    }
    r.sessionMs = nowMs() - launched;

    // The page and what it names: its scripts and styles.
    const QByteArray page = client.one("GET", "/" + slug(clients) + "/session/" + id);
    QList<QPair<QByteArray, QString>> assets;
    static const QRegularExpression named(QStringLiteral("(?:src|href)=\"(/assets/[^\"]+)\""));
    for (auto it = named.globalMatch(QString::fromUtf8(page)); it.hasNext();)
        assets << qMakePair(QByteArray("GET"), it.next().captured(1));
    client.all(assets);
    r.pageMs = nowMs() - launched;

    const QString dir = QString::fromLatin1(QUrl::toPercentEncoding(clients));
    const auto inFolder = [&](const char *path, const QString &more = {}) {
        return qMakePair(QByteArray("GET"), withFolder(QString::fromLatin1(path), clients, more));
    };
    const auto plain = [](const QString &path) { return qMakePair(QByteArray("GET"), path); };
    client.one("GET", "/global/health");
    client.one("GET", "/api/health");
    client.one("GET", withFolder("/lsp", clients));
    client.all({plain("/global/config"), plain("/provider"), plain("/path"), plain("/session/status"),
                inFolder("/path"), inFolder("/provider"),
                inFolder("/api/reference", "&location%5Bdirectory%5D=" + dir), inFolder("/command"),
                plain("/session/" + id + "/message?limit=20"), inFolder("/mcp"), inFolder("/experimental/resource"),
                inFolder("/session", "&roots=true&limit=55"), inFolder("/agent"), inFolder("/config"),
                inFolder("/session/status"), inFolder("/vcs"), inFolder("/permission"), inFolder("/question"),
                plain("/session/" + id), plain("/session/" + id), plain("/session/" + id), plain("/project"),
                inFolder("/project/current")});
    client.all({inFolder("/command"), inFolder("/agent"), plain("/provider")});
    r.requestsMs = nowMs() - launched;
    return r;
}

} // namespace EngineAlone
