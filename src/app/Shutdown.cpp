#include "app/Shutdown.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace Shutdown {

namespace {

int wakePipe[2] = {-1, -1};
std::atomic<long long> deadlineMs{0}; // monotonic milliseconds; 0: no quit yet
std::atomic<long long> groupId{0};
std::atomic<bool> ready{false};
// The recording being finished on the way out, as a path the guard can use
// without allocating.
char heldFolder[4096] = {};
std::atomic<bool> held{false};
std::atomic<long long> heldUntilMs{0};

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
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

[[noreturn]] void guard()
{
    for (;;) {
        const bool holding = held.load(std::memory_order_acquire);
        long long deadline = deadlineMs.load();
        if (deadline != 0 && holding)
            deadline = std::max(deadline, heldUntilMs.load());
        const long long now = nowMs();
        if (deadline != 0 && now >= deadline) {
            if (const long long group = groupId.load(); group > 0) {
                ::kill(-pid_t(group), SIGKILL);
                ::kill(pid_t(group), SIGKILL);
            }
            if (holding) {
                markIncomplete(heldFolder);
                say("Velto: quitting before the recording in ");
                say(heldFolder);
                say(" was finished; its video is incomplete.\n");
                ::_exit(1);
            }
            ::_exit(0);
        }
        pollfd p{wakePipe[0], POLLIN, 0};
        const int wait = deadline == 0 ? -1 : int(deadline - now);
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
    const long long wanted = nowMs() + static_cast<long long>(seconds * 1000);
    long long current = deadlineMs.load();
    while ((current == 0 || wanted < current) && !deadlineMs.compare_exchange_weak(current, wanted)) {
    }
    const char byte = 1;
    const int saved = errno;
    if (::write(wakePipe[1], &byte, 1) < 0) {
        // A full pipe already holds a wake-up.
    }
    errno = saved;
}

void setEngineGroup(qint64 pid)
{
    groupId = pid;
}

void forgetEngineGroup(qint64 pid)
{
    long long expected = pid;
    groupId.compare_exchange_strong(expected, 0);
}

qint64 engineGroup()
{
    return groupId.load();
}

void holdForRecording(const QString &folder, double seconds)
{
    const QByteArray path = QFile::encodeName(folder);
    const size_t n = std::min(sizeof heldFolder - 1, size_t(path.size()));
    held.store(false);
    std::memcpy(heldFolder, path.constData(), n);
    heldFolder[n] = '\0';
    heldUntilMs = nowMs() + static_cast<long long>(seconds * 1000);
    held.store(true, std::memory_order_release);
    if (ready.load()) {
        const char byte = 1;
        if (::write(wakePipe[1], &byte, 1) < 0) {
            // A full pipe already holds a wake-up.
        }
    }
}

void releaseRecording()
{
    held.store(false);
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

} // namespace Shutdown
