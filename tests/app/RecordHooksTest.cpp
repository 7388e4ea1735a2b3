// Recording from the app: the REC button, the window capture of window
// recordings, and the unattended hooks (VELTO_RECORD_TEST and
// VELTO_RECORD_SCRIPT) run end to end in the built program, offscreen.
#include "AppTestKit.h"
#include "app/AppDelegate.h"
#include "platform/Dialogs.h"
#include "platform/Media.h"
#include "recorder/PaneRecorder.h"
#include "support/FakeHttpServer.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QPushButton>

using TestKit::HomeTest;
using TestKit::waitFor;

namespace {

// Each test gets a delegate with its main window built; terminate is a no-op here so that quitting
// never ends the test process.
class RecordHooksTest : public HomeTest {
protected:
    std::unique_ptr<AppDelegate> app;

    void SetUp() override
    {
        HomeTest::SetUp();
        AppDelegate::terminate = [] {};
        AppDelegate::chatProfile = [] { return TestKit::webProfile(); };
        app = std::make_unique<AppDelegate>();
        app->buildWindow();
    }
    void TearDown() override
    {
        app.reset();
        // Hooks go back to nullptr only after the delegate is gone, so it cannot call them while
        // being destroyed.
        AppDelegate::terminate = nullptr;
        AppDelegate::chatProfile = nullptr;
        HomeTest::TearDown();
    }

