// How fast velto opens and how much memory it holds once open. Each run
// launches the built velto program, already signed in (a seat env file with a
// token) with its clients folder chosen (the work env file pointing at an
// existing folder), the stand-in cloud answering on loopback, offscreen, in a
// fresh throwaway home (so every run is a first launch with cold web caches),
// on one of two engines:
//
//   - the stand-in engine (default): a small loopback server that answers at
//     once and serves a one-page chat; it shows what velto's own start-up
//     costs;
//   - the real engine (--engine real PATH, the executable scripts/install-engine
//     gives), kept offline (no update check, model list fetch, language
//     server downloads or default plugins); it shows what a CA waits for.
//
// It measures, from launch:
//
//   - the engine answering (the app's log line "The engine answered");
//   - the chat ready: the engine's chat page shows its message box (the
//     app's log line "The chat is ready", which the chat page's own script
//     sends as soon as the box is there);
//   - on the stand-in engine also the engine listening and its first request
//     for the chat page (the folder or session page, not the API's /session
//     list), from the stand-in's request log, against the aim of 0.8 s;
//   - the app's resident memory (VmRSS) a few seconds after the chat is
//     ready, alone and summed with its web helper processes (the engine left
//     out; summed RSS counts shared pages more than once).
//
// With --alone (real engine only) it times the engine without the app
// instead, asked what the app and the chat page ask it (EngineAlone.h): what
// of the start-up is the engine's own.
//
// Prints the median (and spread) over the runs, with the machine's load
// average.
//
//   startup [--runs N] [--idle S] [--engine standin | --engine real PATH [--alone]]
#include "../common/AppLaunch.h"
#include "EngineAlone.h"

#include <QCoreApplication>

using namespace AppLaunch;

