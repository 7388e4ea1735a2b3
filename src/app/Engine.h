#pragma once
#include "platform/Process.h"

#include <QList>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <vector>

// The host of the agent engine: launches ENGINE as a loopback HTTP server in
// the clients folder with its environment, clears away engines orphaned by an
// earlier run, waits until the engine answers, and stops it. The application
// delegate owns one.
//
// One engine at a time: every start() supersedes the previous one. The earlier
// engine process is sent SIGTERM, and a readiness wait still running for it
// ends without calling its completion. stop() ends a pending wait the same way.
//
// Every launch locks the engine with a fresh random password in its
// environment (OPENCODE_SERVER_PASSWORD), kept in memory only and handed to
// EngineApi for the requests to that port; stop() takes it back.
class Engine {
public:
    Engine();
    // Drops the process handle without signalling the process.
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // Launches the engine in the clients folder `work` with the seat token,
    // in a process group of its own. True when the process was launched.
    // Main thread; the orphan clean-up runs in the background meanwhile.
    bool start(const QString &work, const QString &token);

    // Calls done once on the main thread: true as soon as the engine answers
    // any HTTP status on "/", false when it does not within `timeout` seconds
    // (scaled by Dispatch::timeScale) or its process ends first. Returns at once.
    void waitReady(double timeout, std::function<void(bool)> done);
    void waitReady(std::function<void(bool)> done) { waitReady(60, std::move(done)); }

    // Sends the engine's process group SIGTERM and returns at once; after
    // stopGraceSeconds (scaled by Dispatch::timeScale) whatever is left of
    // the group gets SIGKILL, even when the engine itself has gone meanwhile.
    // (An engine that ends by itself takes its group with it at once.)
    void stop();
    static inline double stopGraceSeconds = 2;
    // The last stop, on the way out: SIGTERM to the group, up to graceMs for
    // the engine to end, then SIGKILL to the group and to those of engines
    // still in their grace after a stop. The engine is gone after.
    void shutdown(int graceMs);

    // Writes the tool server's entry ("mcp" / "browser") into OC_JSON through
    // the one writer; nothing when the file is missing or not a JSON object.
    static void wireBrowserMCP(quint16 port, const QString &token);
    // How long the engine waits for one call to the tool server (the entry's
    // "timeout", in milliseconds, scaled by the time scale). The engine gives
    // each request to a remote tool server that entry's time-out (else its
    // own 60 s) and then stops waiting; it must outlast every wait of the
    // tools: a question to the CA (10 minutes), the OTP wait, a download.
    static constexpr double TOOL_CALL_SECONDS = 15 * 60;

    // The loopback port given to the engine at the last start (0 before).
    int port() const { return port_; }
    // The password the engine of the last start was locked with (fresh at
    // every start, held in memory only; empty before and after stop()).
    // Requests through EngineApi carry it; the chat view answers the
    // engine's challenge with it.
    QString password() const { return password_; }
    // The engine process of the last successful start, or null.
    Process *proc() const { return proc_.get(); }

    // The orphan clean-up: engines of an earlier run that ended without
    // stopping them, found by their command line ("velto-engine serve") and
    // their parent (process 1), read from the process table at procRoot.
    static QList<qint64> orphans(const QString &procRoot);
    static inline QString procRoot = QStringLiteral("/proc");
    // Where the clean-up runs (default: a background thread) and how an
    // orphan is ended (default: SIGTERM); tests watch both.
    static inline std::function<void(std::function<void()>)> runCleanup;
    static inline std::function<void(qint64 pid)> endOrphan;
    // What a SIGTERM to the application does; unset, the normal quit path
    // (QCoreApplication::quit). The handler is installed at launch (or at
    // the first start) and also starts the bound on the way out.
    static inline std::function<void()> onTerminateSignal;
    static void installTermHandler();

    // The readiness wait's tries: how long one try waits for its answer
    // (seconds of real time), and how long it is out before the next is sent
    // beside it (seconds, scaled by Dispatch::timeScale).
    static inline double probeTryLimit = 2;
    static inline double probeOverlap = 0.2;

private:
    struct Wait;
    static void reapOrphans();
    void finishWait(const std::shared_ptr<Wait> &w, bool ready);
    void probe(const std::shared_ptr<Wait> &w);

    std::unique_ptr<Process> proc_;
    // Stopped engines in their grace.
    std::vector<std::shared_ptr<Process>> retiring_;
    int port_ = 0;
    QString password_;
    quint64 generation_ = 0;
    // Outlives nothing: pending callbacks hold it weakly to see the host is gone.
    std::shared_ptr<Engine *> self_;
};
