/*
 * Starts child programs from a Spec in three ways: launch returns a handle that reports the exit
 * through its finished signal, runAndWait blocks and answers the exit code, and runBounded streams
 * standard output to a callback under a memory cap and a stop check. configure applies the Spec
 * settings shared by all three, and launch and runBounded then adjust them. A child may lead its
 * own process group, which signal and signalGroup try before falling back to the process alone.
 */
#include "platform/Process.h"

#include <QProcess>
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Null output sends stdout and stderr to the null device; otherwise both go to this program's own
// channels. The modifier runs in the child between fork and exec, so the group and parent-death
// settings apply before the program starts.
void configure(QProcess &p, const Process::Spec &spec)
{
    p.setProgram(spec.program);
    p.setArguments(spec.args);
    if (!spec.workDir.isEmpty())
        p.setWorkingDirectory(spec.workDir);
    if (spec.env)
        p.setProcessEnvironment(*spec.env);
    if (spec.output == Process::Stream::Null) {
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
    } else {
        p.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    if (spec.input == Process::Stream::Null)
        p.setStandardInputFile(QProcess::nullDevice());
    else
        p.setInputChannelMode(QProcess::ForwardedInputChannel);
    // Copied into plain bools so the modifier captures values, not the Spec.
    const bool dieWithParent = spec.dieWithParent;
    const bool ownGroup = spec.ownGroup;
    if (dieWithParent || ownGroup)
        p.setChildProcessModifier([dieWithParent, ownGroup] {
            if (ownGroup)
                ::setpgid(0, 0);
            if (dieWithParent)
                ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        });
}

} // namespace

Process::~Process()
{
    // Dropping the handle never signals the child; detach it from QProcess so
    // its destructor does not kill it either.
    if (proc_) {
        proc_->disconnect();
        if (proc_->state() != QProcess::NotRunning) {
            // QProcess kills a running child in its destructor; leak the
            // small object instead so the child lives on as the owner asked.
            proc_->setParent(nullptr);
            proc_ = nullptr;
        }
    }
}

std::unique_ptr<Process> Process::launch(const Spec &spec, QString *error)
{
    std::unique_ptr<Process> handle(new Process);
    auto *p = new QProcess(handle.get());
    configure(*p, spec);
    p->start(QIODevice::ReadOnly);
    // On failure the QProcess, a child of the handle, is deleted with it; proc_ is still null, so
    // the destructor does nothing.
    if (!p->waitForStarted(10000)) {
        if (error)
            *error = p->errorString();
        return nullptr;
    }
    handle->proc_ = p;
    handle->pid_ = p->processId();
    handle->ownGroup_ = spec.ownGroup;
    handle->running_ = true;
    Process *raw = handle.get();
    // running_ is cleared before finished is emitted, so a slot already sees the process as ended;
    // a crash reports -1.
    QObject::connect(p, &QProcess::finished, raw, [raw](int code, QProcess::ExitStatus status) {
        raw->exitCode_ = status == QProcess::NormalExit ? code : -1;
        raw->running_ = false;
        emit raw->finished(raw->exitCode_);
    });
    return handle;
}

int Process::runAndWait(const Spec &spec)
{
    QProcess p;
    configure(p, spec);
    p.start(QIODevice::ReadOnly);
    if (!p.waitForStarted(10000))
        return -1;
    p.waitForFinished(-1);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

Process::Bounded Process::runBounded(const Spec &spec, qint64 memoryBytes,
                                     const std::function<bool(const QByteArray &)> &onOutput,
                                     const std::function<bool()> &stop)
{
    Bounded out;
    QProcess p;
    configure(p, spec);
    // The empty name undoes configure's null-device redirect, so stdout comes through the pipe
    // while stderr stays discarded.
    p.setStandardOutputFile(QString());
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setStandardErrorFile(QProcess::nullDevice());
    // memoryBytes of 0 or less leaves the address space unlimited.
    const rlim_t cap = memoryBytes > 0 ? rlim_t(memoryBytes) : RLIM_INFINITY;
    const bool ownGroup = spec.ownGroup;
    // Between fork and exec only calls that are safe there.
    p.setChildProcessModifier([cap, ownGroup] {
        if (ownGroup)
            ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (cap != RLIM_INFINITY) {
            const rlimit limit{cap, cap};
            ::setrlimit(RLIMIT_AS, &limit);
        }
    });
    // A stop asked before starting launches nothing and leaves error empty.
    if (stop()) {
        out.ending = Bounded::Ending::Stopped;
        return out;
    }
    p.start(QIODevice::ReadOnly);
    if (!p.waitForStarted(10000)) {
        out.error = p.errorString();
        return out;
    }
    // The kill path records the ending but leaves exitCode at its default.
    auto end = [&](Bounded::Ending ending) {
        p.kill();
        p.waitForFinished(10000);
        out.ending = ending;
        return out;
    };
    for (;;) {
        if (stop())
            return end(Bounded::Ending::Stopped);
        // Waiting at most 50 ms each turn checks stop at that interval even when the child prints
        // nothing. running is read before readAll, so the loop ends only after output that arrived
        // before the exit has been delivered.
        p.waitForReadyRead(50);
        const bool running = p.state() != QProcess::NotRunning;
        if (p.bytesAvailable() > 0 && !onOutput(p.readAll()))
            return end(Bounded::Ending::Stopped);
        if (!running && p.bytesAvailable() == 0)
            break;
    }
    p.waitForFinished(10000);
    out.ending = p.exitStatus() == QProcess::NormalExit ? Bounded::Ending::Exited : Bounded::Ending::Crashed;
    out.exitCode = out.ending == Bounded::Ending::Exited ? p.exitCode() : -1;
    return out;
}

void Process::signal(int sig)
{
    if (!running_ || pid_ <= 0)
        return;
    // A group whose leader has not yet made it falls back to the process alone.
    if (!ownGroup_ || ::kill(-pid_t(pid_), sig) != 0)
        ::kill(pid_t(pid_), sig);
}

void Process::signalGroup(int sig)
{
    if (pid_ <= 0)
        return;
    // Unlike signal, the group is tried without checking running_.
    if (ownGroup_ && ::kill(-pid_t(pid_), sig) == 0)
        return;
    signal(sig);
}

bool Process::waitForExit(int ms)
{
    if (!proc_ || !running_)
        return true;
    // running_ can be cleared by the finished slot during the wait, which also counts as an exit.
    return proc_->waitForFinished(ms) || !running_;
}