    // captureWindow answers through a callback. The result lives in a shared pointer the callback
    // holds, so a callback that fires after the 10 s wait still writes into live storage. A
    // timeout returns a null image.
    QImage capture()
    {
        auto got = std::make_shared<std::optional<QImage>>();
        app->captureWindow([got](const QImage &image) { *got = image; });
        EXPECT_TRUE(waitFor([got] { return got->has_value(); }, 10000));
        return got->value_or(QImage());
    }
};

// A pixel of a frame at a point given in points.
QColor at(const QImage &frame, QPointF points)
{
    // Points become pixels by multiplying by the frame's device pixel ratio and truncating: at
    // ratio 2 the point (614, 400) reads pixel (1228, 800).
    const qreal s = frame.devicePixelRatio();
    return frame.pixelColor(int(points.x() * s), int(points.y() * s));
}

bool near(const QColor &a, const QColor &b, int tolerance = 40)
{
    // Alpha is ignored; each of red, green and blue must lie within the tolerance, 40 by default.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST(RecordHooks, RecButtonTitle)
{
    // Seconds are truncated, not rounded (9.99 gives 00:09, 65.9 gives 01:05). Minutes do not roll
    // over into hours (3600 gives 60:00), and a negative time shows 00:00.
    const struct {
        double seconds;
        const char *title;
    } cases[] = {{0, "●  REC 00:00   Stop"},   {9.99, "●  REC 00:09   Stop"}, {65.9, "●  REC 01:05   Stop"},
                 {3600, "●  REC 60:00   Stop"}, {-1, "●  REC 00:00   Stop"}};
    for (const auto &c : cases)
        EXPECT_EQ(AppDelegate::recTitle(c.seconds), QString::fromUtf8(c.title)) << c.seconds;
}

TEST_F(RecordHooksTest, RecButtonFollowsTheRecorderAndStopsIt)
{
    // With nothing recording the button is hidden; it sits 262 from the window's right edge and 13
    // from the top, 140 by 26.
    QPushButton *button = app->recButton();
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isHidden());
    EXPECT_EQ(button->geometry(), QRect(app->window()->width() - 262, 13, 140, 26));
    EXPECT_EQ(button->toolTip(), "Velto is recording the Browser pane. Click to stop.");

    // Answers the first alert with its first button and records every alert shown.
    TestKit::DialogAnswers answers;
    answers.alert(0);
    // A click with nothing recording raises one warning alert and does nothing else.
    button->click();
    ASSERT_TRUE(waitFor([&] { return !answers.shownAlerts.empty(); }));
    EXPECT_EQ(answers.shownAlerts[0].title, "Recording");
    EXPECT_EQ(answers.shownAlerts[0].text, "Nothing is being recorded.");
    EXPECT_EQ(answers.shownAlerts[0].style, Dialogs::Style::Warning);

    // A recording under way shows its time on the button; the click stops it.
    QImage frame(320, 200, QImage::Format_RGB32);
    frame.fill(Qt::darkCyan);
    PaneRecorder &recorder = PaneRecorder::shared();
    // An empty optional means the recording started; every grab hands back the same dark cyan
    // frame.
    ASSERT_FALSE(recorder.startWindow(QSizeF(320, 200), 1, home->file("rec"), "Button",
                                      [frame](std::function<void(const QImage &)> done) { done(frame); }));
    // The button appears once the recording runs; two written frames show that frames are flowing.
    ASSERT_TRUE(waitFor([&] { return !button->isHidden() && recorder.written() >= 2; }, 10000));
    // Only the prefix is checked, since the exact second depends on timing; any time under ten
    // seconds matches.
    EXPECT_TRUE(button->text().startsWith("●  REC 00:0")) << button->text().toStdString();
    button->click();
    // The click stops the recording. The splash message appears only once the video is saved, so
    // the wait allows 20 s.
    ASSERT_TRUE(waitFor([&] { return app->splashLabel()->text() == "Recording saved. Ask Velto to add the voice-over."; },
                        20000));
    EXPECT_TRUE(button->isHidden());
    // Stopping through the button adds no alert to the one raised earlier.
    EXPECT_EQ(answers.shownAlerts.size(), 1u);
}

// Quitting (the menu, closing the window and SIGTERM all come here) while a
// recording runs stops it as record_stop would: the video ends at that
// moment and is finished before the app leaves.
TEST_F(RecordHooksTest, QuittingWhileRecordingFinishesTheVideoFirst)
{
    // (The shared recorder keeps its last outcome, so this runs after the
    // REC button's case, which expects none.)
    int quits = 0;
    // Counts how often the delegate leaves, in place of really ending.
    AppDelegate::terminate = [&] { ++quits; };
    // Real time, because the test compares the video's length with the recorder's clock.
    AppTestKit::ScopedTimeScale realTime(1.0);
    PaneRecorder &recorder = PaneRecorder::shared();
    const QString folder = home->file("Clients/Videos/Quit");
    int frames = 0;
    // The red channel steps by 7 per frame, modulo 200 (frame 0 is 40, frame 1 is 47), so
    // successive frames are not identical.
    const auto err = recorder.startWindow(QSizeF(320, 200), 1, folder, "Quit", [&](std::function<void(const QImage &)> done) {
        QImage img(320, 200, QImage::Format_RGB32);
        img.fill(QColor(40 + (frames++ * 7) % 200, 120, 200));
        done(img);
    });
    // The streamed message is evaluated only when the assertion fails, which is exactly when err
    // holds an error.
    ASSERT_FALSE(err.has_value()) << err->description().toStdString();
    ASSERT_TRUE(waitFor([&] { return recorder.written() >= 3; }, 30000));

    // The recorder's clock at the moment of the quit, which the saved video's length is checked
    // against.
    const double at = recorder.seconds();
    // The recording stops inside quit itself, but terminate is called only after the video has
    // been finished, hence the wait of up to 60 s.
    app->quit();
    EXPECT_FALSE(recorder.isRecording()) << "the recording ends at the quit";
    ASSERT_TRUE(waitFor([&] { return quits == 1; }, 60000));
    EXPECT_FALSE(recorder.isFinishing());
    const auto summary = recorder.lastSummary();
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->folder, folder);
    // The saved length may sit just under the quit moment (0.1 s of slack) but not run far past
    // it.
    EXPECT_GE(summary->seconds, at - 0.1);
    EXPECT_LT(summary->seconds, at + 5) << "the video ends when the app was asked to quit";
    EXPECT_GT(QFileInfo(folder + "/raw.mp4").size(), 0);
    EXPECT_TRUE(QFileInfo::exists(folder + "/steps.json"));

    // With nothing recording, quitting leaves at once.
    app->quit();
    EXPECT_EQ(quits, 2);
}

