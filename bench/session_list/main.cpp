// What a long session list costs the window: the sidebar of the clients
// folder refreshed from an engine that lists --sessions sessions (default
// 20,000: a year of routines and chats), the folder's own list plus
// --projects client folders that are projects of their own, whose lists
// repeat their sessions (so the merge meets every id twice).
//
// The engine is a stand-in serving the lists from a child process, so the
// figures are the app side's only: this process holds the Sidebar (offscreen)
// and does what the app does on a refresh (the requests, the reading, the
// merge, the list's rows). For each step it prints
//
//   - the time from refreshSessions to its done,
//   - the longest main-thread stall meanwhile: the longest gap between ticks
//     of a 1 ms timer on the main thread, less the 1 ms,
//   - the views the sidebar lists afterwards and how many of them are new,
//   - this process's resident memory (VmRSS) after the step, and its peak
//     (VmHWM) since start.
//
// Steps: the first refresh, the same list again, a list with one title
// changed and one session added, three "Show older" clicks, and --repeat
// refreshes more (memory must not grow with them). The aim: no stall over
// 50 ms, memory flat across repeats.
//
//   session_list [--sessions N] [--projects P] [--repeat R]
#include "app/Sidebar.h"
#include "platform/Http.h"
#include "StandinServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QTimer>
#include <QUrlQuery>
#include <cstdio>
#include <sys/prctl.h>
#include <csignal>
#include <ctime>

namespace {

const QString kRoot = QStringLiteral("/home/ca/Clients");

QString clientFolder(int k)
{
    return kRoot + QStringLiteral("/Client %1").arg(k, 3, 10, QLatin1Char('0'));
}

// The stand-in engine's lists, made once and made again on /bench/touch.
struct Lists {
    int sessions = 0;
    int projects = 0;
    int touches = 0;
    QByteArray root;
    QList<QByteArray> project;
    QByteArray projectList;

