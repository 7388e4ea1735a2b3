// Velto's own dialogs over the main window, as the CA meets them: the skill
// install's confirm, asked by the tool from its own thread while the window
// shows its web views and its marks' surfaces, in the app's dress.
#include "AppTestKit.h"
#include "app/AppDelegate.h"
#include "platform/Dialogs.h"
#include "skills/SkillInstall.h"
#include "support/FakeHttpServer.h"
#include "support/TestKit.h"
#include "ui/PanelKit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>

using TestKit::FakeReply;

namespace {

// Counts the native windows message boxes make and unmake.
class SurfaceCount : public QObject {
public:
    int made = 0, unmade = 0;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::PlatformSurface && qobject_cast<QMessageBox *>(o))
            ++(static_cast<QPlatformSurfaceEvent *>(e)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated
                   ? made
                   : unmade);
        return false;
    }
};

TEST(OwnDialogs, TheSkillInstallConfirmOverTheMainWindowIsOneWholeWindowUntilAnswered)
{
    AppTestKit::ScopedTimeScale scale(1); // the fetches go over TLS on a loaded machine
    TestKit::FakeHttpServer::trustTestCa();
    TestKit::FakeHttpServer github(TestKit::FakeHttpServer::Mode::Https);
    const QString host = QStringLiteral("127.0.0.1:%1").arg(github.port());
    TestKit::TempHome home({{QStringLiteral("VELTO_GITHUB_API_HOST"), host},
                            {QStringLiteral("VELTO_GITHUB_RAW_HOST"), host}});
    const QByteArray skill = "---\nname: gst-notice-reply\ndescription: Draft a reply to a GST notice & list what it "
                             "needs.\n---\n\n1. Read the notice.\n2. Draft the reply; the CA signs & files it.\n";
    github.on("GET", QStringLiteral("/repos/acme/skills"), FakeReply::json(QJsonObject{{"default_branch", "main"}}));
    github.on("GET", QStringLiteral("/repos/acme/skills/git/trees/main"),
              FakeReply::json(QJsonObject{
                  {"tree", QJsonArray{QJsonObject{{"type", "blob"}, {"path", "SKILL.md"}, {"size", skill.size()}}}}}));
    github.on("GET", QStringLiteral("/acme/skills/main/SKILL.md"), FakeReply::text(skill));

    // The app's window as the CA has it, and its dialogs as the app sets them.
    AppDelegate::chatProfile = [] { return TestKit::webProfile(); };
    auto app = std::make_unique<AppDelegate>();
    app->buildWindow();
    app->window()->show();
    QApplication::setActiveWindow(app->window());
    ASSERT_TRUE(TestKit::waitFor([&] { return app->window()->windowHandle()->isExposed(); }, 20000));
    const auto savedConfirm = SkillInstall::confirm;
    SkillInstall::confirm = &SkillInstall::defaultConfirm;
    Dialogs::Hooks::confirm = &Dialogs::Hooks::defaultConfirm;
    Dialogs::Hooks::alert = &Dialogs::Hooks::defaultAlert;
    Dialogs::Hooks::dress = &PanelKit::dressDialog;

    SurfaceCount count;
    qApp->installEventFilter(&count);
    bool looked = false;
    const auto poll = TestKit::whenMessageBoxShows([&](QMessageBox *box) {
        looked = true;
        QPointer<QMessageBox> guard(box);
        QWindow *first = box->windowHandle();
        // Up for two seconds, longer than the window took to be made again
        // when it was: the same native window all along, never remade.
        QElapsedTimer up;
        up.start();
        while (up.elapsed() < 2000 && guard && guard->windowHandle() == first && count.unmade == 0)
            TestKit::spin(20);
        ASSERT_TRUE(guard);
        EXPECT_EQ(box->windowHandle(), first);
        EXPECT_EQ(count.made, 1);
        EXPECT_EQ(count.unmade, 0);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->parentWidget(), app->window()) << "over the main window";
        // Whole: the skill's text in its box under the question, the buttons under it.
        auto *view = box->findChild<QPlainTextEdit *>(QStringLiteral("detail"));
        auto *buttons = box->findChild<QDialogButtonBox *>();
        auto *info = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_TRUE(view && buttons && info);
        EXPECT_TRUE(view->toPlainText().contains(QString::fromUtf8(skill)));
        EXPECT_GE(box->layout()->indexOf(view), 0);
        EXPECT_TRUE(box->rect().contains(view->geometry()));
        EXPECT_TRUE(box->rect().contains(buttons->geometry()));
        EXPECT_GE(view->y(), info->geometry().bottom());
        EXPECT_LE(view->geometry().bottom(), buttons->y());
        for (QAbstractButton *b : box->buttons())
            if (TestKit::shown(b->text()) == QLatin1String("Cancel"))
                b->click();
    });
    std::optional<std::pair<QString, bool>> answer;
    SkillInstall::call(QStringLiteral("skill_install"), QJsonObject{{"source", "acme/skills"}},
                       [&](const QString &text, bool isError) { answer = {text, isError}; });
    const bool answered = TestKit::waitFor([&] { return answer.has_value(); }, 60000);
    qApp->removeEventFilter(&count);
    SkillInstall::confirm = savedConfirm;
    Dialogs::Hooks::dress = nullptr;
    TestKit::installFailingDialogs();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(looked);
    EXPECT_EQ(answer->first, QStringLiteral("The CA did not approve it. Nothing was installed."));
    app.reset();
}

} // namespace