// A video that is not finished within the limit: the app leaves anyway, but
// the recording's folder and the exit status say the video is incomplete.
TEST_F(RecordHooksTest, QuittingBeforeTheVideoIsFinishedSaysItIsIncomplete)
{
    int quits = 0;
    AppDelegate::terminate = [&] { ++quits; };
    AppTestKit::ScopedTimeScale realTime(1.0);
    // The grace is a static shared by all tests; it is saved here and set back at the end.
    const double grace = AppDelegate::recordingGrace;
    // A zero grace has always elapsed before the video can be finished, so quit takes its
    // incomplete path.
    AppDelegate::recordingGrace = 0; // met before any video can be finished
    PaneRecorder &recorder = PaneRecorder::shared();
    const QString folder = home->file("Clients/Videos/Cut");
    int frames = 0;
    const auto err = recorder.startWindow(QSizeF(320, 200), 1, folder, "Cut", [&](std::function<void(const QImage &)> done) {
        QImage img(320, 200, QImage::Format_RGB32);
        img.fill(QColor(40 + (frames++ * 7) % 200, 120, 200));
        done(img);
    });
    ASSERT_FALSE(err.has_value()) << err->description().toStdString();
    ASSERT_TRUE(waitFor([&] { return recorder.written() >= 3; }, 30000));

    app->quit();
    ASSERT_TRUE(waitFor([&] { return quits == 1; }, 10000));
    // The incomplete path leaves with status 1 and drops a marker file named by
    // Shutdown::kIncompleteName into the recording's folder.
    EXPECT_EQ(app->exitStatus(), 1);
    EXPECT_TRUE(QFileInfo::exists(folder + "/" + Shutdown::kIncompleteName));
    // The recorder still finishes in this process; nothing leaves twice.
    EXPECT_TRUE(waitFor([&] { return !recorder.isFinishing(); }, 60000));
    TestKit::spin(50);
    EXPECT_EQ(quits, 1);
    AppDelegate::recordingGrace = grace;
}

TEST_F(RecordHooksTest, WindowCaptureDrawsOverlappingWindowsAndTheRing)
{
    QWidget *window = app->window();
    // The capture is measured in points: its pixel size divided by its ratio must give back 1200
    // by 800.
    window->resize(1200, 800);
    const QImage plain = capture();
    ASSERT_FALSE(plain.isNull());
    EXPECT_EQ(QSizeF(plain.size()) / plain.devicePixelRatio(), QSizeF(1200, 800));

    // A fresh ring: its outline 14 points from the point, in the royal colour.
    app->demoRing = AppDelegate::DemoRing{QPointF(600, 400), AppDelegate::demoRingClock()};
    const QImage ringed = capture();
    EXPECT_TRUE(near(at(ringed, {614, 400}), Theme::royal(), 60)) << at(ringed, {614, 400}).name().toStdString();
    EXPECT_FALSE(near(at(ringed, {614, 400}), at(plain, {614, 400}), 20));
    // One that is 0.9 s old is no longer drawn.
    app->demoRing = AppDelegate::DemoRing{QPointF(600, 400), AppDelegate::demoRingClock() - 0.9};
    EXPECT_TRUE(near(at(capture(), {614, 400}), at(plain, {614, 400}), 8));

    // A panel over the window is drawn at its place; one beside it is not.
    QWidget over, beside;
    // Two separate top-level panels in a solid red, which cannot be mistaken for the window's own
    // colours.
    for (QWidget *panel : {&over, &beside}) {
        panel->setAutoFillBackground(true);
        QPalette pal = panel->palette();
        pal.setColor(QPalette::Window, QColor(250, 20, 20));
        panel->setPalette(pal);
    }
    // Placed in screen coordinates from the window's top-left: over covers window points (300,
    // 200) to (500, 300), with (400, 250) in its middle, and beside starts 3000 to the right, past
    // the 1200-wide window.
    over.setGeometry(QRect(window->geometry().topLeft() + QPoint(300, 200), QSize(200, 100)));
    beside.setGeometry(QRect(window->geometry().topLeft() + QPoint(3000, 200), QSize(200, 100)));
    over.show();
    beside.show();
    // Lets both panels be shown and painted before the capture.
    TestKit::spin(50);
    const QImage layered = capture();
    EXPECT_TRUE(near(at(layered, {400, 250}), QColor(250, 20, 20))) << at(layered, {400, 250}).name().toStdString();
    // The rounded corner leaves the window's own picture in the very corner.
    EXPECT_FALSE(near(at(layered, {300.5, 200.5}), QColor(250, 20, 20)));
}

// --- the hooks in the built program ----------------------------------------------

