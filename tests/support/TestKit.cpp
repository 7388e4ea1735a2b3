/*
 * Shared test support: dialog hooks that either fail on any dialog or answer from scripted queues,
 * a wait loop that keeps the Qt event loop running, a temporary home folder that saves and
 * restores the environment variables it changes, and small file helpers. TempHome, DialogAnswers
 * and QuestionsLeftOpen each replace process-wide state in their constructor and put state back in
 * their destructor. Nesting them works when each is destroyed before the one created ahead of it.
 */
#include "support/TestKit.h"

// g++ 12 misreads moves out of std::optional<QString> in the answer queues.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "core/Globals.h"
#include "platform/Dispatch.h"
#include "platform/SecretStore.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QWebEngineProfile>

namespace TestKit {

// Polls every 10 ms for an active modal QMessageBox. The timer is stopped before look runs, so
// look is called once even if it spins events itself. The caller owns the returned timer, and
// destroying it ends the polling.
std::unique_ptr<QTimer> whenMessageBoxShows(std::function<void(QMessageBox *)> look)
{
    auto poll = std::make_unique<QTimer>();
    poll->setInterval(10);
    QTimer *timer = poll.get();
    QObject::connect(timer, &QTimer::timeout, [timer, look = std::move(look)] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        timer->stop();
        look(box);
    });
    poll->start();
    return poll;
}

// Each hook reports a failure and returns a refusing answer (-1, false, nullopt or an empty list),
// so an unscripted dialog fails the test instead of blocking it.
void installFailingDialogs()
{
    using namespace Dialogs;
    Hooks::alert = [](const Alert &a) {
        ADD_FAILURE() << "unexpected alert: " << a.title.toStdString() << " / " << a.text.toStdString();
        return -1;
    };
    Hooks::confirm = [](const Confirm &c) {
        ADD_FAILURE() << "unexpected confirm: " << c.title.toStdString();
        return false;
    };
    Hooks::openFolder = [](const FolderPanel &p) -> std::optional<QString> {
        ADD_FAILURE() << "unexpected folder panel: " << p.message.toStdString();
        return std::nullopt;
    };
    Hooks::textPrompt = [](const TextPrompt &p) -> std::optional<QString> {
        ADD_FAILURE() << "unexpected text prompt: " << p.title.toStdString();
        return std::nullopt;
    };
    Hooks::openFiles = [](const FilePanel &) {
        ADD_FAILURE() << "unexpected file panel";
        return QStringList();
    };
}

void Environment::SetUp()
{
    installFailingDialogs();
    SecretStore::useMemory();
    Dispatch::timeScale = 0.01;
}

// The predicate is checked before each round of events and once more after the deadline, so even
// ms = 0 processes events once. DeferredDelete is sent by hand so objects released with
// deleteLater are destroyed while waiting. The 1 ms sleep keeps the loop from spinning hot.
bool waitFor(const std::function<bool()> &pred, int ms)
{
    QDeadlineTimer deadline(ms);
    // Events are handled at least once, however late this thread got to run:
    // on a loaded machine the deadline may have passed before the first look.
    for (;;) {
        if (pred())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (deadline.hasExpired())
            return pred();
        QThread::msleep(1);
    }
}

void spin(int ms)
{
    // The predicate is always false, so this runs events for the full ms.
    waitFor([] { return false; }, ms);
}