    QJsonObject session(int i) const
    {
        // A third in the folder itself, the rest spread over 200 clients.
        const QString dir = i % 3 == 0 ? kRoot : clientFolder(i % 200);
        QString title = QStringLiteral("GSTR-3B for %1, month %2").arg(dir.section('/', -1)).arg(1 + i % 12);
        if (touches > 0 && i == sessions - 1)
            title = QStringLiteral("Renamed after %1 touches").arg(touches);
        return {{"id", QStringLiteral("ses_%1").arg(i, 6, 10, QLatin1Char('0'))},
                {"title", title},
                {"directory", dir},
                {"agent", "velto"},
                {"time", QJsonObject{{"created", 1.7e12 + i * 1000.0}, {"updated", 1.7e12 + i * 1000.0}}}};
    }
    void make()
    {
        const int count = sessions + touches;
        QJsonArray all;
        QList<QJsonArray> perProject(projects);
        for (int i = 0; i < count; ++i) {
            const QJsonObject s = session(i);
            all.append(s);
            const int k = i % 200;
            if (i % 3 != 0 && k < projects)
                perProject[k].append(s);
        }
        root = QJsonDocument(all).toJson(QJsonDocument::Compact);
        project.clear();
        QJsonArray worktrees{QJsonObject{{"id", "global"}, {"worktree", "/"}}};
        for (int k = 0; k < projects; ++k) {
            project << QJsonDocument(perProject[k]).toJson(QJsonDocument::Compact);
            worktrees.append(QJsonObject{{"id", QStringLiteral("p%1").arg(k)}, {"worktree", clientFolder(k)}});
        }
        projectList = QJsonDocument(worktrees).toJson(QJsonDocument::Compact);
    }
};

int serve(int sessions, int projects)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    auto lists = std::make_shared<Lists>();
    lists->sessions = sessions;
    lists->projects = projects;
    lists->make();
    const auto json = [](const QByteArray &body) {
        Standin::Reply r;
        r.headers = {{"Content-Type", "application/json"}};
        r.body = body;
        return r;
    };
    Standin::Server server([lists, json](const Standin::Request &req) {
        if (req.path == QLatin1String("/bench/touch")) {
            ++lists->touches;
            lists->make();
            return Standin::Reply::empty();
        }
        if (req.path == QLatin1String("/project"))
            return json(lists->projectList);
        if (req.path == QLatin1String("/session")) {
            const QString dir = QUrlQuery(req.query).queryItemValue("directory", QUrl::FullyDecoded);
            if (dir.isEmpty())
                return json(lists->root);
            for (int k = 0; k < lists->projects; ++k)
                if (dir == clientFolder(k))
                    return json(lists->project.at(k));
            return json("[]");
        }
        return Standin::Reply::empty(404);
    });
    if (!server.listen(QStringLiteral("127.0.0.1"), 0))
        return 1;
    std::printf("%d\n", int(server.port()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

long procKb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(strlen(key))).trimmed().split(' ').value(0).toLong();
    return 0;
}

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The longest gap between the main thread's ticks while it runs: as wall
// time (which on a loaded machine includes waiting for a core) and as the
// main thread's own CPU time within one gap (the work that held it).
class StallMeter {
public:
    StallMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        longest_ = longestCpu_ = 0;
        clock_.start();
        last_ = clock_.nsecsElapsed();
        lastCpu_ = threadCpuNs();
        timer_.start();
    }
    void stop()
    {
        timer_.stop();
        tick();
    }
    double wallMs() const { return std::max(0.0, longest_ / 1e6 - 1.0); }
    double cpuMs() const { return longestCpu_ / 1e6; }

private:
    void tick()
    {
        const qint64 now = clock_.nsecsElapsed(), cpu = threadCpuNs();
        longest_ = std::max(longest_, now - last_);
        longestCpu_ = std::max(longestCpu_, cpu - lastCpu_);
        last_ = now;
        lastCpu_ = cpu;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0, lastCpu_ = 0;
    qint64 longest_ = 0, longestCpu_ = 0;
};

struct Step {
    double ms = 0;
    double stall = 0;   // wall
    double stallCpu = 0; // the main thread's CPU time in that longest gap
};

void report(const char *what, const Step &s, const QList<QWidget *> &views, const QList<QWidget *> &before)
{
    int made = 0;
    for (QWidget *w : views)
        made += before.contains(w) ? 0 : 1;
    std::printf("%-24s %8.1f %9.1f %9.1f %6lld %5d %8.1f %8.1f\n", what, s.ms, s.stall, s.stallCpu,
                (long long)views.size(), made,
                procKb("VmRSS:") / 1024.0, procKb("VmHWM:") / 1024.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    int sessions = 20000, projects = 8, repeat = 5;
    bool serving = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        const auto next = [&] { return i + 1 < argc ? atoi(argv[++i]) : 0; };
        if (a == "--sessions")
            sessions = next();
        else if (a == "--projects")
            projects = next();
        else if (a == "--repeat")
            repeat = next();
        else if (a == "--serve")
            serving = true;
    }
    if (serving) {
        QCoreApplication app(argc, argv);
        return serve(sessions, projects);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QProcess engine;
    engine.setProgram(QCoreApplication::applicationFilePath());
    engine.setArguments({"--serve", "--sessions", QString::number(sessions), "--projects", QString::number(projects)});
    engine.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    engine.start();
    if (!engine.waitForReadyRead(60000)) {
        std::fprintf(stderr, "the stand-in engine did not start\n");
        return 1;
    }
    const int port = engine.readLine().trimmed().toInt();

    Sidebar sidebar(QRect(0, 0, 256, 760));
    sidebar.show();
    sidebar.setFolders({kRoot}, kRoot);
    StallMeter meter;

    const auto refresh = [&] {
        Step s;
        bool done = false;
        QElapsedTimer t;
        meter.start();
        t.start();
        sidebar.refreshSessions(port, [&] { done = true; });
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done)
                loop.quit();
        });
        poll.start(1);
        loop.exec();
        s.ms = t.nsecsElapsed() / 1e6;
        meter.stop();
        s.stall = meter.wallMs();
        s.stallCpu = meter.cpuMs();
        // The dropped views go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return s;
    };
    const auto touch = [&] {
        bool done = false;
        Http::Request req;
        req.url = QUrl(QStringLiteral("http://127.0.0.1:%1/bench/touch").arg(port));
        Http::request(req, [&](const Http::Response &) { done = true; });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    };

    std::printf("stand-in engine: %d sessions in the folder's list, %d projects inside it; app side only\n",
                sessions, projects);
    std::printf("%-24s %8s %9s %9s %6s %5s %8s %8s\n", "step", "ms", "stall ms", "busy ms", "views", "new", "RSS MB",
                "peak MB");
    report("before", Step{}, sidebar.listViews(), sidebar.listViews());

    QList<QWidget *> before = sidebar.listViews();
    Step s = refresh();
    report("first refresh", s, sidebar.listViews(), before);
    std::printf("  sessions merged: %lld\n", (long long)sidebar.sessions().size());

    before = sidebar.listViews();
    s = refresh();
    report("the same list again", s, sidebar.listViews(), before);

    touch();
    before = sidebar.listViews();
    s = refresh();
    report("one renamed, one new", s, sidebar.listViews(), before);

    for (int i = 0; i < 3; ++i) {
        before = sidebar.listViews();
        HoverRow *older = nullptr;
        for (HoverRow *r : sidebar.rows())
            if (r->label() == QLatin1String("Show older"))
                older = r;
        if (!older)
            break;
        meter.start();
        QElapsedTimer t;
        t.start();
        older->button()->click();
        QCoreApplication::processEvents();
        Step c{t.nsecsElapsed() / 1e6, 0, 0};
        meter.stop();
        c.stall = meter.wallMs();
        c.stallCpu = meter.cpuMs();
        report("Show older", c, sidebar.listViews(), before);
    }

    double worst = 0, worstCpu = 0;
    for (int i = 0; i < repeat; ++i) {
        before = sidebar.listViews();
        s = refresh();
        worst = std::max(worst, s.stall);
        worstCpu = std::max(worstCpu, s.stallCpu);
        report(QStringLiteral("refresh %1 of %2").arg(i + 1).arg(repeat).toLatin1().constData(), s,
               sidebar.listViews(), before);
    }
    std::printf("longest stall over the %d repeated refreshes: %.1f ms wall, %.1f ms busy\n", repeat, worst, worstCpu);
    std::printf("stall: the longest gap between ticks of a 1 ms main-thread timer (wall, less 1 ms); busy: the main\n"
                "thread's CPU time within its longest-working gap. RSS and peak (VmRSS, VmHWM) of this process.\n");
    engine.kill();
    engine.waitForFinished(5000);
    return 0;
}
