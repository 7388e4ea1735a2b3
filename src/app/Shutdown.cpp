#include "app/Shutdown.h"
#include "recorder/PaneRecorder.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace Shutdown {

namespace {

int wakePipe[2] = {-1, -1};
std::atomic<bool> ready{false};
// Monotonic milliseconds (plus the tests' shift); 0: no quit yet.
std::atomic<long long> deadlineMs{0};
std::atomic<long long> quitStartMs{0};
std::atomic<long long> clockShiftMs{0};
// The engines' process groups: the running one's and those still in their
// grace after a stop.
constexpr int kGroups = 8;
std::atomic<long long> groups[kGroups] = {};
// The recording under way, as a path the guard can use without allocating:
// two buffers, so that a new recording never writes the one the guard may be
// reading. -1: none held.
char folders[2][4096] = {};
std::atomic<int> heldSlot{-1};
// moveClockOn() asks, the guard answers once it has looked at the time.
std::atomic<unsigned long> asked{0};
std::atomic<unsigned long> looked{0};

void say(const char *text)
{
    if (::write(STDERR_FILENO, text, std::strlen(text)) < 0) {
        // Nothing more can be done on the way out.
    }
}

long long nowMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000 + clockShiftMs.load();
}

long long ms(double seconds)
{
    return static_cast<long long>(seconds * 1000);
}

void wake()
{
    if (!ready.load())
        return;
    const char byte = 1;
    const int saved = errno;
    if (::write(wakePipe[1], &byte, 1) < 0) {
        // A full pipe already holds a wake-up.
    }
    errno = saved;
}

[[noreturn]] void guard()
{
    for (;;) {
        const unsigned long seen = asked.load();
        const int slot = heldSlot.load(std::memory_order_acquire);
        long long deadline = deadlineMs.load();
        // A recording under way is waited for, counted from the first quit.
        if (deadline != 0 && slot >= 0)
            deadline = std::max(deadline, quitStartMs.load() + ms(kRecordingBoundSeconds + kBoundSeconds));
        const long long now = nowMs();
        if (deadline != 0 && now >= deadline) {
            for (auto &g : groups) {
                if (const long long group = g.load(); group > 0) {
                    ::kill(-pid_t(group), SIGKILL);
                    ::kill(pid_t(group), SIGKILL);
                }
            }
            if (slot >= 0) {
                markIncomplete(folders[slot]);
                say("Velto: quitting before the recording in ");
                say(folders[slot]);
                say(" was finished; its video is incomplete.\n");
                ::_exit(1);
            }
            ::_exit(0);
        }
        looked.store(seen);
        pollfd p{wakePipe[0], POLLIN, 0};
        const int wait = deadline == 0 ? -1 : int(std::min<long long>(deadline - now, 60 * 60 * 1000));
        if (::poll(&p, 1, wait) > 0) {
            char buf[16];
            while (::read(wakePipe[0], buf, sizeof buf) > 0) {
            }
        }
    }
}

} // namespace

void install()
{
    if (ready.exchange(true))
        return;
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        ready = false;
        return;
    }
    PaneRecorder::underWay = &holdForRecording;
    PaneRecorder::filesWritten = &releaseRecording;
    std::thread(guard).detach();
}

bool installed()
{
    return ready.load();
}

void begin(double seconds)
{
    if (!ready.load())
        return;
    const long long now = nowMs();
    long long none = 0;
    quitStartMs.compare_exchange_strong(none, now);
    const long long wanted = now + ms(seconds);
    long long current = deadlineMs.load();
    while ((current == 0 || wanted < current) && !deadlineMs.compare_exchange_weak(current, wanted)) {
    }
    wake();
}

void addEngineGroup(qint64 pid)
{
    if (pid <= 0)
        return;
    for (auto &g : groups)
        if (g.load() == pid)
            return;
    for (auto &g : groups) {
        long long free = 0;
        if (g.compare_exchange_strong(free, pid))
            return;
    }
    // Eight engines in their grace at once: the oldest entry gives way.
    groups[0] = pid;
}

void forgetEngineGroup(qint64 pid)
{
    for (auto &g : groups) {
        long long expected = pid;
        g.compare_exchange_strong(expected, 0);
    }
}

QList<qint64> engineGroups()
{
    QList<qint64> out;
    for (const auto &g : groups)
        if (const long long group = g.load(); group > 0)
            out << group;
    return out;
}

void holdForRecording(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    const int slot = heldSlot.load() == 0 ? 1 : 0;
    const size_t n = std::min(sizeof folders[slot] - 1, size_t(path.size()));
    std::memcpy(folders[slot], path.constData(), n);
    folders[slot][n] = '\0';
    heldSlot.store(slot, std::memory_order_release);
    wake();
}

void releaseRecording()
{
    heldSlot.store(-1);
    // Mid-quit the bound it had may have passed already: what is left of the
    // way out gets the usual bound from now.
    if (deadlineMs.load() != 0) {
        const long long wanted = nowMs() + ms(kBoundSeconds);
        long long current = deadlineMs.load();
        while (current < wanted && !deadlineMs.compare_exchange_weak(current, wanted)) {
        }
    }
    wake();
}

void markIncomplete(const char *folder)
{
    char path[4096 + 32];
    const size_t n = std::strlen(folder);
    if (n == 0 || n + 1 + std::strlen(kIncompleteName) + 1 > sizeof path)
        return;
    std::memcpy(path, folder, n);
    path[n] = '/';
    std::strcpy(path + n + 1, kIncompleteName);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const char *text = "Velto quit before this recording was finished: raw.mp4 is incomplete and may not play.\n";
    if (::write(fd, text, std::strlen(text)) < 0) {
        // The marker is best effort; the log line says the same.
    }
    ::close(fd);
}

bool moveClockOn(double seconds, int waitMs)
{
    clockShiftMs += ms(seconds);
    const unsigned long want = ++asked;
    wake();
    for (int waited = 0; looked.load() < want; ++waited) {
        if (waited >= waitMs)
            return false;
        ::usleep(1000);
    }
    return true;
}

} // namespace Shutdown
