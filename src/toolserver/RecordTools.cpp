/*
 * Turns tool calls with JSON arguments into screen recordings of the Browser pane. start resolves
 * a workspace folder with recordFolder, asks the CA, and hands the folder to the shared
 * PaneRecorder. mark, status and stop then read or drive that same shared recorder. render checks
 * the recorder is idle, resolves the folder again from client and name, and makes the narrated
 * video from it. stopReport formats the recorder's summary as the stop reply, ending with the
 * arguments render expects. Replies go through done, and answer's second argument set to true
 * marks a refusal or failure.
 */
#include "toolserver/RecordTools.h"
#include "core/Characters.h"
#include "erp/ErpTools.h"
#include "erp/WorkPaths.h"
#include "platform/Dialogs.h"
#include "platform/Dispatch.h"
#include "recorder/PaneRecorder.h"
#include "toolserver/PageTools.h"
#include "toolserver/PaneTool.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QWidget>
#include <cmath>

namespace RecordTools {

namespace {

using PaneTool::answer;

// A key that is missing or holds a non-string, such as the number 5, yields fallback, not "5".
QString stringArg(const QJsonObject &args, const char *key, const QString &fallback = {})
{
    const QJsonValue v = args.value(QLatin1String(key));
    return v.isString() ? v.toString() : fallback;
}

// Besides space, hyphen and underscore, only letters, marks and numbers of any script are kept.
// Characters such as '/', '.' or ':' become spaces in cleanName, so a name can never carry a path
// separator.
bool keptInName(char32_t c)
{
    if (c == U' ' || c == U'-' || c == U'_')
        return true;
    // Letters, marks and numbers of any script.
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// Whole seconds, cut toward zero.
qint64 whole(double seconds)
{
    // For example, 12.9 gives 12 and -0.5 gives 0.
    return qint64(std::trunc(seconds));
}

// A table of field kinds and frame counts in words: "pan 3, pwd 12", or "none".
QString counts(const QMap<QString, qint64> &table)
{
    // QMap iterates in key order, so field kinds are listed alphabetically.
    if (table.isEmpty())
        return QStringLiteral("none");
    QStringList parts;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        parts << it.key() + QLatin1Char(' ') + QString::number(it.value());
    return parts.join(QStringLiteral(", "));
}

QString stepLine(const PaneRecorder::Step &step)
{
    // The kind is cut to five characters, then padded to five using Characters::count (never a
    // negative pad), so "nav" becomes "nav  " and "navigate" becomes "navig".
    QString kind = Characters::left(step.kind, 5);
    kind += QString(std::max<qsizetype>(0, 5 - Characters::count(kind)), QLatin1Char(' '));
    // "%6.1f" right-aligns the seconds in six columns, so 12.34 gives a line like "  12.3 s  click
    // Login".
    return QString::asprintf("%6.1f", step.at) + QStringLiteral(" s  ") + kind + QStringLiteral("  ") + step.title;
}

} // namespace

QString cleanName(const QString &name)
{
    QString kept;
    // toUcs4 yields whole code points, so a character outside the BMP is kept or replaced as one
    // unit, never half a surrogate pair.
    for (const char32_t c : name.toUcs4())
        kept += keptInName(c) ? QString::fromUcs4(&c, 1) : QStringLiteral(" ");
    // Splitting with SkipEmptyParts collapses runs of spaces and drops them at both ends, so
    // "GST/ret..2024" becomes "GST ret 2024". The result is then cut to 60 characters.
    return Characters::left(kept.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char(' ')), 60);
}

Folder recordFolder(const QJsonObject &args)
{
    // The client is trimmed but not cleaned. Empty, "firm" or "00 firm" in any case all select the
    // firm folder.
    const QString client = Characters::trimSpacesTabs(stringArg(args, "client"));
    const QString name = cleanName(Characters::trimSpacesTabs(stringArg(args, "name")));
    // This also catches names made only of dropped characters, such as "///".
    if (name.isEmpty())
        return {std::nullopt, QStringLiteral("Give the video a short name.")};
    const QString root = WorkPaths::root();
    QString base;
    const QString lower = client.toLower();
    if (client.isEmpty() || lower == QLatin1String("00 firm") || lower == QLatin1String("firm")) {
        base = QDir(root).filePath(QStringLiteral("00 Firm"));
    } else {
        // A refusal from ErpTools is returned as it stands, before the missing-path case is
        // considered.
        const ErpTools::ClientFolder found = ErpTools::clientFolder(client);
        if (!found.refusal.isEmpty())
            return {std::nullopt, found.refusal};
        if (!found.path)
            return {std::nullopt, QStringLiteral("No client folder called \"") + client +
                                      QStringLiteral("\" in the workspace. Use the exact folder name, or 00 Firm.")};
        base = *found.path;
    }
    // The folder is base/Videos/name. Nothing is created here.
    const QString folder = QDir(base).filePath(QStringLiteral("Videos/") + name);
    // A client folder (or its Videos folder) that is a link leading out of
    // the workspace would put the recording outside it.
    if (!WorkPaths::inside(WorkPaths::resolved(folder), root))
        return {std::nullopt, QStringLiteral("The folder for \"") + name +
                                  QStringLiteral("\" leads outside the workspace. Use a client folder inside it, or "
                                                 "00 Firm.")};
    // On success the path is set and the error is empty.
    return {folder, QString()};
}

QVector<RecordRender::Line> narration(const QJsonValue &lines)
{
    QVector<RecordRender::Line> out;
    // A value that is not an array gives an empty list. Items without a string text are skipped. A
    // missing or non-numeric "at" counts as 0, a negative one is raised to 0, and text is cut to
    // 300 characters.
    for (const QJsonValue &item : lines.toArray()) {
        const QJsonObject o = item.toObject();
        const QJsonValue text = o.value(QLatin1String("text"));
        if (!text.isString())
            continue;
        const QJsonValue at = o.value(QLatin1String("at"));
        const double seconds = at.isDouble() ? at.toDouble() : 0;
        out.append(RecordRender::Line{std::max(0.0, seconds), Characters::left(text.toString(), 300)});
    }
    return out;
}

void start(QObject &paneObject, const QJsonObject &args, const BrowserMCP::Done &done)
{
    BrowserPane *pane = PaneTool::paneOf(paneObject, done);
    if (!pane)
        return;
    const Folder resolved = recordFolder(args);
    if (!resolved.path) {
        done(answer(resolved.error, true));
        return;
    }
    // A name already recorded gets "-2", "-3", ... rather than being overwritten.
    QString folder = *resolved.path;
    // parent and cleaned come from the first folder, so the candidates run "Filing-2", "Filing-3"
    // rather than "Filing-2-3". The loop stops at the first folder without raw.mp4, so an existing
    // folder lacking one is reused.
    const QString parent = QFileInfo(folder).path();
    const QString cleaned = QFileInfo(folder).fileName();
    for (int n = 2; QFileInfo::exists(QDir(folder).filePath(QStringLiteral("raw.mp4"))); ++n)
        folder = QDir(parent).filePath(cleaned + QLatin1Char('-') + QString::number(n));
    // The final folder's name, suffix included, becomes the recording's name.
    const QString name = QFileInfo(folder).fileName();

    // QPointer turns null if the pane is destroyed during the modal question that follows.
    QPointer<BrowserPane> p(pane);
    // The window is shown and raised first, so the CA sees the pane being asked about.
    if (QWidget *window = pane->window()) {
        window->show();
        window->raise();
        window->activateWindow();
    }
    Dialogs::Alert ask;
    ask.title = QStringLiteral("Record the Browser pane?");
    ask.text = QStringLiteral("Velto will record what the Browser pane shows into\n") + BrowserMCP::relative(folder) +
               QStringLiteral("\n\nPasswords, OTPs, captchas, PAN, Aadhaar, mobile numbers, emails and bank numbers "
                              "are hidden in the video. Nothing outside the Browser pane is recorded. Stop any time "
                              "from the REC button at the top.");
    ask.buttons = {QStringLiteral("Start recording"), QStringLiteral("Not now")};
    // Only the first button, index 0, counts as approval.
    if (!Tool::approved(BrowserMCP::textAnswer(done), [&ask] { return Dialogs::ask(ask) == 0; },
                        QStringLiteral("The CA chose not to record. Carry on without a recording."), false,
                        QStringLiteral("recorded")))
        return;
    // The pane may have closed while the CA was asked.
    if (!p) {
        done(answer(PaneTool::NO_WINDOW, true));
        return;
    }
    // start returns an error only on failure, and that error is passed on as a failed answer.
    if (const auto error = PaneRecorder::shared().start(p, folder, name)) {
        done(answer(error->description(), true));
        return;
    }
    done(answer(QStringLiteral("Recording into ") + BrowserMCP::relative(folder) +
                QStringLiteral("/. Call record_mark at each step, and record_stop when the work is done.")));
}

void mark(QObject &, const QJsonObject &args, const BrowserMCP::Done &done)
{
    const QString title = Characters::trimSpacesTabs(stringArg(args, "title"));
    if (title.isEmpty()) {
        done(answer(QStringLiteral("Give the step a title."), true));
        return;
    }
    // mark returns nothing when no recording is running.
    const std::optional<PaneRecorder::Step> step = PaneRecorder::shared().mark(title);
    if (!step) {
        done(answer(QStringLiteral("Nothing is being recorded. Call record_start first."), true));
        return;
    }
    done(answer(QStringLiteral("Step ") + QString::number(step->n) + QStringLiteral(" at ") +
                QString::asprintf("%.1f", step->at) + QStringLiteral(" s: ") + step->title));
}

void status(QObject &, const QJsonObject &, const BrowserMCP::Done &done)
{
    const PaneRecorder &recorder = PaneRecorder::shared();
    // While recording, the reply gives the elapsed whole seconds. Otherwise it describes the last
    // finished recording, if there is one.
    if (recorder.isRecording()) {
        done(answer(QStringLiteral("Recording ") + recorder.name() + QStringLiteral(" for ") +
                    QString::number(whole(recorder.seconds())) + QStringLiteral(" s.")));
        return;
    }
    const std::optional<PaneRecorder::Summary> last = recorder.lastSummary();
    if (!last) {
        done(answer(QStringLiteral("Not recording.")));
        return;
    }
    done(answer(QStringLiteral("Not recording. Last: ") + last->name + QStringLiteral(", ") +
                QString::number(whole(last->seconds)) + QStringLiteral(" s, ") + QString::number(last->steps.size()) +
                QStringLiteral(" steps.")));
}

void stop(QObject &, const QJsonObject &, const BrowserMCP::Done &done)
{
    // done is captured by value because the outcome arrives through a callback. An outcome with
    // neither an error nor a summary is reported as not recording.
    PaneRecorder::shared().stop([done](const PaneRecorder::Outcome &outcome) {
        if (outcome.error)
            done(answer(outcome.error->description(), true));
        else if (outcome.summary)
            done(answer(BrowserMCP::stopReport(*outcome.summary)));
        else
            done(answer(PaneRecorder::RecordError::notRecording().description(), true));
    });
}

void render(QObject &, const QJsonObject &args, const BrowserMCP::Done &done)
{
    // A recording still being finished has no complete video yet either.
    if (PaneRecorder::shared().isRecording() || PaneRecorder::shared().isFinishing()) {
        done(answer(QStringLiteral("Stop the recording first (record_stop)."), true));
        return;
    }
    const Folder resolved = recordFolder(args);
    if (!resolved.path) {
        done(answer(resolved.error, true));
        return;
    }
    // voice defaults to "system". Only "cloud" and "mine" are refused here, and any other value
    // goes to render as given.
    const QString voice = stringArg(args, "voice", QStringLiteral("system"));
    if (voice == QLatin1String("cloud") || voice == QLatin1String("mine")) {
        done(answer(QStringLiteral("The Hallix cloud voice and the CA's own voice arrive in the next update. Use voice "
                                   "system (the computer's voice) or none for now."),
                    true));
        return;
    }
    // captions default to true unless a boolean is given.
    const QJsonValue captions = args.value(QLatin1String("captions"));
    const QString folder = *resolved.path;
    // The folder comes from client and name with no suffix search. To render "Filing-2", name must
    // therefore be "Filing-2", which stopReport supplies as summary.name; cleanName keeps the
    // hyphen.
    RecordRender::render(folder, QFileInfo(folder).fileName(), narration(args.value(QLatin1String("lines"))), voice,
                         stringArg(args, "language", QStringLiteral("en")), captions.isBool() ? captions.toBool() : true,
                         [done](const RecordRender::Result &result) {
                             // The result is handed to Dispatch::onMain, so done is called from
                             // there.
                             Dispatch::onMain([done, result] {
                                 // A result that is not ok, or that has no output, is a failure. A
                                 // generic message is used when it carries no error.
                                 if (!result.ok() || !result.output) {
                                     done(answer(result.error ? result.error->description()
                                                              : QStringLiteral("The video could not be made."),
                                                 true));
                                     return;
                                 }
                                 const RecordRender::Output &out = *result.output;
                                 QString text = QStringLiteral("Video ready: ") + BrowserMCP::relative(out.video) +
                                                QStringLiteral(" (") + PageTools::decimal(out.seconds) +
                                                QStringLiteral(" s)\nCaptions: ") + BrowserMCP::relative(out.srt) +
                                                QStringLiteral("\nPoster: ") + BrowserMCP::relative(out.poster);
                                 // Notes appear only when render changed something.
                                 if (!out.notes.isEmpty())
                                     text += QStringLiteral("\nChanged: ") + out.notes.join(QStringLiteral("; "));
                                 done(answer(text));
                             });
                         });
}

} // namespace RecordTools

