/*
 * Turns a file on disk into text for the doc_text tool, within the caller's Bound of time, nesting
 * depth and cancellation. read accepts only an ordinary file, refuses unknown extensions and
 * oversized files, then sends TXT and MD to a streaming UTF-8 reader, PDF to a separate reader
 * process whose replies ReaderReply parses as they arrive, and the other formats to readers given
 * the path or the file's bytes. Every reader shares the one Bound, and a stop it records is turned
 * into a message by stopped. Each answer from read pairs text with a flag that is true when the
 * text explains a refusal or failure instead of giving content.
 */
#include "toolserver/DocText.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "skills/SkillText.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringDecoder>
#include <vector>

namespace DocText {

namespace {

// Each Bound copies this value when constructed; cancelAll increments it, so every Bound made
// earlier reports Cancelled at its next exceeded call, while Bounds made afterwards are
// unaffected.
std::atomic<quint64> cancelGeneration{0};

// White space and line breaks of every kind, at both ends.
QString trimmedPage(const QString &text)
{
    qsizetype start = 0, end = text.size();
    // The byte order mark U+FEFF counts as blank alongside white space, so it is stripped from
    // either end of a page too.
    auto blank = [](QChar c) { return c.isSpace() || c == QChar(0xFEFF); };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

constexpr size_t kChunk = 256 * 1024;

// How many bytes at the end of data begin a UTF-8 sequence that is not
// complete yet (0 to 3).
qsizetype unfinishedTail(const QByteArray &data)
{
    // Example: data ending E2 82 gives back 1 as a continuation byte, then back 2 finds E2, which
    // needs 3 bytes, so 2 bytes are kept; ending E2 82 AC reaches E2 at back 3, needs 3, and keeps
    // 0.
    for (qsizetype back = 1; back <= std::min<qsizetype>(3, data.size()); ++back) {
        const uchar c = uchar(data.at(data.size() - back));
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte: look further back
        const qsizetype need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back ? back : 0;
    }
    return 0;
}

struct PlainText {
    QString text;
    bool more = false; // the file goes on past the text read
};

// The start of a UTF-8 text file, read only as far as the answer can use:
// reading stops once the text holds more than the length limit. Nothing when
// the bytes read are not UTF-8 text (a NUL byte counts as not text).
std::optional<PlainText> readPlainText(int fd, Bound &bound)
{
    // Far more bytes than the limit in characters can ever need.
    constexpr qint64 kMostBytes = 64LL * 1024 * 1024;
    PlainText out;
    QByteArray pending;
    qint64 total = 0;
    std::vector<char> chunk(kChunk);
    for (;;) {
        // Each chunk counts as 256 units of work, so the clock is read on every pass.
        if (bound.exceeded(256))
            return std::nullopt;
        const ssize_t n = Files::readSome(fd, chunk.data(), kChunk);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        total += n;
        pending.append(chunk.data(), n);
        // The check covers the bytes held back from the previous chunk as well as the new ones.
        if (pending.contains('\0'))
            return std::nullopt;
        const qsizetype keep = unfinishedTail(pending);
        // A fresh stateless decoder suffices because the unfinished tail is held back, so each
        // decode sees only whole sequences and any error means the bytes are not UTF-8.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        out.text += decoder.decode(QByteArrayView(pending).first(pending.size() - keep));
        if (decoder.hasError())
            return std::nullopt;
        pending = pending.right(keep);
        // The cheap UTF-16 length test runs first, so characters are counted only once that length
        // has passed cap; the byte ceiling also ends reading.
        if ((out.text.size() > cap && SkillText::characterCount(out.text) > cap) || total >= kMostBytes) {
            out.more = true;
            break;
        }
    }
    // Leftover bytes matter only when the whole file was read; after an early stop they are simply
    // dropped.
    if (!out.more && !pending.isEmpty())
        return std::nullopt; // the file ends inside a character
    if (out.text.startsWith(QChar(0xFEFF)))
        out.text.remove(0, 1);
    return out;
}

QString megabytes(qint64 bytes)
{
    // One decimal below 10 MB, none above: 5242880 bytes gives "5.0 MB", 15728640 gives "15 MB".
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', bytes < 10LL * 1024 * 1024 ? 1 : 0) +
           QStringLiteral(" MB");
}

std::optional<QString> readHtmlFile(const QByteArray &bytes, Bound &bound)
{
    const QString html = decodeHtml(bytes);
    // A little past the limit, so that the answer can say it was cut.
    return readHtml(html, bound, cap + 1);
}

// readerLock guards readerOverride, which setPdfReader may write while pdfReader reads it.
QMutex readerLock;
QString readerOverride;

QString pdfReader()
{
    {
        const QMutexLocker lock(&readerLock);
        if (!readerOverride.isEmpty())
            return readerOverride;
    }
    // An override wins; otherwise the first executable among the program's folder, ../lib/velto
    // and the built-in path is used, and an empty string means none was found.
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString &candidate :
         {dir + QStringLiteral("/velto-pdf-text"), dir + QStringLiteral("/../lib/velto/velto-pdf-text"),
          QStringLiteral(VELTO_PDF_READER_BUILT)})
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    return {};
}

// What the reader process says, taken in as it arrives: the page count,
// then each page's text, or an error.
struct ReaderReply {
    ReaderReply(int from, int to) : from(from), to(to) {}
    // from and to are the range asked for; count is the document's page count once announced, and
    // first and last are the range clamped to it.
    int from, to;
    int count = -1;
    int first = 0, last = 0;
    QByteArray pending;
    qsizetype awaiting = -1; // the bytes of the page under way
    int page = 0;
    bool pageCut = false;
    int pagesRead = 0;
    QByteArray error;
    QString body;
    qsizetype length = 0;
    QList<int> blank;
    std::optional<int> stop;  // the page that crossed the length limit
    std::optional<int> cutPage;
    bool rangeOutside = false;