// A home with an installed engine and no sign-in: the app waits at the
// sign-in while a hook runs.
void installEngine(const TestKit::TempHome &home)
{
    // An engine that only exits 0, made executable by its owner, so the program finds an installed
    // engine.
    const QString engine = home.write(".velto/bin/velto-engine", "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(engine, QFile::permissions(engine) | QFileDevice::ExeOwner);
}

// The process sits behind a unique_ptr because a QProcess cannot be copied or moved, while a run
// must be returned and kept in a vector.
struct VeltoRun {
    std::unique_ptr<QProcess> proc;
    bool finished() const { return proc->state() == QProcess::NotRunning; }
};

VeltoRun startVelto(const TestKit::TempHome &home, const QMap<QString, QString> &env)
{
    // Every hook and view variable is removed from the inherited environment, so the outer shell
    // cannot start a second hook or change the run.
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"VELTO_RECORD_TEST", "VELTO_RECORD_OUT", "VELTO_RECORD_SCRIPT", "VELTO_THEME",
                             "VELTO_OPEN_PANEL", "VELTO_SNAPSHOT"})
        penv.remove(QString::fromLatin1(name));
    penv.insert("VELTO_DEMO_HOME", home.path());
    // The cloud is set to a fixed local address rather than any real service.
    penv.insert("VELTO_API", "http://127.0.0.1:9");
    // Offscreen, so the program runs with no display.
    penv.insert("QT_QPA_PLATFORM", "offscreen");
    // The caller's variables go in last and so override the ones above;
    // UnusableScriptsAndPagesEndTheRun relies on this to replace VELTO_DEMO_HOME.
    for (auto it = env.begin(); it != env.end(); ++it)
        penv.insert(it.key(), it.value());
    VeltoRun run{std::make_unique<QProcess>()};
    run.proc->setProcessEnvironment(penv);
    // VELTO_APP is the path of the built program.
    run.proc->setProgram(QStringLiteral(VELTO_APP));
    run.proc->start();
    // Failing to start is only recorded; the run is returned either way, and the caller's wait for
    // it to finish then fails.
    EXPECT_TRUE(run.proc->waitForStarted(10000));
    return run;
}

// Reads result.json from the output folder; text that is not a JSON object gives an empty object,
// which the key comparisons then reject.
QJsonObject resultIn(const QString &out)
{
    return QJsonDocument::fromJson(TestKit::readFile(QDir(out).filePath("result.json"))).object();
}

QStringList keysOf(const QJsonObject &o)
{
    QStringList keys = o.keys();
    // Sorted so it can be compared against a sorted literal list.
    keys.sort();
    return keys;
}

// The form the recording test fills.
const QByteArray kForm = "<!doctype html><html><head><title>GST registration</title></head><body>"
                         "<h1>New registration</h1>"
                         "<p><label>Legal name <input id=legal></label></p>"
                         "<p><label>PAN <input id=pan name=pan></label></p>"
                         "<p><label>Mobile <input id=mobile name=mobile type=tel></label></p>"
                         "<p><label>Password <input id=pwd type=password></label></p>"
                         "<button id=next onclick=\"document.querySelector('h1').textContent='Step 2'\">"
                         "Continue</button></body></html>";