// The report is the line of totals, the hidden-field counts, a blank line, the step list (or
// "(none logged)"), another blank line, then the instruction naming this recording for
// record_render.
QString BrowserMCP::stopReport(const PaneRecorder::Summary &summary)
{
    QStringList steps;
    for (const PaneRecorder::Step &step : summary.steps)
        steps << RecordTools::stepLine(step);
    // The empty QString entries become blank lines when the lines are joined with '\n'.
    const QStringList lines{
        QStringLiteral("Recorded ") + summary.name + QStringLiteral(": ") + PageTools::decimal(summary.seconds) +
            QStringLiteral(" s, ") + QString::number(summary.framesWritten) + QStringLiteral(" frames written, ") +
            QString::number(summary.framesDropped) + QStringLiteral(" left out because they could not be checked."),
        QStringLiteral("Hidden by the page check (field kind and frames): ") + RecordTools::counts(summary.hiddenByPage) +
            QStringLiteral(". Caught by OCR on top: ") + RecordTools::counts(summary.hiddenByOCR) + QStringLiteral("."),
        QString(),
        QStringLiteral("Steps (seconds · kind · label):"),
        steps.isEmpty() ? QStringLiteral("(none logged)") : steps.join(QLatin1Char('\n')),
        QString(),
        QStringLiteral("Next: write one narration line per logical step (8 to 16 words, the CA's language, no figures "
                       "or identity numbers), show them to the CA, then call record_render with client, name \"") +
            summary.name + QStringLiteral("\", lines [{at, text}], voice and language."),
    };
    return lines.join(QLatin1Char('\n'));
}
