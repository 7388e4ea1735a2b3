// One copy per user: the claim in the runtime folder, a lock a copy that died
// left, a runtime folder that cannot be written, and the way another launch's
// knock and the updater's "Quit Velto" reach the running app.
#include "AppTestKit.h"
#include "app/AppDelegate.h"
#include "app/Entry.h"
#include "app/OneCopy.h"
#include "panels/Updater.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>

using TestKit::HomeTest;
using TestKit::waitFor;

namespace {

class OneCopyTest : public HomeTest {
protected:
    QString runtime;

    void SetUp() override
    {
        HomeTest::SetUp();
        runtime = home->file("runtime");
        QDir().mkpath(runtime);
        OneCopy::runtimeFolder = [this] { return runtime; };
    }
    void TearDown() override
    {
        OneCopy::runtimeFolder = &OneCopy::defaultRuntimeFolder;
        OneCopy::onAnotherLaunch = nullptr;
        HomeTest::TearDown();
    }
};

// The process id of a program that has ended.
qint64 endedPid()
{
    QProcess p;
    p.start(QStringLiteral("/bin/true"), {});
    EXPECT_TRUE(p.waitForStarted(10000));
    const qint64 pid = p.processId();
    EXPECT_TRUE(p.waitForFinished(10000));
    return pid;
}

// A copy that was killed left its lock: the next launch runs. A runtime
// folder where no lock can be made proves no other copy either.
TEST_F(OneCopyTest, AStaleLockOrAnUnwritableRuntimeFolderDoesNotStopTheApp)
{
    // The lock exactly as a copy writes it, but for a process that has ended.
    const QString velto = home->file("Velto home");
    const QString lock = OneCopy::lockFile(velto);
    {
        QLockFile model(home->file("model.lock"));
        ASSERT_TRUE(model.tryLock(0));
        QByteArray text = TestKit::readFile(home->file("model.lock"));
        text = QByteArray::number(endedPid()) + text.mid(text.indexOf('\n'));
        home->write(QDir(home->path()).relativeFilePath(lock), text);
    }
    EXPECT_TRUE(OneCopy::claim(velto)) << "a lock left by a copy that died was taken for a running copy";
    EXPECT_TRUE(TestKit::readFile(lock).startsWith(QByteArray::number(QCoreApplication::applicationPid()) + '\n'));

    home->write("a file", "not a folder");
    for (const QString &folder : {home->file("a file/runtime"), home->file("missing/runtime")}) {
        SCOPED_TRACE(folder.toStdString());
        runtime = folder;
        EXPECT_TRUE(OneCopy::claim(velto));
    }
}

// A second launch for the same home knocks and leaves; the running copy's
// main window comes back from the task bar and the window the CA has to
// answer first (here the folder chooser) comes forward with it. Another home
// is a copy of its own.
TEST_F(OneCopyTest, ASecondLaunchsKnockBringsTheRunningCopysWindowsForward)
{
    AppDelegate::terminate = [] {};
    AppDelegate::chatProfile = [] { return TestKit::webProfile(); };
    auto app = std::make_unique<AppDelegate>();
    app->buildWindow();
    wireDelegate(*app);
    ASSERT_TRUE(OneCopy::claim(home->path()));

    QWidget *window = app->window();
    window->show();
    // Made and owned by the main window, as the folder chooser is.
    auto *chooser = new QDialog(window);
    chooser->setWindowModality(Qt::ApplicationModal);
    chooser->show();
    window->setWindowState(Qt::WindowMinimized);
    chooser->setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(window->isMinimized() && chooser->isMinimized());

    EXPECT_FALSE(OneCopy::claim(home->path())) << "a second copy ran";
    EXPECT_TRUE(waitFor([&] { return !window->isMinimized() && !chooser->isMinimized(); }, 10000));
    EXPECT_TRUE(chooser->isVisible());
    EXPECT_TRUE(OneCopy::claim(home->file("another home")));

    unwireDelegate();
    chooser->close();
    app.reset();
    AppDelegate::terminate = nullptr;
    AppDelegate::chatProfile = nullptr;
}

// "Quit Velto" after an update takes the app's own way out (a recording is
// finished first), not the application's bare quit.
TEST_F(OneCopyTest, TheUpdatersQuitTakesTheAppsWayOut)
{
    int quits = 0;
    AppDelegate::terminate = [&] { ++quits; };
    AppDelegate app;
    wireDelegate(app);
    ASSERT_TRUE(Updater::Hooks::quit);
    Updater::Hooks::quit();
    EXPECT_EQ(quits, 1);
    unwireDelegate();
    EXPECT_FALSE(Updater::Hooks::quit);
    AppDelegate::terminate = nullptr;
}

} // namespace
