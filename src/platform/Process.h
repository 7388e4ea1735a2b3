#pragma once
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QProcess;

// Child processes: the engine, the launcher, short shell commands.
class Process : public QObject {
    Q_OBJECT
public:
    enum class Stream { Null, Inherit };

    struct Spec {
        QString program;
        QStringList args;
        QString workDir;                          // empty: the app's own
        std::optional<QProcessEnvironment> env;   // absent: the app's own
        Stream input = Stream::Inherit;
        Stream output = Stream::Null;             // stdout and stderr
        bool dieWithParent = false;               // the child gets SIGTERM when the app dies
        bool ownGroup = false;                    // the child leads a process group of its own
    };

    ~Process() override;

    // Starts the program; absent (with a reason in *error) when it cannot run.
    // Must be called on the main thread.
    static std::unique_ptr<Process> launch(const Spec &spec, QString *error = nullptr);

    // Runs the program to its end, blocking the calling thread; answers its
    // exit code, or -1 when it could not start or crashed.
    static int runAndWait(const Spec &spec);

    // A helper program run on the calling thread (any thread) under bounds:
    // its address space is capped at memoryBytes (0: no cap), it gets
    // SIGKILL if the calling thread or the app ends first, and its standard
    // output goes to onOutput as it arrives (its error output is dropped).
    // The child is killed, and the call returns, as soon as onOutput answers
    // false or stop() answers true; stop() is asked at least every 50 ms.
    struct Bounded {
        enum class Ending { Exited, Crashed, Stopped, NotStarted };
        Ending ending = Ending::NotStarted;
        int exitCode = -1;
        QString error; // why it did not start
    };
    static Bounded runBounded(const Spec &spec, qint64 memoryBytes,
                              const std::function<bool(const QByteArray &)> &onOutput,
                              const std::function<bool()> &stop);

    qint64 pid() const { return pid_; }
    // Safe from any thread.
    bool isRunning() const { return running_.load(); }
    // Sends a POSIX signal (SIGTERM by default) if the process still runs;
    // to its whole group when it was launched with a group of its own.
    void signal(int sig = 15);
    // Sends a signal to the process's own group even after the process itself
    // has ended (its helpers may live on); the process alone otherwise.
    void signalGroup(int sig);
    // Waits (processing nothing) up to ms for the exit; true when it ended.
    bool waitForExit(int ms);
    int exitCode() const { return exitCode_; }

signals:
    void finished(int exitCode);

private:
    Process() = default;
    QProcess *proc_ = nullptr;
    qint64 pid_ = 0;
    bool ownGroup_ = false;
    std::atomic<bool> running_{false};
    int exitCode_ = -1;
};