    // False once nothing more is wanted from the reader.
    bool take(const QByteArray &chunk)
    {
        pending += chunk;
        for (;;) {
            if (awaiting >= 0) {
                // The page's bytes may span several chunks; nothing is taken until all of them are
                // here.
                if (pending.size() < awaiting)
                    return true;
                if (!addPage(QString::fromUtf8(pending.first(awaiting))))
                    return false;
                pending.remove(0, awaiting);
                awaiting = -1;
                continue;
            }
            const qsizetype end = pending.indexOf('\n');
            // With no newline yet, waiting goes on only while under 256 bytes are pending; a
            // longer unfinished line counts as bad output.
            if (end < 0)
                return pending.size() < 256;
            const QList<QByteArray> words = pending.first(end).split(' ');
            pending.remove(0, end + 1);
            if (words.size() == 2 && words[0] == "pages" && count < 0) {
                count = words[1].toInt();
                // Example: from 0, to 0 and 12 pages give 1 to 12; from 5, to 40 give 5 to 12;
                // from 20 gives last 12 below first 20, so the range is outside.
                first = from > 1 ? from : 1;
                last = std::min(to > 0 ? to : count, count);
                if (count < 1 || last < first) {
                    rangeOutside = true;
                    return false;
                }
            } else if (words.size() >= 3 && words[0] == "page" && count >= 0) {
                // Pages must come in order starting at first, and a negative or oversized byte
                // count ends reading.
                page = words[1].toInt();
                awaiting = words[2].toLongLong();
                pageCut = words.size() > 3 && words[3] == "cut";
                // A page's text is cut at the limit: at most 3 bytes a unit.
                if (page != first + pagesRead || awaiting < 0 || awaiting > 3LL * cap)
                    return false;
            } else if (words.size() >= 2 && words[0] == "error") {
                error = words.mid(1).join(' ');
                return false;
            } else {
                // Any other line, including a second "pages" line or a "page" line before "pages",
                // ends reading.
                return false;
            }
        }
    }

    bool addPage(const QString &raw)
    {
        ++pagesRead;
        const QString text = trimmedPage(raw);
        if (text.isEmpty())
            blank.append(page);
        if (pageCut)
            cutPage = page;
        const QString block = QStringLiteral("\n--- page %1 of %2 ---\n").arg(page).arg(count) + text + QLatin1Char('\n');
        body += block;
        // The page separator line counts toward the length as well as the page text.
        length += SkillText::characterCount(block);
        // The page that crosses the limit stays whole.
        if (length > cap) {
            stop = page;
            return false;
        }
        // After the last page of the range no more output is wanted.
        return page < last;
    }

