/*
 * Test helpers that launch helper programs as child processes, read their newline-delimited JSON
 * logs and temporarily replace process-wide state. ScopedEnv, ScopedTimeScale and SentRequests
 * save the state they change and put it back in their destructors, so they must be destroyed
 * before anything relies on the original again. StandinCloud learns its port from a port file the
 * program writes. StandinEngine picks a free port, passes it on the command line and trusts it
 * only once a "listening" event shows up in the log. events() and waitForEvents() filter readLog()
 * output by its "event" field, and both classes expose their log paths so tests can poll them.
 */
#include "AppTestKit.h"
#include "app/EngineApi.h"
#include "core/Shell.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>
#include <csignal>

namespace AppTestKit {

bool alive(qint64 pid)
{
    // Signal 0 only checks that the pid exists and may be signalled; a zombie still passes, hence
    // the stat check below.
    if (::kill(pid_t(pid), 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A process that vanished between kill and open reads as not alive.
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The name field in stat is wrapped in parentheses and may itself hold ')' or spaces, so the
    // state letter is taken two bytes after the last ')': in "12 (a) b) Z 1" that is "Z". A stat
    // with no ')' counts as alive.
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) != "Z";
}

ScopedEnv::~ScopedEnv()
{
    // Every name touched is restored: a saved value is put back, and a name that was unset before
    // is unset again.
    for (auto it = saved_.begin(); it != saved_.end(); ++it) {
        if (it.value())
            qputenv(it.key().toLocal8Bit().constData(), *it.value());
        else
            qunsetenv(it.key().toLocal8Bit().constData());
    }
}

void ScopedEnv::save(const QString &name)
{
    // Only the first save of a name is kept, so repeated set and unset calls still restore the
    // value from before the first change.
    if (saved_.contains(name))
        return;
    const QByteArray n = name.toLocal8Bit();
    saved_.insert(name, qEnvironmentVariableIsSet(n.constData()) ? std::optional<QByteArray>(qgetenv(n.constData()))
                                                                 : std::nullopt);
}

void ScopedEnv::set(const QString &name, const QString &value)
{
    save(name);
    qputenv(name.toLocal8Bit().constData(), value.toLocal8Bit());
}

void ScopedEnv::unset(const QString &name)
{
    save(name);
    qunsetenv(name.toLocal8Bit().constData());
}

QString standinEngine() { return QStringLiteral(VELTO_STANDIN_ENGINE); }
QString standinCloud() { return QStringLiteral(VELTO_STANDIN_CLOUD); }

QList<QJsonObject> readLog(const QString &path)
{
    QList<QJsonObject> out;
    QFile f(path);
    // A missing log gives an empty list, so waits keep polling until the file appears.
    if (!f.open(QIODevice::ReadOnly))
        return out;
    // Blank lines are skipped; a line that is not a JSON object still adds an entry, an empty
    // QJsonObject.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    return out;
}

QList<QJsonObject> events(const QString &path, const QString &kind)
{
    QList<QJsonObject> out;
    for (const QJsonObject &e : readLog(path))
        if (e.value(QStringLiteral("event")).toString() == kind)
            out.append(e);
    return out;
}

bool waitForEvents(const QString &path, const QString &kind, int n, int ms)
{
    // The whole log is re-read and reparsed on each poll; n counts all matching events so far, not
    // only new ones.
    return TestKit::waitFor([&] { return events(path, kind).size() >= n; }, ms);
}

QJsonObject signedInCloudReplies()
{
    return QJsonObject{
        {"GET /cli/whoami",
         QJsonObject{{"body", QJsonObject{{"success", true},
                                          {"profile", QJsonObject{{"name", "Test CA"}, {"firm", "Test & Co"}}}}}}},
        {"GET /cli/harness", QJsonObject{{"body", QJsonObject{{"success", true}, {"items", QJsonArray{}}}}}},
        {"GET /cli/routines_due", QJsonObject{{"body", QJsonObject{{"success", true}, {"routines", QJsonArray{}}}}}},
    };
}

QString prepareSignedInHome(const TestKit::TempHome &home)
{
    const QString velto = home.file(".velto");
    // The bin directory must exist first, because link does not create parent folders.
    QDir().mkpath(velto + "/bin");
    // QFile::link does not overwrite an existing entry, so a home that already has the engine path
    // returns the empty string.
    if (!QFile::link(standinEngine(), velto + "/bin/velto-engine"))
        return QString();
    home.write(".velto/hallix/opencode.json", "{}\n");
    home.write(".velto/seat.env", "PAVI_SEAT_TOKEN=seat-token\nPAVI_SEAT_EMAIL=ca@test.example\n");
    const QString clients = home.file("Clients");
    QDir().mkpath(clients);
    home.write(".velto/velto.env", "VELTO_WORK=" + clients.toUtf8() + "\n");
    return clients;
}

std::unique_ptr<Process> launchVelto(const TestKit::TempHome &home, const QString &apiUrl,
                                     const QMap<QString, QString> &env)
{
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert(QStringLiteral("VELTO_DEMO_HOME"), home.path());
    penv.insert(QStringLiteral("VELTO_API"), apiUrl);
    penv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // VELTO_THEME from the runner's environment is dropped; env entries go in last, so they can
    // override VELTO_DEMO_HOME, VELTO_API or the platform.
    penv.remove(QStringLiteral("VELTO_THEME"));
    for (auto it = env.begin(); it != env.end(); ++it)
        penv.insert(it.key(), it.value());
    Process::Spec spec;
    spec.program = QStringLiteral(VELTO_APP);
    spec.env = penv;
    spec.dieWithParent = true;
    return Process::launch(spec);
}

StandinCloud::StandinCloud(const TestKit::TempHome &home, const QJsonObject &replies)
    : replies_(home.file(QStringLiteral("cloud-replies.json"))), log_(home.file(QStringLiteral("cloud.log")))
{
    // The replies file is written before launch, since its path is passed on the command line.
    setReplies(replies);
    const QString portFile = home.file(QStringLiteral("cloud.port"));
    Process::Spec spec;
    spec.program = standinCloud();
    spec.args = {QStringLiteral("--replies"), replies_, QStringLiteral("--port-file"), portFile,
                 QStringLiteral("--log"), log_};
    spec.dieWithParent = true;
    auto proc = Process::launch(spec);
    if (!proc)
        return;
    pid_ = proc->pid();
    // The handle is dropped; the program is ended by pid when the test is done.
    proc.reset();
    // If the port file never appears within 10 s, readAll fails, value_or gives an empty array,
    // toInt gives 0, and running() reports false.
    TestKit::waitFor([&] { return QFile::exists(portFile); }, 10000);
    port_ = QString::fromUtf8(Files::readAll(portFile).value_or(QByteArray())).trimmed().toInt();
}

StandinCloud::~StandinCloud()
{
    // pid_ stays 0 when launch failed, so no SIGTERM goes to pid 0, which would reach the whole
    // process group.
    if (pid_ > 0)
        ::kill(pid_t(pid_), SIGTERM);
}

void StandinCloud::setReplies(const QJsonObject &replies)
{
    // Rewrites the file whose path the program was given with --replies.
    Files::writeAtomic(replies_, QJsonDocument(replies).toJson(), 0644);
}

StandinEngine::StandinEngine(const TestKit::TempHome &home, const QMap<QString, QString> &env)
    : log_(home.file(QStringLiteral("engine.log")))
{
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert(QStringLiteral("VELTO_STANDIN_LOG"), log_);
    // The default password is a fresh 32-hex-digit id. env is applied after it, so an
    // OPENCODE_SERVER_PASSWORD in env wins, and password_ is re-read so it matches what the
    // process really gets, possibly empty.
    password_ = QUuid::createUuid().toString(QUuid::Id128);
    penv.insert(QStringLiteral("OPENCODE_SERVER_PASSWORD"), password_);
    for (auto it = env.begin(); it != env.end(); ++it)
        penv.insert(it.key(), it.value());
    password_ = penv.value(QStringLiteral("OPENCODE_SERVER_PASSWORD"));
    // port_ stays 0 unless launch succeeds and the log shows "listening" within the default 10 s,
    // so running() is false otherwise and no credentials are registered.
    const int port = freePort();
    Process::Spec spec;
    spec.program = standinEngine();
    spec.args = {QStringLiteral("serve"), QStringLiteral("--port"), QString::number(port), QStringLiteral("--hostname"),
                 QStringLiteral("127.0.0.1")};
    spec.workDir = home.path();
    spec.env = penv;
    spec.dieWithParent = true;
    proc_ = Process::launch(spec);
    if (proc_ && waitForEvents(log_, QStringLiteral("listening"))) {
        port_ = port;
        EngineApi::setCredentials(port_, password_);
    }
}

StandinEngine::~StandinEngine()
{
    EngineApi::clearCredentials(port_);
    if (proc_) {
        proc_->signal();
        // Waits at most 5 s for the process to exit after signalling it.
        proc_->waitForExit(5000);
    }
}

// Dispatch::timeScale is a single global, so nested scopes restore the right value only when
// destroyed in reverse order of creation.
ScopedTimeScale::ScopedTimeScale(double scale) : saved_(Dispatch::timeScale)
{
    Dispatch::timeScale = scale;
}

ScopedTimeScale::~ScopedTimeScale()
{
    Dispatch::timeScale = saved_;
}

SentRequests::SentRequests(std::function<bool(const Http::Request &)> hold)
    : saved_(Http::Hooks::send), hold_(std::move(hold))
{
    // The hook captures this, so the object must outlive every send made through it. Every request
    // is recorded; a held one keeps its done callback uncalled until release().
    Http::Hooks::send = [this](const Http::Request &req, Http::Done done) {
        sent_ << QString::fromUtf8(req.method) + QLatin1Char(' ') + req.url.path();
        if (hold_ && hold_(req))
            held_.append({req, std::move(done)});
        else
            saved_(req, std::move(done));
    };
}

SentRequests::~SentRequests()
{
    // The saved hook is reinstalled before releasing, so held requests go straight to the original
    // sender rather than being recorded or held again.
    Http::Hooks::send = saved_;
    release();
}

void SentRequests::release()
{
    // held_ is emptied before sending, so a request held during the loop lands in a fresh list
    // rather than the one being walked.
    const auto held = std::exchange(held_, {});
    for (const auto &[req, done] : held)
        saved_(req, done);
}

} // namespace AppTestKit
