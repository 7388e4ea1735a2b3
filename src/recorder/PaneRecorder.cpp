/*
 * Records a browser pane, or an area whose frames come from a capture callback, into raw.mp4 in a
 * chosen folder, collecting steps and clicks and writing steps.json at the end. start and
 * startWindow share begin, which creates the folder and opens the frame writer, and finishStart,
 * which resets per-run state and starts a precise timer at fps() that drives tick. stop asks the
 * writer to finish; its callback reaches finish, which builds the summary, and settle, which
 * answers every caller that waited, so stops made while finishing share one outcome. A run's data
 * lives in a shared Recording that the writer's callback keeps alive.
 */
#include "recorder/PaneRecorder.h"
#include "core/Characters.h"
#include "browser/BrowserPane.h"
#include "core/Globals.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/WebView.h"
#include "recorder/Recording.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStringDecoder>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <filesystem>

namespace {

// Rounds to one decimal: 3.14 gives 3.1 and 2.25 gives 2.3, halves rounding away from zero.
double roundTenth(double v)
{
    return std::round(v * 10.0) / 10.0;
}

} // namespace

PaneRecorder::PaneRecorder() = default;

PaneRecorder::~PaneRecorder()
{
    // The timer goes first, so no tick runs while the recorder is torn down.
    delete timer_;
    // A recording cut off by the recorder's end leaves no half-written video.
    if (rec_ && rec_->writer && (isRecording_ || rec_->finishing))
        rec_->writer->cancel();
}

PaneRecorder &PaneRecorder::shared()
{
    // Created on first use and kept for the process's life.
    static PaneRecorder *recorder = new PaneRecorder;
    return *recorder;
}

double PaneRecorder::fpsFrom(const QProcessEnvironment &env)
{
    // The rate is read only when both variables are set; otherwise, or for a value that is not a
    // finite number, it is 10.
    if (!env.contains(QStringLiteral("VELTO_DEMO_HOME")) || !env.contains(QStringLiteral("VELTO_RECORD_FPS")))
        return 10;
    bool ok = false;
    const double v = env.value(QStringLiteral("VELTO_RECORD_FPS")).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return 10;
    // Clamped to 5–30: 45 gives 30, 2.5 gives 5.
    return std::max(5.0, std::min(30.0, v));
}

double PaneRecorder::fps()
{
    // Read once per process; later changes to the environment are not seen.
    static const double rate = fpsFrom(QProcessEnvironment::systemEnvironment());
    return rate;
}

// Canvas in pixels: points times scale, narrowed to 1920 wide (3840 in demo scale) keeping the
// aspect ratio, each side floored to an even number; 1200×801 points at scale 2 gives 2400×1602,
// narrowed to 1920×1281.6, then 1920×1280.
QSize PaneRecorder::canvasFor(const QSizeF &points, double scale, bool demoScale)
{
    double w = points.width() * scale;
    double h = points.height() * scale;
    const double limit = demoScale ? 3840 : 1920;
    if (w > limit) {
        h = limit * h / w;
        w = limit;
    }
    const auto even = [](double v) { return int(std::floor(v / 2)) * 2; };
    return QSize(even(w), even(h));
}

// Replaceable, and may be empty, in which case only bundledScript is tried.
std::function<QString()> PaneRecorder::devScript = &PaneRecorder::besideProgram;

QString PaneRecorder::besideProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/web/record-privacy.js");
}

QString PaneRecorder::loadScript()
{
    // bundledScript wins when it names an existing file; a missing file, an unreadable file or
    // invalid UTF-8 gives an empty string, which start reports as no script.
    QString path = bundledScript;
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        path = devScript ? devScript() : QString();
        if (path.isEmpty() || !QFileInfo::exists(path))
            return {};
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    auto decode = QStringDecoder(QStringDecoder::Utf8);
    const QString text = decode(bytes);
    if (decode.hasError())
        return {};
    return text;
}

