// record_start, record_mark, record_status, record_stop and record_render:
// the folder rule, the CA's consent, and each tool's answers against a real
// browser pane, the recorder and the renderer.
#include "PaneFixture.h"

#include "core/EnvFile.h"
#include "core/Globals.h"
#include "platform/Dispatch.h"
#include "recorder/PaneRecorder.h"
#include "toolserver/Families.h"
#include "toolserver/RecordTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QScopeGuard>

using namespace McpTest;
using namespace TestKit;

namespace {

// Fixture for the recording tools. Each test starts with a Clients folder holding "Acme Traders",
// which the work env file names as the workspace. Each test ends with no recording running.
class RecordToolsTest : public PaneToolTest {
protected:
    // Expected folders are built from this path, so they compare equal to what recordFolder
    // returns even when the home path passes through a link.
    QString root; // the clients folder, links resolved

    void SetUp() override
    {
        PaneToolTest::SetUp();
        QDir().mkpath(home->file("Clients/Acme Traders"));
        writeSecret(WORK_ENV, "VELTO_WORK=\"" + home->file("Clients") + "\"\n");
        // canonicalFilePath returns an empty string for a path that does not exist, so it must run
        // after mkpath has created Clients.
        root = QFileInfo(home->file("Clients")).canonicalFilePath();
    }
    void TearDown() override
    {
        // No recording outlives its test.
        if (PaneRecorder::shared().isRecording() || PaneRecorder::shared().isFinishing()) {
            // The flag is shared rather than captured by reference, so it stays valid if the stop
            // callback fires after waitFor has given up at 20 s.
            auto stopped = std::make_shared<bool>(false);
            PaneRecorder::shared().stop([stopped](const PaneRecorder::Outcome &) { *stopped = true; });
            waitFor([stopped] { return *stopped; }, 20000);
        }
        PaneToolTest::TearDown();
    }