// A fake web server serves the form as HTML at /reg; the program records it and must write its
// result into out.
TEST(RecordHooksProgram, RecordTestRecordsAndRendersTheForm)
{
    TestKit::TempHome home;
    installEngine(home);
    TestKit::FakeHttpServer web;
    web.on("GET", "/reg", [](const TestKit::RecordedRequest &) {
        TestKit::FakeReply r;
        r.headers << TestKit::Header("Content-Type", "text/html; charset=utf-8");
        r.body = kForm;
        return r;
    });
    const QString out = home.file("out");
    VeltoRun run = startVelto(home, {{"VELTO_RECORD_TEST", web.baseUrl() + "/reg"}, {"VELTO_RECORD_OUT", out}});
    // Up to 120 s: the hook records, renders and then ends the program itself.
    ASSERT_TRUE(waitFor([&] { return run.finished(); }, 120000)) << "the hook ends the program";
    EXPECT_EQ(run.proc->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.proc->exitCode(), 0);

    const QJsonObject result = resultIn(out);
    // The exact set of result keys the record test writes; a key added or lost fails here, and the
    // whole result is printed.
    ASSERT_EQ(keysOf(result), (QStringList{"dropped", "notes", "ocr", "page", "poster", "report", "seconds", "srt",
                                           "video", "written"}))
        << QJsonDocument(result).toJson().toStdString();
    const QString video = result["video"].toString();
    // The video goes under out/Videos/ in a folder named after the recording, here "Record test".
    EXPECT_EQ(QFileInfo(video).dir().absolutePath(), QDir(out).filePath("Videos/Record test"));
    EXPECT_GT(QFileInfo(video).size(), 0);
    // More than 5 seconds and more than 10 written frames: a real recording, not a stub.
    EXPECT_GT(result["seconds"].toDouble(), 5.0);
    EXPECT_GT(result["written"].toInt(), 10);
    EXPECT_TRUE(result["notes"].isArray());
    const QString report = result["report"].toString();
    EXPECT_TRUE(report.startsWith("Recorded Record test: ")) << report.toStdString();
    EXPECT_TRUE(report.contains("mark   Step 1 · Open the form")) << report.toStdString();
    EXPECT_TRUE(report.contains("mark   Step 2 · Fill the applicant")) << report.toStdString();
    // The filled password and identity fields were hidden by the page check.
    EXPECT_FALSE(result["page"].toObject().isEmpty()) << report.toStdString();
    EXPECT_TRUE(result["ocr"].isObject());

    // A frame after the fill: a picture of the page, not an empty one.
    QString error;
    // The frame at 4.5 s is sampled every 16 pixels; more than four distinct colours means the
    // page was drawn, not a blank fill.
    const std::optional<QImage> frame = Media::frameAt(video, 4.5, &error);
    ASSERT_TRUE(frame.has_value()) << error.toStdString();
    QSet<QRgb> colours;
    for (int y = 0; y < frame->height(); y += 16)
        for (int x = 0; x < frame->width(); x += 16)
            colours.insert(frame->pixel(x, y));
    EXPECT_GT(colours.size(), 4);
    // Setting VELTO_KEEP_FRAME to a path saves that frame there for inspection.
    if (const QByteArray keep = qgetenv("VELTO_KEEP_FRAME"); !keep.isEmpty())
        frame->save(QString::fromLocal8Bit(keep));
}

TEST(RecordHooksProgram, WindowScriptPlaysItsStepsAndWritesItsResult)
{
    TestKit::TempHome home;
    installEngine(home);
    const QString out = home.file("script-out");
    // A 1100 by 700 window recording that stops at 3 s. A step at 9 s falls after the stop; the
    // second step carries an unknown action and a number where an address is expected, yet it
    // still appears in the report.
    const QJsonObject script{
        {"page", "about:blank"},
        {"target", "window"},
        {"out", out},
        {"name", "Window run"},
        {"window", QJsonArray{1100, 700}},
        {"settle", 0.5},
        {"stop", 3},
        {"steps", QJsonArray{QJsonObject{{"at", 0.5}, {"mark", "Open"}, {"ring", QJsonArray{200, 100}}, {"chat_js", "1"}},
                             QJsonObject{{"at", 1}, {"mark", "Second"}, {"action", "no such action"}, {"url", 5}},
                             QJsonObject{{"at", 9}, {"mark", "After the stop"}}}},
        {"lines", QJsonArray{QJsonObject{{"at", 0.2}, {"text", "The whole window."}}, QJsonObject{{"at", 1.5}}}},
        {"voice", "none"},
    };
    const QString path = home.write("script.json", QJsonDocument(script).toJson());
    VeltoRun run = startVelto(home, {{"VELTO_RECORD_SCRIPT", path}});
    ASSERT_TRUE(waitFor([&] { return run.finished(); }, 120000));
    // Exit code 0: the odd step did not end the run.
    EXPECT_EQ(run.proc->exitCode(), 0);

    const QJsonObject result = resultIn(out);
    // A window script writes fewer keys than the record test: there is no ocr, page, poster or
    // srt.
    ASSERT_EQ(keysOf(result), (QStringList{"dropped", "notes", "report", "seconds", "video", "written"}))
        << QJsonDocument(result).toJson().toStdString();
    const QString report = result["report"].toString();
    EXPECT_TRUE(report.startsWith("Recorded Window run: ")) << report.toStdString();
    // The newline pins the mark's text exactly, so "Open" cannot be the start of a longer line.
    EXPECT_TRUE(report.contains("mark   Open\n")) << report.toStdString();
    EXPECT_TRUE(report.contains("mark   Second")) << report.toStdString();
    EXPECT_FALSE(report.contains("After the stop"));
    const QString video = result["video"].toString();
    EXPECT_EQ(QFileInfo(video).dir().absolutePath(), QDir(out).filePath("Videos/Window run"));
    // The window was sized to the script's size before it was recorded.
    QString error;
    const std::optional<Media::VideoInfo> info = Media::readVideo(video, false, &error);
    ASSERT_TRUE(info.has_value()) << error.toStdString();
    // The video's size is the script's window size, 1100 by 700.
    EXPECT_EQ(QSize(info->width, info->height), QSize(1100, 700));
}