double PaneRecorder::now() const
{
    // Steady-clock seconds since finishStart, unaffected by changes to the wall clock.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}


double PaneRecorder::seconds() const
{
    // The last summary's rounded length once stopped; 0 before any run has produced one.
    if (isRecording_)
        return now();
    return lastSummary_ ? lastSummary_->seconds : 0;
}

bool PaneRecorder::isFinishing() const
{
    return rec_ && rec_->finishing;
}

// These read the current or last run's Recording; before any run they answer empty or zero.
QVector<PaneRecorder::Step> PaneRecorder::steps() const
{
    return rec_ ? rec_->steps : QVector<Step>();
}

QVector<PaneRecorder::Click> PaneRecorder::clicks() const
{
    return rec_ ? rec_->clicks : QVector<Click>();
}

qint64 PaneRecorder::written() const
{
    return rec_ ? rec_->written : 0;
}

qint64 PaneRecorder::dropped() const
{
    return rec_ ? rec_->dropped : 0;
}

double PaneRecorder::longestLag() const
{
    return rec_ ? rec_->longestLag : 0;
}

void PaneRecorder::tellTick()
{
    if (onTick)
        onTick(seconds());
}

std::optional<PaneRecorder::RecordError> PaneRecorder::start(BrowserPane *pane, const QString &folder,
                                                              const QString &name)
{
    if (isRecording_ || isFinishing())
        return RecordError::busy();
    BrowserTab *tab = pane ? pane->activeTab() : nullptr;
    // Needs an active tab whose web view is wider than 100 pixels.
    if (!tab || tab->web()->width() <= 100)
        return RecordError::noBrowser();
    // The privacy script is loaded on the first start and kept for later runs.
    if (privacySource_.isEmpty()) {
        privacySource_ = loadScript();
        if (privacySource_.isEmpty())
            return RecordError::noScript();
    }
    capture_ = nullptr;
    QWidget *window = pane->window();
    const bool inWindow = window && window->isVisible() && window->windowHandle();
    // The window's device pixel ratio when it is shown on screen, else 2.
    const double scale = inWindow ? window->devicePixelRatioF() : 2.0;
    // begin touches no recorder state until it succeeds, so a failed start leaves the previous
    // run's results readable.
    if (auto err = begin(folder, QSizeF(tab->web()->size()), scale))
        return err;
    pane_ = pane;
    name_ = name;
    rec_->name = name;
    finishStart();
    return std::nullopt;
}

std::optional<PaneRecorder::RecordError> PaneRecorder::startWindow(const QSizeF &points, double scale,
                                                                    const QString &folder, const QString &name,
                                                                    Capture capture)
{
    if (isRecording_ || isFinishing())
        return RecordError::busy();
    if (auto err = begin(folder, points, scale))
        return err;
    // No pane: frames are to come from the capture callback stored below.
    pane_ = nullptr;
    name_ = name;
    rec_->name = name;
    capture_ = std::move(capture);
    finishStart();
    return std::nullopt;
}

std::optional<PaneRecorder::RecordError> PaneRecorder::begin(const QString &folder, const QSizeF &points, double scale)
{
    std::error_code ec;
    // The error-code form reports failure in ec instead of throwing; an existing folder is no
    // error.
    std::filesystem::create_directories(std::filesystem::path(folder.toStdString()), ec);
    if (ec || !QFileInfo(folder).isDir())
        return RecordError::platform(QStringLiteral("The folder “%1” could not be created: %2.")
                                         .arg(folder, QString::fromStdString(ec ? ec.message() : "not a folder")));
    const QString raw = QDir(folder).filePath(QStringLiteral("raw.mp4"));
    // An earlier raw.mp4 is removed so the writer starts a fresh file.
    QFile::remove(raw);
    canvas_ = canvasFor(points, scale, demoRecordScale.has_value());

    auto rec = std::make_shared<Recording>();
    rec->folder = folder;
    rec->canvas = canvas_;
    FrameWriter::Options options;
    // 24 or 6 million bits per second, a key frame every 30 frames, and pending frames allowed up
    // to both backlogs together.
    options.bitRate = demoRecordScale.has_value() ? 24'000'000 : 6'000'000;
    options.keyInterval = 30;
    options.maxPending = PANE_BACKLOG + WINDOW_BACKLOG;
    QString error;
    Media::OpenError kind = Media::OpenError::File;
    rec->writer = FrameWriter::open(raw, canvas_, options, &error, &kind);
    if (!rec->writer) {
        // A file problem becomes a platform error with the writer's text; a refused format or
        // failed start becomes a writer error.
        switch (kind) {
        case Media::OpenError::File:
            return RecordError::platform(error);
        case Media::OpenError::Format:
            return RecordError::writer(QStringLiteral("the video writer refused the format"));
        case Media::OpenError::Start:
            return RecordError::writer(error.isEmpty() ? QStringLiteral("could not start") : error);
        }
    }
    // rec_ and folder_ change only once the writer is open.
    rec_ = rec;
    folder_ = folder;
    return std::nullopt;
}

void PaneRecorder::finishStart()
{
    lastPage_.clear();
    lastFocus_.clear();
    inFlight_ = false;
    pendingWrites_ = 0;
    // The start is stamped on the steady clock for step times and on the wall clock in
    // milliseconds.
    started_ = std::chrono::steady_clock::now();
    startedEpochMs_ = double(QDateTime::currentMSecsSinceEpoch());
    isRecording_ = true;
    lastSummary_.reset();
    lastOutcome_.reset();

    delete timer_;
    timer_ = new QTimer(this);
    timer_->setTimerType(Qt::PreciseTimer);
    // 100 ms at 10 frames per second; at 30 it is lround(33.3), 33 ms.
    timer_->setInterval(int(std::lround(1000.0 / fps())));
    connect(timer_, &QTimer::timeout, this, &PaneRecorder::tick);
    timer_->start();
    if (underWay)
        underWay(folder_);
    if (onTick)
        onTick(0.0);
}

PaneRecorder::Step PaneRecorder::addStep(const QString &kind, const QString &title, std::optional<double> at)
{
    Step s;
    // Steps are numbered from 1 in recording order; without a recording the step is numbered 1 and
    // not stored.
    s.n = rec_ ? rec_->steps.size() + 1 : 1;
    // at defaults to now, rounded to a tenth: 12.34 s becomes 12.3.
    s.at = roundTenth(at.value_or(now()));
    s.kind = kind;
    s.title = title;
    if (rec_)
        rec_->steps.append(s);
    return s;
}

std::optional<PaneRecorder::Step> PaneRecorder::mark(const QString &title)
{
    if (!isRecording_)
        return std::nullopt;
    // Titles are cut to 80 characters.
    return addStep(QStringLiteral("mark"), Characters::left(title, 80));
}

void PaneRecorder::stop(std::function<void(const Outcome &)> done)
{
    // Only a live run with a writer is stopped: the timer goes, elapsed seconds are kept and done
    // waits for the writer.
    if (isRecording_ && rec_ && rec_->writer) {
        isRecording_ = false;
        delete timer_;
        timer_ = nullptr;
        const double secs = now();
        auto rec = rec_;
        rec->finishing = true;
        rec->waiting.push_back(std::move(done));
        // A recorder destroyed before the writer reports drops the result; rec is kept alive by
        // the capture.
        QPointer<PaneRecorder> self(this);
        // The writer answers every frame handed in before this, then closes
        // the file; the counts are therefore complete when it reports.
        // The video ends at the stop, however long its last frame stood.
        rec->writer->finish(
            [self, rec, secs](bool ok, const QString &error) {
                if (self)
                    self->finish(rec, secs, ok, error);
            },
            secs);
        return;
    }
    // A stop during finishing waits for the same outcome as the first.
    if (rec_ && rec_->finishing) {
        rec_->waiting.push_back(std::move(done));
        return;
    }
    // Without a run, the last outcome is answered at once, else a not-recording error.
    if (lastOutcome_) {
        if (done)
            done(*lastOutcome_);
        return;
    }
    if (done)
        done(Outcome{std::nullopt, RecordError::notRecording()});
}

void PaneRecorder::finish(const std::shared_ptr<Recording> &rec, double secs, bool ok, const QString &error)
{
    Summary sum;
    sum.name = rec->name;
    sum.folder = rec->folder;
    sum.seconds = roundTenth(secs);
    sum.width = rec->canvas.width();
    sum.height = rec->canvas.height();
    sum.steps = rec->steps;
    sum.clicks = rec->clicks;
    sum.hiddenByPage = rec->hiddenByPage;
    sum.hiddenByOCR = rec->hiddenByOCR;
    sum.framesWritten = rec->written;
    sum.framesDropped = rec->dropped;

    // With no frame written there is no steps.json, lastSummary_ is left as it was and the outcome
    // carries no summary.
    if (rec->written == 0) {
        // A video without a frame is of no use to anyone.
        QFile::remove(QDir(rec->folder).filePath(QStringLiteral("raw.mp4")));
        if (onTick)
            onTick(std::nullopt);
        settle(rec, Outcome{std::nullopt,
                            RecordError::writer(QStringLiteral(
                                "no frame could be recorded — was the Browser pane showing a portal page?"))});
        return;
    }
    // steps.json is written even when the writer failed, so the summary survives a broken video.
    Files::writeAtomic(QDir(rec->folder).filePath(QStringLiteral("steps.json")),
                       QJsonDocument(sum.toJson()).toJson(QJsonDocument::Indented));
    lastSummary_ = sum;
    if (onTick)
        onTick(std::nullopt);
    if (!ok)
        settle(rec, Outcome{sum, RecordError::writer(error.isEmpty() ? QStringLiteral("the video could not be finished")
                                                                     : error)});
    else
        settle(rec, Outcome{sum, std::nullopt});
}

void PaneRecorder::settle(const std::shared_ptr<Recording> &rec, const Outcome &outcome)
{
    // Cleared first, so a stop made from inside a callback finds no run and gets lastOutcome_, set
    // just below.
    rec->finishing = false;
    // Before the waiting callers hear: one of them may be the app leaving.
    if (filesWritten)
        filesWritten();
    lastOutcome_ = outcome;
    // The list is taken before any callback runs, so each waiter is answered once.
    const auto waiting = std::move(rec->waiting);
    rec->waiting.clear();
    for (const auto &done : waiting)
        if (done)
            done(outcome);
}