    // False when the reply ended early, for example because the process died or hit its memory
    // limit before every requested page arrived.
    bool complete() const { return count >= 0 && (rangeOutside || stop || pagesRead == last - first + 1); }
};

std::pair<QString, bool> readPdf(const QString &path, const QString &name, int from, int to, qint64 size,
                                 Bound &bound)
{
    const QString smaller = QStringLiteral(" Ask the CA for a smaller copy or only the pages that matter.");
    const QString program = pdfReader();
    if (program.isEmpty())
        return {name + QStringLiteral(" was not read: the PDF reader (velto-pdf-text) is missing from this "
                                      "installation."),
                true};
    Process::Spec spec;
    spec.program = program;
    spec.args = {path, QString::number(from), QString::number(to), QString::number(maxUnpackedBytes),
                 QString::number(cap)};
    spec.input = Process::Stream::Null;
    ReaderReply pages(from, to);
    // The memory allowed to the reader is the configured amount plus the PDF's own size.
    const qint64 memory = pdfMemoryBytes.load() + size;
    const Process::Bounded run = Process::runBounded(
        spec, memory, [&](const QByteArray &chunk) { return pages.take(chunk); },
        [&] { return bound.exceeded(256); });
    // An empty answer here is replaced by read with the message from stopped.
    if (bound.stop() != Bound::Stop::None)
        return {};
    if (run.ending == Process::Bounded::Ending::NotStarted)
        return {name + QStringLiteral(" was not read: the PDF reader could not start (") + run.error +
                    QStringLiteral(")."),
                true};

    if (pages.error == "password")
        return {name + QStringLiteral(" is password-protected. Ask the CA for an unlocked copy."), true};
    if (pages.error == "damaged")
        return {name + QStringLiteral(" could not be opened as a PDF. It may be damaged."), true};
    if (pages.error.startsWith("unpacks "))
        return {name + QStringLiteral(" is too large to read: the content of page %1 unpacks to more than %2.")
                           .arg(QString::fromLatin1(pages.error.mid(8)), megabytes(maxUnpackedBytes)) +
                    smaller,
                true};
    // Errors the reader names are reported first; only then is an unfinished reply put down to
    // memory or damage.
    if (!pages.complete())
        return {name + QStringLiteral(" could not be read: reading it went past the memory limit of %1, or the "
                                      "file is damaged.")
                           .arg(megabytes(memory)) +
                    smaller,
                true};
    if (pages.rangeOutside)
        return {name + QStringLiteral(" has %1 pages; the range %2-%3 is outside it.").arg(pages.count).arg(from).arg(to),
                true};

    // When reading stopped for length, the range given ends at the stop page, not at the last page
    // asked for.
    QString header = name + QStringLiteral(": PDF, %1 pages, pages %2-%3 read from the text layer.")
                                .arg(pages.count)
                                .arg(pages.first)
                                .arg(pages.stop.value_or(pages.last));
    if (!pages.blank.isEmpty()) {
        QStringList numbers;
        for (int i : pages.blank)
            numbers.append(QString::number(i));
        header += QStringLiteral(" No text on page(s) ") + numbers.join(QStringLiteral(", ")) +
                  QStringLiteral("; those are probably scans and must be read as images.");
    }
    if (pages.cutPage)
        header += QStringLiteral(" Page %1 alone is longer than the limit; only its first %2 characters are given.")
                      .arg(*pages.cutPage)
                      .arg(cap);
    // A stop on the last page of the range needs no further call, so no hint is given.
    if (pages.stop && *pages.stop < pages.last)
        header += QStringLiteral(" Stopped at page %1 for length; call again with from_page %2.")
                      .arg(*pages.stop)
                      .arg(*pages.stop + 1);
    return {header + QLatin1Char('\n') + pages.body, false};
}

// The answer for a read stopped by its bound.
std::pair<QString, bool> stopped(const QString &name, Bound::Stop stop)
{
    const QString simpler = QStringLiteral(" Ask the CA for a simpler copy, such as a PDF or plain text.");
    switch (stop) {
    case Bound::Stop::TooDeep:
        return {name + QStringLiteral(" is too complex to read: its parts nest more than %1 levels deep.").arg(maxDepth) +
                    simpler,
                true};
    case Bound::Stop::TooLong:
        return {name + QStringLiteral(" is too complex to read: reading it took longer than %1 seconds.")
                           .arg(timeLimitMs.load() / 1000.0) +
                    simpler,
                true};
    case Bound::Stop::Cancelled:
    case Bound::Stop::None:
        break;
    }
    // Cancelled, and None should it ever get here, both give the quitting message.
    return {name + QStringLiteral(" was not read: Velto is quitting."), true};
}

} // namespace

void setPdfReader(const QString &program)
{
    const QMutexLocker lock(&readerLock);
    readerOverride = program;
}

void cancelAll()
{
    cancelGeneration.fetch_add(1);
}

// The generation is captured here, not in start, so a Bound made before cancelAll stays cancelled
// even if started afterwards.
Bound::Bound() : generation_(cancelGeneration.load())
{
    clock_.start();
}

void Bound::start()
{
    // Restarts the time limit and the work count but keeps any stop already recorded and the
    // captured generation.
    clock_.start();
    work_ = 0;
    nextClock_ = 0;
}

// Once a stop is recorded every later call returns true. The first call always reads the clock
// because work_ and nextClock_ both start at 0; with work 256 per call, as the file readers here
// pass, every call reads it.
bool Bound::exceeded(unsigned work)
{
    if (stop_ != Stop::None)
        return true;
    if (cancelGeneration.load(std::memory_order_relaxed) != generation_) {
        stop_ = Stop::Cancelled;
    } else if (work_ >= nextClock_) {
        // The clock is read after every 256 units of work, not at every character.
        nextClock_ = work_ + 256;
        if (clock_.elapsed() >= timeLimitMs.load(std::memory_order_relaxed))
            stop_ = Stop::TooLong;
    }
    work_ += work;
    return stop_ != Stop::None;
}

bool Bound::deeper(qsizetype depth)
{
    // Depth only sets TooDeep when no other stop is recorded, so the first reason is kept; the
    // result is true for any stop.
    if (depth > maxDepth && stop_ == Stop::None)
        stop_ = Stop::TooDeep;
    return stop_ != Stop::None;
}

std::pair<QString, bool> read(const QString &path, int from, int to, Bound bound)
{
    // The Bound is a copy, so the time limit runs from here for this read alone.
    bound.start();
    const QString name = QFileInfo(path).fileName();
    const QString ext = QFileInfo(path).suffix().toLower();
    const QString EXT = ext.toUpper();
    const std::pair<QString, bool> unreadable{name + QStringLiteral(" could not be read as ") + EXT +
                                                  QStringLiteral(". It may be damaged or not really that format."),
                                              true};

    // Only ordinary files, links resolved: a pipe would wait for a writer
    // forever, a device would never end.
    Files::Regular file;
    Files::openRegular(path, file);
    if (file.outcome == Files::Regular::Outcome::NotRegular)
        return {name + QStringLiteral(" is not an ordinary file (it is a pipe, a device or a folder), so doc_text "
                                      "does not read it."),
                true};

    // Sizes are only judged for a file that opened, so other failures fall through to their own
    // message.
    auto tooLarge = [&](qint64 limit) -> std::optional<std::pair<QString, bool>> {
        if (file.outcome != Files::Regular::Outcome::Ok || file.size <= limit)
            return std::nullopt;
        return std::pair<QString, bool>{name + QStringLiteral(" is ") + megabytes(file.size) +
                                            QStringLiteral("; doc_text reads ") + EXT +
                                            QStringLiteral(" files of up to ") + megabytes(limit) +
                                            QStringLiteral(". Ask the CA for a smaller copy or only the part that matters."),
                                        true};
    };

    if (ext == QLatin1String("pdf")) {
        if (const auto refused = tooLarge(maxPdfBytes))
            return *refused;
        auto answer = readPdf(path, name, from, to, file.size, bound);
        if (bound.stop() != Bound::Stop::None)
            return stopped(name, bound.stop());
        return answer;
    }

    static const QStringList known = {QStringLiteral("docx"), QStringLiteral("doc"),  QStringLiteral("rtf"),
                                      QStringLiteral("odt"),  QStringLiteral("html"), QStringLiteral("htm"),
                                      QStringLiteral("txt"),  QStringLiteral("md")};
    // Unknown extensions are refused before the open outcome is looked at.
    if (!known.contains(ext))
        return {name + QStringLiteral(": .") + ext +
                    QStringLiteral(" is not a type doc_text reads (PDF, DOCX, DOC, RTF, ODT, HTML, TXT, MD). For a "
                                   "photo or scan, read it as an image."),
                true};

    if (file.outcome != Files::Regular::Outcome::Ok)
        return unreadable;

    std::optional<QString> text;
    bool more = false;
    // Text files have no size limit since readPlainText stops once past cap; every other type is
    // first held to maxDocumentBytes.
    if (ext == QLatin1String("txt") || ext == QLatin1String("md")) {
        auto plain = readPlainText(file.fd, bound);
        if (plain) {
            text = std::move(plain->text);
            more = plain->more;
        }
    } else if (const auto refused = tooLarge(maxDocumentBytes)) {
        return *refused;
    } else if (ext == QLatin1String("docx")) {
        text = readDocx(path, bound);
    } else if (ext == QLatin1String("odt")) {
        text = readOdt(path, bound);
    } else if (const auto bytes = Files::readUpTo(file.fd, maxDocumentBytes)) {
        if (ext == QLatin1String("doc"))
            text = readWord97(*bytes, bound);
        else if (ext == QLatin1String("rtf"))
            text = readRtf(*bytes, bound);
        else
            text = readHtmlFile(*bytes, bound);
    }
    if (bound.stop() != Bound::Stop::None)
        return stopped(name, bound.stop());
    if (!text)
        return unreadable;

    const QString kept = SkillText::prefixCharacters(*text, cap);
    // The note is added when the plain reader left the file unfinished or when the text here was
    // longer than cap characters.
    const QString tail = more || kept.size() < text->size()
                             ? QStringLiteral("\n[stopped at %1 characters for length]").arg(cap)
                             : QString();
    return {name + QStringLiteral(": ") + EXT + QStringLiteral(", %1 characters.").arg(SkillText::characterCount(kept)) +
                QStringLiteral("\n\n") + kept + tail,
            false};
}

} // namespace DocText
