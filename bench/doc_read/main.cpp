// How long doc_text takes on documents that are slow to read, and how long a
// quit waits for a read under way. Files made in a throwaway folder:
//   nested.html  1 MB: 200,000 nested <div>s, never closed
//   ledger.html  3 MB: a ledger export, one table row per entry
//   long.pdf     a 400-page PDF of ledger lines
//   year.pdf     a 5,000-page PDF, one ledger line a page
//   claims.pdf   one page whose page tree claims 1,000,000
//   bomb.pdf     one page whose content stream unpacks to 6 GB (6 MB file)
// For each: the time to its answer (median of --runs, default 3) and the
// answer's first line; then the peak memory (VmHWM) of this process, which
// asks for the reads as the app does, and a bound on the largest peak of the
// PDF reader processes (velto-pdf-text) it started; then, for the ledger and the PDF,
// the time from a quit (cancel every read, then wait for the background
// threads, as the application does when it ends) to the end of a read
// started just before.
//
//   doc_read [--runs N]
#include "DocSamples.h"
#include "platform/Dispatch.h"
#include "toolserver/DocText.h"

#include <QApplication>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

QByteArray ledgerHtml()
{
    QByteArray out = "<html><head><title>Ledger</title><style>td{padding:2px}</style></head><body>"
                     "<h2>Sales A/c, 1-Apr-2026 to 31-Mar-2027</h2><table border=1>\n"
                     "<tr><th>Date</th><th>Particulars</th><th>Vch Type</th><th>Vch No.</th><th>Debit</th>"
                     "<th>Credit</th></tr>\n";
    for (int row = 0; out.size() < 3 * 1024 * 1024; ++row) {
        const QByteArray n = QByteArray::number(row);
        out += "<tr><td>" + QByteArray::number(1 + row % 28) + "-Apr-2026</td><td><font face='Arial'>Quenby Traders &amp; Co. (GSTIN 24AAQFK" +
               n + "M1Z8)</font></td><td>Sales</td><td align='right'>INV-" + n +
               "</td><td align='right'>&nbsp;</td><td align='right'>1,18,000.00</td></tr>\n";
    }
    return out + "</table></body></html>\n";
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A PDF of ledger lines, linesPerPage on every page.
bool writePdf(const QString &path, int pages, int linesPerPage)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&writer);
    if (!painter.isActive())
        return false;
    QFont font = painter.font();
    font.setPointSize(8);
    painter.setFont(font);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        for (int line = 0; line < linesPerPage; ++line)
            painter.drawText(200, 200 + line * 220,
                             QStringLiteral("%1-Apr-2026  Quenby Traders & Co.  Sales  INV-%2  1,18,000.00")
                                 .arg(1 + line % 28)
                                 .arg(page * linesPerPage + line));
    }
    return painter.end();
}

QByteArray pageTree(const QByteArray &count, const QByteArray &contents)
{
    return DocSamples::pdfObjects({"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [3 0 R] /Count " + count + " >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
                                   contents});
}

// A content stream of megabytes of spaces, deflated.
QByteArray bombStream(int megabytes)
{
    const QByteArray data = DocSamples::deflatedSpaces(megabytes);
    return "<< /Length " + QByteArray::number(data.size()) + " /Filter /FlateDecode >>\nstream\n" + data +
           "\nendstream";
}

// Peak resident memory in MB: this process's (VmHWM), and the largest of
// its ended children's. A child's peak counts from its fork, before the
// reader program replaces the copy of this process: it is an upper bound.
double selfPeakMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

double childrenPeakMb()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void timeRead(const QString &path, int runs)
{
    std::vector<double> times;
    QString head;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const auto answer = DocText::read(path, 0, 0);
        times.push_back(msSince(start));
        head = answer.first.section(QLatin1Char('\n'), 0, 0).left(110);
    }
    std::sort(times.begin(), times.end());
    std::printf("%-12s read in %8.1f ms (median of %d, %.1f-%.1f)  %s\n", qPrintable(path.section('/', -1)),
                times[times.size() / 2], runs, times.front(), times.back(), qPrintable(head));
    std::printf("%-12s peak memory so far: this process %.0f MB, PDF reader processes at most %.0f MB\n", "",
                selfPeakMb(), childrenPeakMb());
}

// A read on a background thread, a quit after afterMs: the time from the quit
// to the last background thread being free.
void timeQuit(const QString &path, int afterMs)
{
    std::atomic<bool> ended{false};
    QString answer;
    const auto started = Clock::now();
    Dispatch::runInBackground([&] {
        answer = DocText::read(path, 0, 0).first.section(QLatin1Char('\n'), 0, 0);
        ended = true;
    });
    QThread::msleep(afterMs);
    const bool endedBefore = ended;
    const auto quit = Clock::now();
    DocText::cancelAll();
    QThreadPool::globalInstance()->waitForDone();
    std::printf("%-12s quit %d ms into the read: free %.1f ms later (read %s)  %s\n",
                qPrintable(path.section('/', -1)), afterMs, msSince(quit),
                endedBefore ? "had already ended" : "was stopped", qPrintable(answer.left(80)));
    (void)started;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int runs = 3;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--runs")
            runs = std::max(1, QByteArray(argv[i + 1]).toInt());

    QTemporaryDir dir;
    const QString nested = dir.filePath("nested.html");
    const QString ledger = dir.filePath("ledger.html");
    const QString pdf = dir.filePath("long.pdf");
    const QString year = dir.filePath("year.pdf");
    const QString claims = dir.filePath("claims.pdf");
    const QString bomb = dir.filePath("bomb.pdf");
    if (!writeFile(nested, QByteArray("<div>").repeated(200000)) || !writeFile(ledger, ledgerHtml()) ||
        !writePdf(pdf, 400, 60) || !writePdf(year, 5000, 1) ||
        !writeFile(claims, pageTree("1000000", "<< /Length 0 >>\nstream\n\nendstream")) ||
        !writeFile(bomb, pageTree("1", bombStream(6 * 1024)))) {
        std::fprintf(stderr, "doc_read: the files could not be written in %s\n", qPrintable(dir.path()));
        return 1;
    }
    std::printf("doc_read: %d CPUs, nested.html %lld bytes, ledger.html %lld bytes, long.pdf %lld bytes, year.pdf "
                "%lld bytes, claims.pdf %lld bytes, bomb.pdf %lld bytes\n",
                QThread::idealThreadCount(), QFile(nested).size(), QFile(ledger).size(), QFile(pdf).size(),
                QFile(year).size(), QFile(claims).size(), QFile(bomb).size());
    std::printf("doc_read: peak memory before the reads: this process %.0f MB\n", selfPeakMb());
    for (const QString &path : {nested, ledger, pdf, year, claims, bomb})
        timeRead(path, runs);
    for (const QString &path : {ledger, pdf})
        timeQuit(path, 100);
    return 0;
}