namespace {

// VmRSS of one process in KB, 0 when it is gone.
long rssKb(qint64 pid)
{
    for (const QByteArray &line : readFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

struct Run {
    double answeredMs = 0; // launch to the engine answering (the app's word)
    double readyMs = 0;    // launch to the chat ready (its message box shows)
    double listeningMs = 0; // stand-in only: launch to the engine listening
    double pageMs = 0;      // stand-in only: launch to the chat page request
    double appMb = 0;       // the app's VmRSS once idle
    double allMb = 0;       // the app and its web helpers, summed
};

// The engine a run starts: its executable, the environment it needs, the
// configuration it starts with.
struct EngineChoice {
    bool real = false;
    QString path = QStringLiteral(VELTO_STANDIN_ENGINE);
    QProcessEnvironment env;
    QByteArray config = "{}\n";
};

EngineChoice realEngine(const QString &path)
{
    EngineChoice e;
    e.real = true;
    e.path = path;
    for (const char *off : {"OPENCODE_DISABLE_AUTOUPDATE", "OPENCODE_DISABLE_MODELS_FETCH",
                            "OPENCODE_DISABLE_LSP_DOWNLOAD", "OPENCODE_DISABLE_DEFAULT_PLUGINS"})
        e.env.insert(QString::fromLatin1(off), QStringLiteral("1"));
    // Package installs the engine starts in the background go nowhere.
    e.env.insert(QStringLiteral("npm_config_registry"), QStringLiteral("http://127.0.0.1:9/"));
    e.env.insert(QStringLiteral("NPM_CONFIG_REGISTRY"), QStringLiteral("http://127.0.0.1:9/"));
    e.config = "{\"autoupdate\": false, \"share\": \"disabled\"}\n";
    return e;
}

void report(const char *what, const char *unit, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    std::printf("  %-40s median %7.1f %s (min %.1f, max %.1f)\n", what, median(v), unit, v.front(), v.back());
}

// One launch of the app into a fresh home; nothing on failure.
std::optional<Run> runOnce(const QString &cloudUrl, const EngineChoice &engine, int idleSeconds)
{
    App app("startup");
    if (!app.start(cloudUrl, engine.env, engine.path, engine.config))
        return std::nullopt;
    std::optional<double> answeredAt, readyAt;
    waitFor([&] {
        const QByteArray log = readFile(app.appLog());
        if (!answeredAt && log.contains("The engine answered"))
            answeredAt = nowMs();
        if (!readyAt && log.contains("The chat is ready"))
            readyAt = nowMs();
        return readyAt.has_value() || !app.running();
    }, engine.real ? 180000 : 60000, 20);
    if (!readyAt) {
        app.tellFailure("the chat never showed its message box");
        return std::nullopt;
    }
    Run r;
    r.readyMs = *readyAt - app.launchedAt();
    r.answeredMs = answeredAt ? *answeredAt - app.launchedAt() : r.readyMs;
    if (!engine.real) {
        const auto listening = firstAt(app.engineLog(), [](const QJsonObject &e) {
            return e.value(QStringLiteral("event")).toString() == QLatin1String("listening");
        });
        const auto page = firstAt(app.engineLog(), isChatPage);
        r.listeningMs = listening ? *listening - app.launchedAt() : 0;
        r.pageMs = page ? *page - app.launchedAt() : 0;
    }
    // Idle: a few seconds after the chat was ready.
    const double idleAt = *readyAt + idleSeconds * 1000.0;
    while (nowMs() < idleAt)
        QThread::msleep(20);
    long appKb = rssKb(app.pid()), allKb = appKb;
    for (qint64 child : webHelpers(app.pid(), engine.path))
        allKb += rssKb(child);
    r.appMb = appKb / 1024.0;
    r.allMb = allKb / 1024.0;
    return r;
}

// The engine alone, run after run: the medians of its phases.
int timeEngineAlone(const EngineChoice &engine, int runs)
{
    std::vector<double> answered, folder, session, page, requests;
    for (int i = 0; i < runs; ++i) {
        const std::optional<EngineAlone::Run> r = EngineAlone::runOnce(engine.path, engine.env);
        if (!r)
            return 1;
        std::printf("run %d: answering %.0f ms, folder up %.0f ms, session %.0f ms, page %.0f ms, "
                    "page's first requests answered %.0f ms\n",
                    i + 1, r->answeredMs, r->folderMs, r->sessionMs, r->pageMs, r->requestsMs);
        std::fflush(stdout);
        answered.push_back(r->answeredMs);
        folder.push_back(r->folderMs);
        session.push_back(r->sessionMs);
        page.push_back(r->pageMs);
        requests.push_back(r->requestsMs);
    }
    std::printf("the real engine alone (no app): %d CPUs, %d runs, from the engine's launch\n",
                QThread::idealThreadCount(), runs);
    report("answering", "ms", answered);
    report("the folder up (its session list)", "ms", folder);
    report("a session made there", "ms", session);
    report("its page and scripts served", "ms", page);
    report("the page's first requests answered", "ms", requests);
    std::printf("  load average (1, 5, 15 min): %s\n", qPrintable(loadAverage()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication qapp(argc, argv);
    int runs = 7;
    int idle = 3;
    bool alone = false;
    EngineChoice engine;
    const QStringList args = qapp.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--runs" && i + 1 < args.size()) {
            runs = std::max(1, args[++i].toInt());
        } else if (args[i] == "--idle" && i + 1 < args.size()) {
            idle = std::max(0, args[++i].toInt());
        } else if (args[i] == "--engine" && i + 1 < args.size() && args[i + 1] == "standin") {
            ++i;
        } else if (args[i] == "--engine" && i + 2 < args.size() && args[i + 1] == "real") {
            engine = realEngine(args[i + 2]);
            i += 2;
        } else if (args[i] == "--alone") {
            alone = true;
        } else {
            std::fprintf(stderr,
                         "usage: startup [--runs N] [--idle S] [--engine standin | --engine real PATH [--alone]]\n");
            return 2;
        }
    }
    if (!QFileInfo(engine.path).isExecutable() || (alone && !engine.real)) {
        std::fprintf(stderr, "startup: no real engine at %s\n", qPrintable(engine.path));
        return 2;
    }
    if (alone)
        return timeEngineAlone(engine, runs);

    // One stand-in cloud serves every run.
    Cloud cloud;
    const QString cloudUrl = cloud.start();
    if (cloudUrl.isEmpty()) {
        std::fprintf(stderr, "startup: the stand-in cloud did not start\n");
        return 1;
    }

    std::vector<double> answered, ready, listening, page, appMb, allMb;
    int code = 0;
    for (int i = 0; i < runs; ++i) {
        const std::optional<Run> r = runOnce(cloudUrl, engine, idle);
        if (!r) {
            code = 1;
            break;
        }
        std::printf("run %d: chat ready %.0f ms (engine answered %.0f ms", i + 1, r->readyMs, r->answeredMs);
        if (!engine.real)
            std::printf(", chat page asked for %.0f ms", r->pageMs);
        std::printf("), RSS %.1f MB app, %.1f MB with helpers\n", r->appMb, r->allMb);
        std::fflush(stdout);
        answered.push_back(r->answeredMs);
        ready.push_back(r->readyMs);
        listening.push_back(r->listeningMs);
        page.push_back(r->pageMs);
        appMb.push_back(r->appMb);
        allMb.push_back(r->allMb);
    }

    if (!ready.empty()) {
        std::printf("startup on the %s engine: %d CPUs, %zu runs, QPA %s, RSS %d s after the chat was ready\n",
                    engine.real ? "real" : "stand-in", QThread::idealThreadCount(), ready.size(),
                    qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ? qgetenv("QT_QPA_PLATFORM").constData()
                                                                  : "offscreen",
                    idle);
        if (!engine.real) {
            report("launch to engine listening", "ms", listening);
            report("launch to chat page request", "ms", page);
            const double aimMs = 800;
            std::printf("  aim: launch to chat page request <= %.0f ms median: %s (%.0f ms)\n", aimMs,
                        median(page) <= aimMs ? "met" : "NOT met", median(page));
        }
        report("launch to engine answering", "ms", answered);
        report("launch to chat ready (message box)", "ms", ready);
        if (engine.real) {
            const double aimMs = 5000;
            std::printf("  aim: launch to chat ready <= %.0f ms median: %s (%.0f ms)\n", aimMs,
                        median(ready) <= aimMs ? "met" : "NOT met", median(ready));
        }
        std::printf("  load average (1, 5, 15 min): %s\n", qPrintable(loadAverage()));
        report("idle RSS, app", "MB", appMb);
        report("idle RSS, app + web helpers", "MB", allMb);
    }
    return code;
}
