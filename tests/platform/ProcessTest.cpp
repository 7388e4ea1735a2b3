/*
 * Runs real system programs through Process to check several behaviours: launching with arguments,
 * working folder and environment; signalling; reporting failures; that dropping a handle leaves
 * the child alive; and the bounded run. The bounded run hands output to a callback, can cap the
 * address space, and ends the child when asked. Children that end on their own are awaited by
 * polling isRunning through waitFor, while runBounded returns only once the child has ended.
 */
#include "platform/Process.h"
#include "support/TestKit.h"

#include <QFile>
#include <csignal>

using TestKit::HomeTest;
using TestKit::waitFor;

namespace {

class ProcessTest : public HomeTest {};

TEST_F(ProcessTest, LaunchesWithArgumentsFolderAndEnvironment)
{
    const QString out = home->file("out.txt");
    Process::Spec spec;
    spec.program = "/bin/sh";
    // With -c, the word after the script becomes $0 and the next becomes $1, so $1 is "arg one"
    // with its space kept. $PWD is set by the shell from the working folder, and ONLY and OUT come
    // from the given environment.
    spec.args = {"-c", "printf '%s|%s|%s' \"$1\" \"$PWD\" \"$ONLY\" > \"$OUT\"", "sh", "arg one"};
    spec.workDir = home->path();
    QProcessEnvironment env;
    env.insert("ONLY", "here");
    env.insert("OUT", out);
    spec.env = env;
    auto p = Process::launch(spec);
    ASSERT_TRUE(p);
    EXPECT_GT(p->pid(), 0);
    ASSERT_TRUE(waitFor([&] { return !p->isRunning(); }));
    EXPECT_EQ(p->exitCode(), 0);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "arg one|" + home->path().toUtf8() + "|here");
}

TEST_F(ProcessTest, SignalEndsItAndFailuresAreReported)
{
    Process::Spec spec;
    spec.program = "/bin/sleep";
    spec.args = {"30"};
    auto p = Process::launch(spec);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->isRunning());
    p->signal(SIGTERM);
    EXPECT_TRUE(waitFor([&] { return !p->isRunning(); }));

    QString error;
    spec.program = home->file("no-such-program");
    // A missing program makes launch return an empty handle and fill the error text. runAndWait
    // reports the same failure as -1, while a started child's own status comes back as is (3
    // below).
    EXPECT_FALSE(Process::launch(spec, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(Process::runAndWait(spec), -1);

    spec.program = "/bin/sh";
    spec.args = {"-c", "exit 3"};
    EXPECT_EQ(Process::runAndWait(spec), 3);
}

TEST_F(ProcessTest, DroppingTheHandleLeavesTheChildRunning)
{
    Process::Spec spec;
    spec.program = "/bin/sleep";
    spec.args = {"30"};
    qint64 pid = 0;
    {
        auto p = Process::launch(spec);
        ASSERT_TRUE(p);
        pid = p->pid();
    }
    TestKit::spin(50);
    // kill with signal 0 only probes: a result of 0 means the pid still exists, so destroying the
    // handle did not end the child. The SIGKILL after it clears the child away.
    EXPECT_EQ(::kill(pid_t(pid), 0), 0) << "still alive";
    ::kill(pid_t(pid), SIGKILL);
}

// A bounded run hands the output over as it comes, caps the address space,
// and ends the child at once when asked to stop or when no more output is
// wanted.
TEST_F(ProcessTest, BoundedRunReadsCapsAndStops)
{
    using Ending = Process::Bounded::Ending;
    Process::Spec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "printf one; printf ' two'; exit 4"};
    QByteArray out;
    const auto collect = [&](const QByteArray &chunk) {
        out += chunk;
        return true;
    };
    const auto never = [] { return false; };
    // A limit of 0 leaves the address space uncapped. The never-true stop check and a collector
    // that always returns true let the child run to its own exit, with its status 4 kept.
    Process::Bounded run = Process::runBounded(spec, 0, collect, never);
    EXPECT_EQ(run.ending, Ending::Exited);
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(out, "one two");

    // A 200 MB buffer: refused under a 100 MB address space, granted without.
    spec.program = "/bin/dd";
    spec.args = {"if=/dev/zero", "of=/dev/null", "bs=200M", "count=1"};
    // dd must allocate its 200 MB block inside the 100 MB cap, so it exits nonzero. The run still
    // ends as Exited because the child ended by itself.
    run = Process::runBounded(spec, 100LL * 1024 * 1024, collect, never);
    EXPECT_EQ(run.ending, Ending::Exited);
    EXPECT_NE(run.exitCode, 0);
    run = Process::runBounded(spec, 0, collect, never);
    EXPECT_EQ(run.exitCode, 0);

    // Stopped on the third question, however long the child would run; the
    // child is gone when the call returns.
    const QString pidFile = home->file("pid");
    spec.program = "/bin/sh";
    // The path after the script becomes $0, and exec keeps the shell's pid, so the number written
    // is the pid of the sleeping child.
    spec.args = {"-c", "echo $$ > \"$0\"; exec sleep 600", pidFile};
    int asked = 0;
    // The stop check is asked repeatedly while the child runs, and it returns true on its third
    // call.
    run = Process::runBounded(spec, 0, collect, [&] { return ++asked == 3; });
    EXPECT_EQ(run.ending, Ending::Stopped);
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(f.readAll().trimmed().toInt());
    ASSERT_GT(pid, 0);
    // A zombie still answers kill(pid, 0), so a nonzero result shows the child was both ended and
    // reaped before runBounded returned.
    EXPECT_NE(::kill(pid, 0), 0) << "the child was ended and reaped";

    // No more output wanted: stopped as well.
    spec.args = {"-c", "echo first; exec sleep 600"};
    out.clear();
    // The collector returns false once a newline has arrived, which ends the run as Stopped with
    // only the first line taken.
    run = Process::runBounded(spec, 0, [&](const QByteArray &chunk) { return !(out += chunk).contains('\n'); }, never);
    EXPECT_EQ(run.ending, Ending::Stopped);
    EXPECT_EQ(out, "first\n");

    spec.program = home->file("no-such-program");
    run = Process::runBounded(spec, 0, collect, never);
    EXPECT_EQ(run.ending, Ending::NotStarted);
    EXPECT_FALSE(run.error.isEmpty());
    asked = 0;
    spec.program = "/bin/true";
    EXPECT_EQ(Process::runBounded(spec, 0, collect, [] { return true; }).ending, Ending::Stopped)
        << "a run stopped before it starts does not start";
}

} // namespace
