#pragma once
// The text of a document in the clients folder, for the engine: notices,
// orders, returns and letters. A PDF is read page by page from its text
// layer, with a marker before every page and the pages without text (scans)
// named; one answer stays near 400,000 characters and says where to go on.
// A PDF is read in a process of its own (velto-pdf-text) with its memory
// capped, killed at the read's bound or at quit.
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace DocText {

// The length limit of one answer, in user-perceived characters.
inline constexpr int cap = 400000;

// The largest files read whole: plain text is read only as far as the
// length limit, PDFs page by page; a file over its limit is refused with a
// sentence that names the limit.
inline constexpr qint64 maxPdfBytes = 256LL * 1024 * 1024;
inline constexpr qint64 maxDocumentBytes = 64LL * 1024 * 1024;

// The bound on the work of one read: a document that nests its elements
// deeper than maxDepth, or takes longer than timeLimitMs to read, is answered
// as too complex instead of holding a thread (and the app's quit) for minutes.
inline constexpr int maxDepth = 512;
// Tests shrink it.
inline std::atomic<int> timeLimitMs{20000};

// The PDF reader process may grow its address space this far beyond the
// file's size; past it the read fails instead of the app. A page whose
// content (its streams and the forms it draws) unpacks to more than
// maxUnpackedBytes is refused before it is read.
inline std::atomic<qint64> pdfMemoryBytes{1024LL * 1024 * 1024};
inline constexpr qint64 maxUnpackedBytes = 128LL * 1024 * 1024;

// The PDF reader's program; empty: the one that comes with the app (next
// to the program, in ../lib/velto, or in the build tree). Tests put a
// stand-in there.
void setPdfReader(const QString &program);

// Stops every read under way: each answers at its next check that it was
// stopped. Reads started afterwards are not affected. Any thread; the quit
// path calls it so that no read keeps the app from ending.
void cancelAll();

// One read's bound. The readers call exceeded() as they go, giving the work
// done since the last call (1 for a character or a token, 256 for a page or
// a chunk of the file; it is cheap), and deeper() as they open an element;
// once either answers true, they stop and return nothing, and stop() tells
// why.
class Bound {
public:
    enum class Stop { None, TooDeep, TooLong, Cancelled };

    // Made when the read is asked for: a cancel after that point stops it,
    // even before it starts. The clock runs from start().
    Bound();
    void start();
    bool exceeded(unsigned work = 1);
    bool deeper(qsizetype depth);
    Stop stop() const { return stop_; }

private:
    QElapsedTimer clock_;
    quint64 generation_;
    quint64 work_ = 0;
    quint64 nextClock_ = 0;
    Stop stop_ = Stop::None;
};

// The answer for a file (text, isError). from and to are the first and last
// page wanted; 0 or less means not given. Only PDFs have pages. Past its
// bound, a read answers that the document is too complex to read, or, once
// cancelled, that it was not read. Only ordinary
// files are read (links resolved); anything else is refused. Holds no state
// and may block on the disk: call it off the main thread.
std::pair<QString, bool> read(const QString &path, int from, int to, Bound bound = {});

// A word-processor document in the order its text is given: the body, then
// the footnotes and endnotes (each after its mark, as the body shows it:
// "[1] ..."), the text boxes that stand apart from the body, and the
// headers and footers, each different one once, under lines such as
// "--- footnotes ---". Table rows are lines, their cells apart by tabs.
struct Parts {
    QString body;
    QStringList footnotes, endnotes, textBoxes, headers, footers;
};
QString laidOut(const Parts &parts);

// A list number in one of the formats documents use: "decimal",
// "lowerLetter", "upperLetter", "lowerRoman", "upperRoman", "decimalZero",
// "ordinal"; "none" gives nothing, anything else decimal.
QString listNumber(int value, QStringView format);

// List numbering as a word processor shows it: lists of up to nine
// levels, instances of a list (which may restart its levels), and paragraph
// styles that carry a list, with the counters as the paragraphs come.
class ListNumbering {
public:
    struct Level {
        int start = 1;
        QString format = QStringLiteral("decimal"); // as listNumber() takes it, or "bullet"
        QString text;        // "%1.%2." puts the first two levels' numbers; a bullet's character
        bool spaced = true;  // a space between the label and the text
        QString style;       // the paragraph style the level belongs to
        bool legal = false;  // every number in decimal
    };
    Level &level(const QString &list, int level);
    void addInstance(const QString &instance, const QString &list);
    // The list takes the levels of the one the instance uses (a list
    // defined through a list style).
    void shareLevels(const QString &list, const QString &instance);
    // A list of the instance's own, with the levels of the one it used:
    // for an instance that defines some levels anew.
    QString ownList(const QString &instance);
    void restart(const QString &instance, int level, int start);
    void addStyle(const QString &style, const QString &basedOn, const QString &instance, int level);
    void setDefaultStyle(const QString &style) { defaultStyle_ = style; }

    // The label of the next paragraph with the given style and instance
    // (either may be empty; level -1 when the paragraph gives none), with
    // its space; empty for a paragraph without a number.
    QString label(QString style, QString instance, int level);

private:
    struct List {
        std::array<Level, 9> levels;
    };
    struct Instance {
        QString list;
        std::map<int, int> restarts;
    };
    struct Style {
        QString basedOn, instance;
        int level = -1;
    };
    struct Counters {
        std::array<int, 9> value{};
        std::array<bool, 9> started{};
        std::array<std::optional<int>, 9> restart{};
    };
    std::map<QString, List> lists_;
    std::map<QString, Instance> instances_;
    std::map<QString, Style> styles_;
    QString defaultStyle_;
    std::map<QString, Counters> counters_;
    std::set<QString> used_;
};

// The readers of the formats other than PDF; each gives the plain text, or
// nothing when the input is not that format, is damaged, or went past the
// bound (then bound.stop() says so).
std::optional<QString> readDocx(const QString &path, Bound &bound);
std::optional<QString> readOdt(const QString &path, Bound &bound);
std::optional<QString> readRtf(const QByteArray &data, Bound &bound);
// Word 97-2003 documents, through the compound file, the piece table and
// the paragraph properties. Encrypted and older (Word 6/95) files are not
// read.
std::optional<QString> readWord97(const QByteArray &data, Bound &bound);
// HTML bytes as text, decoded as a browser would: by the byte order mark,
// else by the encoding the file declares (Latin-1 read as Windows-1252),
// else as UTF-8 when the bytes are UTF-8, else as Windows-1252.
QString decodeHtml(const QByteArray &bytes);
// HTML: the text as a reader sees it. Scripts, styles, templates, the title
// and hidden elements (the hidden attribute, an inline display:none or
// visibility:hidden) are left out; blocks and rows end lines, table cells
// are separated by tabs.
// Reading stops once the text is longer than stopAfter characters.
std::optional<QString> readHtml(QStringView html, Bound &bound, qsizetype stopAfter);

} // namespace DocText