    static QString text(const QJsonObject &result) { return textIn(result); }
    // A result with no isError key reads as false, so a success does not need to carry the key.
    static bool isError(const QJsonObject &result) { return result.value("isError").toBool(); }
};

// recordFolder is called directly, so no dialog is shown. Traced from the cases: the client is
// trimmed and matched without case. Punctuation in the name is dropped, but hyphens and
// underscores are kept. Runs of whitespace, newlines included, become one space. Names are cut to
// 60 characters. "00 FIRM", "Firm", an empty client and a non-string client all go to 00 Firm,
// which need not exist yet.
TEST_F(RecordToolsTest, FolderRule)
{
    QDir().mkpath(home->file("Outside"));
    // The link lies inside Clients but resolves to Outside, so its path leaves the workspace even
    // though its name is found.
    ASSERT_TRUE(QFile::link(home->file("Outside"), home->file("Clients/Linked Co")));
    // A second client starting with "Acme" makes the prefix "Acme" ambiguous; the last case shows
    // that the full name, in any case, still picks it.
    QDir().mkpath(root + "/Acme Exports");
    const QString acme = root + "/Acme Traders/Videos/";
    const QString firm = root + "/00 Firm/Videos/";
    const struct {
        QJsonValue client;
        QJsonValue name;
        // An empty folder marks a refusal. Only then is the error text compared.
        QString folder; // empty: refused with error
        QString error;
    } cases[] = {
        {"Acme Traders", "GSTR-3B: filing (March)", acme + "GSTR-3B filing March", {}},
        {"  acme traders\t", "x_y", acme + "x_y", {}},
        {"Acme Traders", QString::fromUtf8("जीएसटी  रिटर्न\nमार्च"), acme + QString::fromUtf8("जीएसटी रिटर्न मार्च"), {}},
        {"Acme Traders", QString(70, 'a'), acme + QString(60, 'a'), {}},
        {"00 FIRM", "Intro", firm + "Intro", {}},
        {"Firm", "Intro", firm + "Intro", {}},
        {"", "Intro", firm + "Intro", {}},
        {5, "Intro", firm + "Intro", {}},
        {"Acme Traders", "?!.:/", {}, "Give the video a short name."},
        {"Acme Traders", QJsonValue(), {}, "Give the video a short name."},
        {" Nobody ", "Intro", {},
         "No client folder called \"Nobody\" in the workspace. Use the exact folder name, or 00 Firm."},
        {"Linked Co", "Intro", {},
         "The folder for \"Intro\" leads outside the workspace. Use a client folder inside it, or 00 Firm."},
        // Two clients begin with "Acme": neither is chosen by chance.
        {"Acme", "Intro", {}, "'Acme' could be Acme Exports or Acme Traders \u2014 say which."},
        {"acme exports", "Intro", root + "/Acme Exports/Videos/Intro", {}},
    };
    for (const auto &c : cases) {
        QJsonObject args{{"client", c.client}};
        // A null name leaves the key out entirely, so that case tests a missing name rather than a
        // JSON null.
        if (!c.name.isNull())
            args.insert("name", c.name);
        const RecordTools::Folder got = RecordTools::recordFolder(args);
        // The compact JSON of the arguments labels each failure, so the failing case is named by
        // its input.
        const std::string label = QJsonDocument(args).toJson(QJsonDocument::Compact).toStdString();
        if (c.folder.isEmpty()) {
            EXPECT_FALSE(got.path.has_value()) << label;
            EXPECT_EQ(got.error, c.error) << label;
        } else {
            // value_or turns an unexpected refusal into a readable mismatch instead of a
            // bad_optional_access.
            EXPECT_EQ(got.path.value_or("(none)"), c.folder) << label;
        }
    }
}

// Of the eight entries, five survive. Dropped are the entry with no text, the one whose text is a
// number, and the bare string. A negative, missing or string "at" becomes 0. Text longer than 300
// characters is cut to 300.
TEST_F(RecordToolsTest, NarrationLines)
{
    const QJsonArray lines{
        QJsonObject{{"at", 1.5}, {"text", "Open the form."}},
        QJsonObject{{"at", 2}},                          // no text: dropped
        QJsonObject{{"at", -3}, {"text", "Fill it."}},   // negative: 0
        QJsonObject{{"text", "No time."}},               // missing: 0
        QJsonObject{{"at", "7"}, {"text", "Text time."}}, // not a number: 0
        QJsonObject{{"at", 4}, {"text", 12}},             // text not a string: dropped
        "not an object",
        QJsonObject{{"at", 9}, {"text", QString(310, 'w')}},
    };
    const QVector<RecordRender::Line> got = RecordTools::narration(lines);
    ASSERT_EQ(got.size(), 5);
    const struct {
        double at;
        QString text;
    } want[] = {{1.5, "Open the form."}, {0, "Fill it."}, {0, "No time."}, {0, "Text time."}, {9, QString(300, 'w')}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(got[i].at, want[i].at) << i;
        EXPECT_EQ(got[i].text, want[i].text) << i;
    }
    // A string rather than an array yields an empty list.
    EXPECT_TRUE(RecordTools::narration(QJsonValue("lines")).isEmpty());
}

// The report is built from the Summary alone. Seconds get one decimal (6 gives "6.0"). Empty
// hidden maps print "none", no steps prints "(none logged)", and the last line quotes the
// recording's name for record_render.
TEST_F(RecordToolsTest, StopReportText)
{
    PaneRecorder::Summary empty;
    empty.name = "Intro";
    empty.seconds = 6;
    empty.framesWritten = 60;
    EXPECT_EQ(BrowserMCP::stopReport(empty),
              "Recorded Intro: 6.0 s, 60 frames written, 0 left out because they could not be checked.\n"
              "Hidden by the page check (field kind and frames): none. Caught by OCR on top: none.\n"
              "\n"
              "Steps (seconds · kind · label):\n"
              "(none logged)\n"
              "\n"
              "Next: write one narration line per logical step (8 to 16 words, the CA's language, no figures or "
              "identity numbers), show them to the CA, then call record_render with client, name \"Intro\", lines "
              "[{at, text}], voice and language.");

    // The copy keeps the name "Intro" and the 60 written frames.
    PaneRecorder::Summary full = empty;
    full.seconds = 42.5;
    full.framesDropped = 3;
    // The report lists fields by name whatever the order given, so "pwd 12, pan 3" comes out as
    // "pan 3, pwd 12".
    full.hiddenByPage = {{"pwd", 12}, {"pan", 3}};
    full.hiddenByOCR = {{"mobile", 1}};
    // Each step's second value is its time, the third its kind and the fourth its label. The time
    // is right-aligned in six characters with one decimal (123.46 becomes " 123.5"). The kind sits
    // in a five-character column followed by two spaces, and "clicked" is shown as "click".
    full.steps = {{1, 0, "page", "GST portal"}, {2, 2.5, "mark", "Step 1 · Open"}, {3, 123.46, "field", "PAN"},
                  {4, 130, "clicked", "Next"}};
    const QStringList lines = BrowserMCP::stopReport(full).split('\n');
    // Ten lines: two summary lines, a blank, the Steps heading, four steps, a blank and the Next
    // line.
    ASSERT_EQ(lines.size(), 10);
    EXPECT_EQ(lines[0], "Recorded Intro: 42.5 s, 60 frames written, 3 left out because they could not be checked.");
    EXPECT_EQ(lines[1], "Hidden by the page check (field kind and frames): pan 3, pwd 12. Caught by OCR on top: "
                        "mobile 1.");
    EXPECT_EQ(lines[4], "   0.0 s  page   GST portal");
    EXPECT_EQ(lines[5], "   2.5 s  mark   Step 1 · Open");
    EXPECT_EQ(lines[6], " 123.5 s  field  PAN");
    EXPECT_EQ(lines[7], " 130.0 s  click  Next");
}

TEST_F(RecordToolsTest, DeclinedConsentRecordsNothing)
{
    DialogAnswers answers;
    // alert(1) picks the second button, "Not now". Declining is an ordinary answer, not an error.
    answers.alert(1);
    const Result r = call("record_start", {{"client", "Acme Traders"}, {"name", "GST filing"}, {"mode", "velto"}});
    EXPECT_EQ(r, textOf("The CA chose not to record. Carry on without a recording."));
    ASSERT_EQ(answers.shownAlerts.size(), 1u);
    const Dialogs::Alert &a = answers.shownAlerts[0];
    EXPECT_EQ(a.title, "Record the Browser pane?");
    EXPECT_EQ(a.text, "Velto will record what the Browser pane shows into\nAcme Traders/Videos/GST filing\n\n"
                      "Passwords, OTPs, captchas, PAN, Aadhaar, mobile numbers, emails and bank numbers are hidden in "
                      "the video. Nothing outside the Browser pane is recorded. Stop any time from the REC button at "
                      "the top.");
    EXPECT_EQ(a.buttons, (QStringList{"Start recording", "Not now"}));
    EXPECT_FALSE(PaneRecorder::shared().isRecording());
    // The Videos folder is only made once the CA agrees, so a refusal leaves no trace on disk.
    EXPECT_FALSE(QFileInfo::exists(root + "/Acme Traders/Videos"));

    // A bad name is refused before the CA is asked.
    EXPECT_EQ(call("record_start", {{"client", "Acme Traders"}, {"name", "**"}}),
              textOf("Give the video a short name.", true));
    // The alert count stays at one: the name is checked before any dialog.
    EXPECT_EQ(answers.shownAlerts.size(), 1u);
}

// The recording question lives as long as its call: nobody answering for
// ten minutes, or the caller going while the CA looks, starts nothing, and
// a caller gone is told in the browser bar; a pane closed while the CA
// looks is not recorded, whatever they answer.
TEST_F(RecordToolsTest, AnUnansweredRecordingQuestionStartsNothing)
{
    const QJsonObject args{{"client", "Acme Traders"}, {"name", "GST filing"}, {"mode", "velto"}};
    const double scale = Dispatch::timeScale;
    // The guard restores the time scale even if an assertion leaves the test early.
    auto restore = qScopeGuard([scale] { Dispatch::timeScale = scale; });
    for (const bool callerGoes : {false, true}) {
        auto life = std::make_shared<CallLife>();
        // QuestionsLeftOpen never answers the question. When the caller goes, ending the call's
        // life is what closes it.
        QuestionsLeftOpen ca([&] {
            if (callerGoes)
                life->end();
        });
        // At 0.0005 the ten-minute bound shrinks to about 0.3 s so the timeout case ends quickly.
        // At 1.0 it stays far off, so only the caller leaving can close the question.
        Dispatch::timeScale = callerGoes ? 1.0 : 0.0005;
        auto slot = std::make_shared<std::optional<QJsonObject>>();
        server->call("record_start", args, ToolDone([slot](const QJsonObject &r) { *slot = r; }, life));
        EXPECT_EQ(result(slot), textOf(callerGoes ? "The agent stopped waiting; nothing was done."
                                                  : "The CA did not answer within 10 minutes. Nothing was recorded.",
                                       true));
        // Set back before the checks, so the next round starts from the fixture's scale.
        Dispatch::timeScale = scale;
        EXPECT_EQ(ca.closed, 1);
        // The browser bar shows the message only when the caller went, never after a timeout.
        EXPECT_EQ(pane->findChild<QLabel *>("blocked")->text() == "The agent stopped waiting; nothing was done.",
                  callerGoes);
    }
    EXPECT_FALSE(PaneRecorder::shared().isRecording());
    EXPECT_FALSE(QFileInfo::exists(root + "/Acme Traders/Videos"));

    // The hook consents, but only after destroying the pane, so record_start must recheck the pane
    // after the answer and refuse.
    Dialogs::Hooks::alert = [this](const Dialogs::Alert &) {
        pane.reset();
        return 0; // Start recording
    };
    // The hook captures this fixture. Restoring failing dialogs afterwards keeps any later dialog
    // from using it.
    auto failing = qScopeGuard([] { installFailingDialogs(); });
    EXPECT_EQ(call("record_start", args), textOf("Browser window is not open.", true));
    EXPECT_FALSE(PaneRecorder::shared().isRecording());
}

TEST_F(RecordToolsTest, AnOpenConsentHoldsOnlyCallsThatMayAsk)
{
    // While the CA reads the recording question, status reads answer; a
    // write that would ask its own question waits for this one.
    const std::vector<ToolFamily> saved = Families::routed;
    const auto guard = qScopeGuard([&] { Families::routed = saved; });
    // The fake family answers all three tools at once. Which of them wait for the open question is
    // therefore decided by tool name outside the family.
    Families::routed = {ToolFamily{[] { return QSet<QString>{"erp_connections", "tally_status", "erp_commit"}; },
                                   [](Tool::Obj) { return QJsonArray(); },
                                   [](const QString &name, const QJsonObject &, const Tool::Done &done) {
                                       done(name + " answered", false);
                                   }}};
    std::shared_ptr<std::optional<QJsonObject>> commit;
    bool checkedInside = false;
    Dialogs::Hooks::alert = [&](const Dialogs::Alert &a) {
        EXPECT_EQ(a.title, "Record the Browser pane?");
        EXPECT_EQ(call("erp_connections"), textOf("erp_connections answered"));
        EXPECT_EQ(call("tally_status"), textOf("tally_status answered"));
        // start returns at once with a slot that fills when the call answers. The 100 ms spin
        // gives erp_commit time to answer if it were not held.
        commit = start("erp_commit");
        spin(100);
        EXPECT_FALSE(commit->has_value()) << "a write waits for the open question";
        checkedInside = true;
        // Declining ends the question, which releases the held erp_commit.
        return 1;
    };
    EXPECT_EQ(call("record_start", {{"client", "Acme Traders"}, {"name", "GST filing"}}),
              textOf("The CA chose not to record. Carry on without a recording."));
    // The hook captures locals by reference, so it is replaced before anything else might show a
    // dialog.
    installFailingDialogs();
    EXPECT_TRUE(checkedInside);
    ASSERT_TRUE(commit);
    EXPECT_EQ(result(commit), textOf("erp_commit answered"));
}

TEST_F(RecordToolsTest, StartMarkStatusStopAndRender)
{
    page("/form", "<h1>GST registration</h1><label>Legal name <input id=legal></label>"
                  "<label>PAN <input id=pan name=pan></label><button id=next>Next</button>");
    pane->newTab(QUrl(at("/form")), true);
    ASSERT_TRUE(settled());

    EXPECT_EQ(call("record_status"), textOf("Not recording."));
    EXPECT_EQ(call("record_mark", {{"title", "Step 1"}}),
              textOf("Nothing is being recorded. Call record_start first.", true));

    DialogAnswers answers;
    answers.alert(0);
    // The client is given in lower case. The reply names the folder as it is spelled on disk.
    EXPECT_EQ(call("record_start", {{"client", "acme traders"}, {"name", "GST filing"}}),
              textOf("Recording into Acme Traders/Videos/GST filing/. Call record_mark at each step, and "
                     "record_stop when the work is done."));
    ASSERT_TRUE(PaneRecorder::shared().isRecording());
    EXPECT_EQ(PaneRecorder::shared().name(), "GST filing");

    EXPECT_EQ(call("record_mark", {{"title", " \t "}}), textOf("Give the step a title.", true));
    // The title is trimmed before it is logged. The step number and time depend on timing, so a
    // pattern is matched.
    const QString marked = text(call("record_mark", {{"title", " Step 1 · Open the form "}}));
    EXPECT_TRUE(QRegularExpression("^Step \\d+ at \\d+\\.\\d s: Step 1 · Open the form$").match(marked).hasMatch())
        << marked.toStdString();
    EXPECT_TRUE(QRegularExpression("^Recording GST filing for \\d+ s\\.$")
                    .match(text(call("record_status")))
                    .hasMatch());
    // Rendering needs a stopped recording.
    EXPECT_EQ(call("record_render", {{"client", "Acme Traders"}, {"name", "GST filing"}}),
              textOf("Stop the recording first (record_stop).", true));

    // A second start while one runs: a fresh "-2" folder is offered, and the
    // recorder refuses.
    answers.alert(0);
    // The second dialog offers "GST filing-2" because the first recording now holds "GST filing".
    // The recorder still refuses after consent is given.
    EXPECT_EQ(call("record_start", {{"client", "Acme Traders"}, {"name", "GST filing"}}),
              textOf("A recording is already running. Stop it first.", true));
    ASSERT_EQ(answers.shownAlerts.size(), 2u);
    EXPECT_TRUE(answers.shownAlerts[1].text.contains("\nAcme Traders/Videos/GST filing-2\n"));

    // Frames are written asynchronously. Waiting for three gives the report real frames to count.
    ASSERT_TRUE(waitFor([] { return PaneRecorder::shared().written() >= 3; }, 15000));
    const Result stopped = call("record_stop");
    ASSERT_FALSE(isError(stopped)) << text(stopped).toStdString();
    const QStringList report = text(stopped).split('\n');
    ASSERT_GE(report.size(), 7);
    EXPECT_TRUE(QRegularExpression("^Recorded GST filing: \\d+(\\.\\d+)? s, \\d+ frames written, \\d+ left out "
                                   "because they could not be checked\\.$")
                    .match(report[0])
                    .hasMatch())
        << report[0].toStdString();
    EXPECT_TRUE(report.contains("Steps (seconds · kind · label):"));
    EXPECT_TRUE(report.filter(QRegularExpression("^ +\\d+\\.\\d s  mark   Step 1 · Open the form$")).size() == 1)
        << text(stopped).toStdString();
    EXPECT_TRUE(report.last().endsWith("call record_render with client, name \"GST filing\", lines [{at, text}], "
                                       "voice and language."));
    const std::optional<PaneRecorder::Summary> last = PaneRecorder::shared().lastSummary();
    ASSERT_TRUE(last.has_value());
    // The seconds are truncated to a whole number here, so 6.9 s reads as 6.
    EXPECT_EQ(call("record_status"), textOf(QStringLiteral("Not recording. Last: GST filing, %1 s, %2 steps.")
                                                .arg(qint64(last->seconds))
                                                .arg(last->steps.size())));
    EXPECT_EQ(call("record_mark", {{"title", "late"}}),
              textOf("Nothing is being recorded. Call record_start first.", true));

    // The same name again offers the next free folder.
    answers.alert(1);
    call("record_start", {{"client", "Acme Traders"}, {"name", "GST filing"}});
    ASSERT_EQ(answers.shownAlerts.size(), 3u);
    // "-2" is offered again because neither the refused start nor this declined one created it.
    EXPECT_TRUE(answers.shownAlerts[2].text.contains("\nAcme Traders/Videos/GST filing-2\n"));

    // Only voices "system" and "none" are accepted. Another voice is refused before any work is
    // done.
    EXPECT_EQ(call("record_render", {{"client", "Acme Traders"}, {"name", "GST filing"}, {"voice", "mine"}}),
              textOf("The Hallix cloud voice and the CA's own voice arrive in the next update. Use voice system (the "
                     "computer's voice) or none for now.",
                     true));
    // By the narration rules, the negative time becomes 0 and the line without text is dropped.
    const QJsonArray lines{QJsonObject{{"at", -2}, {"text", "Open the GST registration form."}},
                           QJsonObject{{"at", 1.5}}};
    const Result rendered = result(start("record_render", {{"client", "Acme Traders"},
                                                           {"name", "GST filing"},
                                                           {"lines", lines},
                                                           {"voice", "none"},
                                                           {"captions", false}}));
    const QString video = text(rendered);
    ASSERT_FALSE(isError(rendered)) << video.toStdString();
    // Captions and poster may each be "—". The pattern accepts either the file or the dash, plus
    // an optional Changed line.
    EXPECT_TRUE(QRegularExpression("^Video ready: Acme Traders/Videos/GST filing/GST filing\\.mp4 \\(\\d+(\\.\\d+)? "
                                   "s\\)\nCaptions: (Acme Traders/Videos/GST filing/GST filing\\.srt|—)\nPoster: "
                                   "(Acme Traders/Videos/GST filing/poster\\.jpg|—)(\nChanged: .+)?$")
                    .match(video)
                    .hasMatch())
        << video.toStdString();
    EXPECT_TRUE(QFileInfo(root + "/Acme Traders/Videos/GST filing/GST filing.mp4").size() > 0);

    // Nothing recorded under that name: the renderer's own refusal.
    const Result missing = result(start("record_render", {{"client", "Acme Traders"}, {"name", "Never made"}}));
    EXPECT_TRUE(isError(missing));
    // This refusal comes from the renderer itself, so only its ending is fixed.
    EXPECT_TRUE(text(missing).endsWith(" — record first")) << text(missing).toStdString();
}

TEST_F(RecordToolsTest, RenderWaitsForAStopToFinish)
{
    page("/p", "<p>Recorded page</p>");
    pane->newTab(QUrl(at("/p")), true);
    ASSERT_TRUE(settled());
    DialogAnswers answers;
    answers.alert(0);
    // No client is given. The test only needs a recording under some folder.
    ASSERT_FALSE(isError(call("record_start", {{"name", "Finishing"}})));
    ASSERT_TRUE(waitFor([] { return PaneRecorder::shared().written() >= 2; }, 15000));

    auto stopped = std::make_shared<bool>(false);
    PaneRecorder::shared().stop([stopped](const PaneRecorder::Outcome &) { *stopped = true; });
    std::optional<QJsonObject> refused;
    // render is called on the pane directly, in the same turn as stop(), while the stop is still
    // finishing. Its refusal arrives before render returns, which the assertion checks.
    RecordTools::render(*pane, {{"name", "Finishing"}}, [&](const QJsonObject &r) { refused = r; });
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(Result(*refused), textOf("Stop the recording first (record_stop).", true));
    // Waiting for the stop to finish leaves TearDown nothing to stop.
    EXPECT_TRUE(waitFor([stopped] { return *stopped; }, 20000));
}

} // namespace