// Drops mnemonic ampersands and turns "&&" into one "&": "Save &As" gives "Save As" and "A && B"
// gives "A & B". A trailing lone "&" is dropped.
QString shown(const QString &title)
{
    QString out;
    for (qsizetype i = 0; i < title.size(); ++i) {
        if (title.at(i) == QLatin1Char('&')) {
            if (i + 1 < title.size() && title.at(i + 1) == QLatin1Char('&'))
                out += title.at(++i);
            continue;
        }
        out += title.at(i);
    }
    return out;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, the same as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QStringList entriesUnder(const QString &dir)
{
    QStringList out;
    // Recurses into subfolders and includes hidden entries; paths are relative to dir and sorted,
    // so comparisons don't depend on iteration order.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

QWebEngineProfile *webProfile()
{
    // Created on first call and parented to the application, so one profile serves the whole
    // process and goes away with it.
    static auto *profile = new QWebEngineProfile(QCoreApplication::instance());
    return profile;
}

namespace {
// The variables TempHome saves on entry and puts back on exit.
const char *const kVars[] = {"VELTO_DEMO_HOME", "VELTO_API", "VELTO_RECORD_SCALE", "VELTO_THEME"};
}

TempHome::TempHome(const QMap<QString, QString> &extraEnv)
{
    // Each value is stored as nullopt when unset, so the destructor can unset it again rather than
    // set it to empty.
    for (const char *v : kVars)
        saved_.insert(QString::fromLatin1(v),
                      qEnvironmentVariableIsSet(v) ? std::optional<QByteArray>(qgetenv(v)) : std::nullopt);
    qunsetenv("VELTO_API");
    qunsetenv("VELTO_RECORD_SCALE");
    qunsetenv("VELTO_THEME");
    qputenv("VELTO_DEMO_HOME", dir_.path().toLocal8Bit());
    // Extra variables go through refill, which also records their earlier values and reinitialises
    // the globals.
    refill(extraEnv);
}

TempHome::~TempHome()
{
    for (auto it = saved_.begin(); it != saved_.end(); ++it) {
        if (it.value())
            qputenv(it.key().toLocal8Bit(), *it.value());
        else
            qunsetenv(it.key().toLocal8Bit());
    }
    // Called without an environment after the variables are restored.
    initGlobals();
}

void TempHome::refill(const QMap<QString, QString> &env)
{
    for (auto it = env.begin(); it != env.end(); ++it) {
        // Only the first value seen for a key is saved, so after several refills the destructor
        // still restores the value from before the test.
        if (!saved_.contains(it.key()))
            saved_.insert(it.key(), qEnvironmentVariableIsSet(it.key().toLocal8Bit())
                                        ? std::optional<QByteArray>(qgetenv(it.key().toLocal8Bit()))
                                        : std::nullopt);
        qputenv(it.key().toLocal8Bit(), it.value().toLocal8Bit());
    }
    initGlobals(QProcessEnvironment::systemEnvironment());
}

namespace {
constexpr const char *kChildFolder = "VELTO_TEST_CHILD_FOLDER";
}

ChildFolder::ChildFolder()
{
    // Only the first instance creates the folder and publishes it through the variable; a later
    // instance, or a process that inherits the variable, reuses the same path.
    if (!qEnvironmentVariableIsSet(kChildFolder)) {
        dir_.emplace();
        qputenv(kChildFolder, QFile::encodeName(dir_->path()));
    }
    path_ = qEnvironmentVariable(kChildFolder);
}

ChildFolder::~ChildFolder()
{
    // Only the instance that created the folder clears the variable.
    if (dir_)
        qunsetenv(kChildFolder);
}

QString TempHome::file(const QString &rel) const
{
    return dir_.path() + QLatin1Char('/') + rel;
}

QString TempHome::write(const QString &rel, const QByteArray &data) const
{
    const QString p = file(rel);
    // Creates any missing parent folders before writing.
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        ADD_FAILURE() << "cannot write fixture " << p.toStdString();
    f.write(data);
    return p;
}

DialogAnswers::DialogAnswers()
{
    using namespace Dialogs;
    // Each hook records what was shown, then pops the next queued answer in first-in first-out
    // order; an empty queue reports a failure and returns a refusing answer.
    Hooks::alert = [this](const Alert &a) {
        shownAlerts.push_back(a);
        if (alerts_.empty()) {
            ADD_FAILURE() << "unanswered alert: " << a.title.toStdString();
            return -1;
        }
        int b = alerts_.front();
        alerts_.pop_front();
        return b;
    };
    Hooks::confirm = [this](const Confirm &c) {
        shownConfirms.push_back(c);
        if (confirms_.empty()) {
            ADD_FAILURE() << "unanswered confirm: " << c.title.toStdString();
            return false;
        }
        bool b = confirms_.front();
        confirms_.pop_front();
        return b;
    };
    Hooks::openFolder = [this](const FolderPanel &p) -> std::optional<QString> {
        shownFolderPanels.push_back(p);
        if (folders_.empty()) {
            ADD_FAILURE() << "unanswered folder panel: " << p.message.toStdString();
            return std::nullopt;
        }
        auto f = folders_.front();
        folders_.pop_front();
        return f;
    };
    Hooks::openFiles = [this](const FilePanel &p) {
        shownFilePanels.push_back(p);
        if (files_.empty()) {
            ADD_FAILURE() << "unanswered file panel";
            return QStringList();
        }
        auto f = files_.front();
        files_.pop_front();
        return f;
    };
    Hooks::textPrompt = [this](const TextPrompt &p) -> std::optional<QString> {
        shownPrompts.push_back(p);
        if (prompts_.empty()) {
            ADD_FAILURE() << "unanswered text prompt: " << p.title.toStdString();
            return std::nullopt;
        }
        auto t = prompts_.front();
        prompts_.pop_front();
        return t;
    };
}

DialogAnswers::~DialogAnswers()
{
    EXPECT_TRUE(alerts_.empty()) << "scripted alert answers left unused";
    EXPECT_TRUE(confirms_.empty()) << "scripted confirm answers left unused";
    EXPECT_TRUE(folders_.empty()) << "scripted folder answers left unused";
    EXPECT_TRUE(prompts_.empty()) << "scripted prompt answers left unused";
    EXPECT_TRUE(files_.empty()) << "scripted file answers left unused";
    // Installs the failing hooks rather than whatever was installed before.
    installFailingDialogs();
}

QuestionsLeftOpen::QuestionsLeftOpen(std::function<void()> whileOpen)
    : alert_(Dialogs::Hooks::alert), confirm_(Dialogs::Hooks::confirm)
{
    // Each question stays open through a Dialogs::Asking::Open whose callback sets the shared
    // flag; whileOpen runs meanwhile. The flag is held by shared_ptr, so the callback stays valid
    // even if it fires after this call returns. closed counts the questions something closed.
    auto leftOpen = [this, whileOpen](const QString &title) {
        shown << title;
        auto over = std::make_shared<bool>(false);
        Dialogs::Asking::Open open([over] { *over = true; });
        if (whileOpen)
            whileOpen();
        if (waitFor([over] { return *over; }))
            ++closed;
        else
            ADD_FAILURE() << "nothing closed the question: " << title.toStdString();
    };
    // Once closed, an alert answers 0 and a confirm answers true.
    Dialogs::Hooks::alert = [leftOpen](const Dialogs::Alert &a) {
        leftOpen(a.title);
        return 0;
    };
    Dialogs::Hooks::confirm = [leftOpen](const Dialogs::Confirm &c) {
        leftOpen(c.title);
        return true;
    };
}

QuestionsLeftOpen::~QuestionsLeftOpen()
{
    // Puts back the hooks saved when this object was constructed.
    Dialogs::Hooks::alert = alert_;
    Dialogs::Hooks::confirm = confirm_;
}

} // namespace TestKit