TEST(RecordHooksProgram, UnusableScriptsAndPagesEndTheRun)
{
    TestKit::TempHome home;
    installEngine(home);
    const QString out = home.file("bad-out");
    // Each case is a script that must end the run with "bad record script"; an empty text means no
    // file is written at all.
    const struct {
        const char *label;
        QByteArray script; // empty: no file at all
    } bad[] = {
        {"not JSON", "{\"page\": "},
        {"not an object", "[\"page\", \"out\"]"},
        {"no out", "{\"page\": \"http://127.0.0.1/x\"}"},
        {"page not an address", "{\"page\": \"not an address\", \"out\": \"OUT\"}"},
        {"name leaving the folder", "{\"page\": \"about:blank\", \"out\": \"OUT\", \"name\": \"../x\"}"},
        {"missing file", ""},
    };
    // One copy of the program runs per home: the runs side by side have a
    // home each.
    const auto ownHome = [&](const QString &name) {
        // Only one copy runs per home, so each bad script run gets its own home with its own
        // engine.
        const QString engine = home.write(name + "/.velto/bin/velto-engine", "#!/bin/sh\nexit 0\n");
        QFile::setPermissions(engine, QFile::permissions(engine) | QFileDevice::ExeOwner);
        return home.file(name);
    };
    std::vector<VeltoRun> runs;
    for (const auto &c : bad) {
        // Never written, so the "missing file" case points at a path that does not exist.
        QString path = home.file(QStringLiteral("missing.json"));
        if (!c.script.isEmpty())
            path = home.write(QStringLiteral("bad-%1.json").arg(runs.size()), QByteArray(c.script).replace("OUT", out.toUtf8()));
        // This VELTO_DEMO_HOME overrides the shared home that startVelto sets.
        runs.push_back(startVelto(home, {{"VELTO_RECORD_SCRIPT", path},
                                         {"VELTO_DEMO_HOME", ownHome(QStringLiteral("run%1").arg(runs.size()))}}));
    }
    // A recording test whose page is not an address ends with "bad page".
    const QString pageOut = home.file("page-out");
    // The only run left on the shared home, so it never meets another copy there.
    VeltoRun badPage = startVelto(home, {{"VELTO_RECORD_TEST", "not an address"}, {"VELTO_RECORD_OUT", pageOut}});

    // Every run was started before any wait, so they run side by side; each must exit with code 2
    // and end its error output with "bad record script".
    for (size_t i = 0; i < runs.size(); ++i) {
        ASSERT_TRUE(waitFor([&] { return runs[i].finished(); }, 60000)) << bad[i].label;
        EXPECT_EQ(runs[i].proc->exitCode(), 2) << bad[i].label;
        EXPECT_TRUE(runs[i].proc->readAllStandardError().endsWith("bad record script\n")) << bad[i].label;
    }
    // No bad script created the output folder, not even those that named it.
    EXPECT_FALSE(QFileInfo::exists(out));
    ASSERT_TRUE(waitFor([&] { return badPage.finished(); }, 60000));
    // A bad page in a record test is not a bad script: the program exits 0 and writes only the
    // error into result.json.
    EXPECT_EQ(badPage.proc->exitCode(), 0);
    EXPECT_EQ(resultIn(pageOut), (QJsonObject{{"error", "bad page"}}));
}

} // namespace
