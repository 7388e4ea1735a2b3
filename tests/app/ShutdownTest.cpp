// The guard on the way out and a recording: it knows of a recording from the
// recording's start, waits for it past its usual bound, marks a video it must
// cut short, and once the video is written gives the rest of the way out its
// usual bound again. Each case runs in a child process the guard may end; the
// test moves the guard's clock on itself, so no case waits on the machine's
// speed.
#include "AppTestKit.h"
#include "app/Engine.h"
#include "app/Shutdown.h"
#include "recorder/PaneRecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

QString marker(const TestKit::ChildFolder &folder)
{
    return folder.file(Shutdown::kIncompleteName);
}

// A window recording into folder, its frames written.
void startRecording(const QString &folder)
{
    PaneRecorder &recorder = PaneRecorder::shared();
    QImage frame(320, 200, QImage::Format_RGB32);
    frame.fill(Qt::darkCyan);
    if (recorder.startWindow(QSizeF(320, 200), 1, folder, QStringLiteral("Guard"),
                             [frame](std::function<void(const QImage &)> done) { done(frame); }))
        std::_Exit(3);
    if (!TestKit::waitFor([&] { return recorder.written() >= 2; }, 30000))
        std::_Exit(4);
}

void say(const char *text)
{
    std::fputs(text, stderr);
    std::fflush(stderr);
}

// SIGTERM meets a main thread that never comes back to the quit path: the
// recording the guard has known of since it started is waited for past the
// usual bound, then marked, said and the exit status is 1.
TEST(ShutdownGuard, ARecordingCutShortBySigtermIsMarkedEvenWithTheMainThreadStuck)
{
    const TestKit::ChildFolder folder;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Shutdown::install();
            Engine::installTermHandler();
            startRecording(folder.path());
            ::raise(SIGTERM);
            if (Shutdown::moveClockOn(Shutdown::kBoundSeconds + 1))
                say("waited past the usual bound\n");
            Shutdown::moveClockOn(Shutdown::kRecordingBoundSeconds);
            for (;;)
                ::pause();
        },
        ::testing::ExitedWithCode(1), "waited past the usual bound.*video is incomplete");
    EXPECT_TRUE(QFileInfo::exists(marker(folder)));
}

// The video is written after the usual bound has passed: the rest of the way
// out has its own bound from then on, which a later quit request (a second
// SIGTERM, the menu) does not cut short, and the exit is a clean one.
TEST(ShutdownGuard, AVideoWrittenMidQuitLeavesTheRestOfTheWayOutItsBound)
{
    const TestKit::ChildFolder folder;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Shutdown::install();
            startRecording(folder.path());
            Shutdown::begin();
            Shutdown::moveClockOn(Shutdown::kBoundSeconds + 1);
            bool written = false;
            PaneRecorder::shared().stop([&](const PaneRecorder::Outcome &) { written = true; });
            if (!TestKit::waitFor([&] { return written; }, 60000))
                std::_Exit(5);
            Shutdown::begin();
            if (Shutdown::moveClockOn(Shutdown::kBoundSeconds / 2))
                say("still on its way out\n");
            Shutdown::moveClockOn(Shutdown::kBoundSeconds);
            for (;;)
                ::pause();
        },
        ::testing::ExitedWithCode(0), "still on its way out");
    EXPECT_FALSE(QFileInfo::exists(marker(folder)));
    EXPECT_TRUE(QFileInfo::exists(folder.file("steps.json")));
}

} // namespace
