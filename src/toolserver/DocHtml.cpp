// HTML text in one pass over the markup, bounded in depth and time: a saved
// portal page or a ledger export of a few megabytes reads in well under a
// second, and a file built to nest without end is answered as too complex.
// Only what the text needs is understood: tags and their nesting (with the
// end tags HTML lets a writer leave out), comments, entities, white space,
// blocks, line breaks, table cells and preformatted text.
#include "skills/SkillText.h"
#include "toolserver/DocText.h"

#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <cctype>
#include <vector>

namespace DocText {

namespace {

bool isSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f';
}

bool isNameChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_' ||
           u == ':' || u == '.';
}

// Elements that have no content and no end tag.
bool isVoid(const QString &name)
{
    static const QSet<QString> names = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                      "input", "link", "meta", "param", "source", "track", "wbr"};
    return names.contains(name);
}

// Elements whose content is not text for the reader, skipped to their end tag.
bool isSkipped(const QString &name)
{
    static const QSet<QString> names = {"script", "style", "title", "template", "noscript", "textarea", "select"};
    return names.contains(name);
}

// Elements that stand on lines of their own.
bool isBlock(const QString &name)
{
    static const QSet<QString> names = {
        "address", "article", "aside",  "blockquote", "body",     "caption", "center", "dd",     "details",
        "dialog",  "div",     "dl",     "dt",         "fieldset", "figcaption", "figure", "footer", "form",
        "h1",      "h2",      "h3",     "h4",         "h5",       "h6",      "header", "hr",     "html",
        "legend",  "li",      "main",   "menu",       "nav",      "ol",      "p",      "pre",    "section",
        "summary", "table",   "tbody",  "tfoot",      "thead",    "tr",      "ul"};
    return names.contains(name);
}

// Blocks whose start ends a paragraph left open.
bool closesParagraph(const QString &name)
{
    return isBlock(name) && name != QLatin1String("li") && name != QLatin1String("dd") &&
           name != QLatin1String("dt") && name != QLatin1String("caption") && name != QLatin1String("tbody") &&
           name != QLatin1String("thead") && name != QLatin1String("tfoot") && name != QLatin1String("tr") &&
           name != QLatin1String("body") && name != QLatin1String("html");
}

// Whether an inline style keeps the element from being seen: display:none
// or visibility:hidden (or collapse) among its declarations.
bool styleHides(QStringView style)
{
    for (QStringView declaration : style.tokenize(QLatin1Char(';'))) {
        const qsizetype colon = declaration.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QStringView property = declaration.first(colon).trimmed();
        QStringView value = declaration.sliced(colon + 1).trimmed();
        const qsizetype bang = value.indexOf(QLatin1Char('!'));
        if (bang >= 0)
            value = value.first(bang).trimmed();
        if ((property.compare(QLatin1String("display"), Qt::CaseInsensitive) == 0 &&
             value.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) ||
            (property.compare(QLatin1String("visibility"), Qt::CaseInsensitive) == 0 &&
             (value.compare(QLatin1String("hidden"), Qt::CaseInsensitive) == 0 ||
              value.compare(QLatin1String("collapse"), Qt::CaseInsensitive) == 0)))
            return true;
    }
    return false;
}

const QHash<QString, char32_t> &namedEntities()
{
    static const QHash<QString, char32_t> names = {
        {"amp", '&'},        {"lt", '<'},          {"gt", '>'},          {"quot", '"'},       {"apos", '\''},
        {"nbsp", 0xA0},      {"ensp", 0x2002},     {"emsp", 0x2003},     {"thinsp", 0x2009},  {"shy", 0xAD},
        {"zwnj", 0x200C},    {"zwj", 0x200D},      {"ndash", 0x2013},    {"mdash", 0x2014},   {"lsquo", 0x2018},
        {"rsquo", 0x2019},   {"sbquo", 0x201A},    {"ldquo", 0x201C},    {"rdquo", 0x201D},   {"bdquo", 0x201E},
        {"laquo", 0xAB},     {"raquo", 0xBB},      {"hellip", 0x2026},   {"bull", 0x2022},    {"middot", 0xB7},
        {"copy", 0xA9},      {"reg", 0xAE},        {"trade", 0x2122},    {"deg", 0xB0},       {"plusmn", 0xB1},
        {"times", 0xD7},     {"divide", 0xF7},     {"minus", 0x2212},    {"frac12", 0xBD},    {"frac14", 0xBC},
        {"frac34", 0xBE},    {"sup2", 0xB2},       {"sup3", 0xB3},       {"para", 0xB6},      {"sect", 0xA7},
        {"cent", 0xA2},      {"pound", 0xA3},      {"yen", 0xA5},        {"euro", 0x20AC},    {"curren", 0xA4},
        {"iexcl", 0xA1},     {"iquest", 0xBF},     {"dagger", 0x2020},   {"Dagger", 0x2021},  {"permil", 0x2030},
        {"larr", 0x2190},    {"rarr", 0x2192},     {"uarr", 0x2191},     {"darr", 0x2193},    {"check", 0x2713},
        {"le", 0x2264},      {"ge", 0x2265},       {"ne", 0x2260},       {"asymp", 0x2248},   {"infin", 0x221E},
        {"ordf", 0xAA},      {"ordm", 0xBA},       {"micro", 0xB5},      {"acute", 0xB4},     {"cedil", 0xB8},
        {"eacute", 0xE9},    {"egrave", 0xE8},     {"aacute", 0xE1},     {"agrave", 0xE0},    {"uuml", 0xFC},
        {"ouml", 0xF6},      {"auml", 0xE4},       {"szlig", 0xDF},      {"ccedil", 0xE7},    {"ntilde", 0xF1},
    };
    return names;
}

class HtmlText {
public:
    HtmlText(QStringView in, Bound &bound, qsizetype stopAfter) : in_(in), bound_(bound), stopAfter_(stopAfter) {}

    std::optional<QString> run()
    {
        const qsizetype n = in_.size();
        qsizetype i = 0;
        while (i < n) {
            if (bound_.exceeded())
                return std::nullopt;
            if (full())
                break;
            const QChar c = in_.at(i);
            if (c == QLatin1Char('<')) {
                i = markup(i);
                if (i < 0)
                    return std::nullopt;
            } else if (c == QLatin1Char('&')) {
                i = entity(i);
            } else {
                character(c);
                ++i;
            }
        }
        // No line breaks or spaces at either end.
        qsizetype start = 0, end = out_.size();
        while (start < end && (out_.at(start) == QLatin1Char('\n') || out_.at(start) == QLatin1Char(' ')))
            ++start;
        while (end > start && (out_.at(end - 1) == QLatin1Char('\n') || out_.at(end - 1) == QLatin1Char(' ') ||
                               out_.at(end - 1) == QLatin1Char('\t')))
            --end;
        return out_.mid(start, end - start);
    }

private:
    // Once the text is past the length the answer can use, the rest is not read.
    bool full()
    {
        if (out_.size() <= stopAfter_ || out_.size() < nextCount_)
            return false;
        nextCount_ = out_.size() + 64 * 1024;
        return SkillText::characterCount(out_) > stopAfter_;
    }

    bool inPre() const { return pre_ > 0; }

    void character(QChar c)
    {
        if (hiding_ > 0)
            return;
        if (inPre()) {
            if (c != QLatin1Char('\r'))
                put(c);
            return;
        }
        if (isSpace(c)) {
            space_ = true;
            return;
        }
        put(c);
    }

    void put(QChar c)
    {
        if (space_ && !out_.isEmpty() && !atLineStart() && !out_.endsWith(QLatin1Char('\t')))
            out_ += QLatin1Char(' ');
        space_ = false;
        out_ += c;
    }

    bool atLineStart() const { return out_.isEmpty() || out_.endsWith(QLatin1Char('\n')); }

    // A block starts or ends: the text goes on on a line of its own.
    void lineBreak()
    {
        if (hiding_ > 0)
            return;
        space_ = false;
        while (out_.endsWith(QLatin1Char(' ')))
            out_.chop(1);
        if (!atLineStart())
            out_ += QLatin1Char('\n');
    }

    // & at i: a character reference, or a lone ampersand.
    qsizetype entity(qsizetype i)
    {
        const qsizetype n = in_.size();
        qsizetype j = i + 1;
        if (j < n && in_.at(j) == QLatin1Char('#')) {
            ++j;
            const bool hex = j < n && (in_.at(j) == QLatin1Char('x') || in_.at(j) == QLatin1Char('X'));
            if (hex)
                ++j;
            const qsizetype digits = j;
            char32_t value = 0;
            while (j < n && j - digits < 8) {
                const char16_t u = in_.at(j).unicode();
                int d = -1;
                if (u >= '0' && u <= '9')
                    d = u - '0';
                else if (hex && u >= 'a' && u <= 'f')
                    d = u - 'a' + 10;
                else if (hex && u >= 'A' && u <= 'F')
                    d = u - 'A' + 10;
                if (d < 0)
                    break;
                value = value * (hex ? 16 : 10) + char32_t(d);
                ++j;
            }
            if (j == digits) {
                character(QLatin1Char('&'));
                return i + 1;
            }
            if (j < n && in_.at(j) == QLatin1Char(';'))
                ++j;
            if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
                value = 0xFFFD;
            codePoint(value);
            return j;
        }
        while (j < n && j - i <= 10 && in_.at(j).isLetterOrNumber() && in_.at(j).unicode() < 0x80)
            ++j;
        const auto found = namedEntities().constFind(in_.mid(i + 1, j - i - 1).toString());
        if (j > i + 1 && found != namedEntities().constEnd()) {
            if (j < n && in_.at(j) == QLatin1Char(';'))
                ++j;
            codePoint(*found);
            return j;
        }
        character(QLatin1Char('&'));
        return i + 1;
    }

    void codePoint(char32_t value)
    {
        if (hiding_ > 0)
            return;
        // A non-breaking space is a space that white space folding keeps.
        if (value == 0xA0) {
            if (space_)
                put(QLatin1Char(' '));
            else
                out_ += QLatin1Char(' ');
            space_ = false;
            return;
        }
        if (value == 0xAD)
            return; // a soft hyphen shows only where a line breaks
        if (value == '\n' || value == '\t' || value == '\r' || value == ' ') {
            character(QChar(char16_t(value)));
            return;
        }
        const QString text = QString::fromUcs4(&value, 1);
        for (QChar c : text)
            put(c);
    }

    // < at i: a tag, a comment, a declaration, or a lone less-than sign.
    // Answers where reading goes on, or -1 once past the bound.
    qsizetype markup(qsizetype i)
    {
        const qsizetype n = in_.size();
        if (in_.mid(i, 4) == QLatin1String("<!--")) {
            const qsizetype end = in_.indexOf(QLatin1String("-->"), i + 4);
            return end < 0 ? n : end + 3;
        }
        if (i + 1 < n && (in_.at(i + 1) == QLatin1Char('!') || in_.at(i + 1) == QLatin1Char('?'))) {
            if (in_.mid(i, 9) == QLatin1String("<![CDATA[")) {
                const qsizetype end = in_.indexOf(QLatin1String("]]>"), i + 9);
                const qsizetype stop = end < 0 ? n : end;
                for (qsizetype k = i + 9; k < stop; ++k)
                    character(in_.at(k));
                return end < 0 ? n : end + 3;
            }
            const qsizetype end = in_.indexOf(QLatin1Char('>'), i + 2);
            return end < 0 ? n : end + 1;
        }
        const bool closing = i + 1 < n && in_.at(i + 1) == QLatin1Char('/');
        qsizetype j = i + (closing ? 2 : 1);
        const qsizetype nameStart = j;
        if (j >= n || !(in_.at(j).isLetter() && in_.at(j).unicode() < 0x80)) {
            character(QLatin1Char('<'));
            return i + 1;
        }
        while (j < n && isNameChar(in_.at(j)))
            ++j;
        const QString name = in_.mid(nameStart, j - nameStart).toString().toLower();
        // The attributes: quoted values may hold a '>'. Only whether the
        // element is shown matters here.
        bool selfClosing = false;
        bool hidden = false;
        while (j < n && in_.at(j) != QLatin1Char('>')) {
            const QChar c = in_.at(j);
            if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                const qsizetype end = in_.indexOf(c, j + 1);
                j = end < 0 ? n : end + 1;
                continue;
            }
            if (isNameChar(c) && !closing) {
                const qsizetype attrStart = j;
                while (j < n && isNameChar(in_.at(j)))
                    ++j;
                const QStringView attr = in_.mid(attrStart, j - attrStart);
                qsizetype k = j;
                while (k < n && isSpace(in_.at(k)))
                    ++k;
                QStringView value;
                if (k < n && in_.at(k) == QLatin1Char('=')) {
                    ++k;
                    while (k < n && isSpace(in_.at(k)))
                        ++k;
                    if (k < n && (in_.at(k) == QLatin1Char('"') || in_.at(k) == QLatin1Char('\''))) {
                        const qsizetype end = in_.indexOf(in_.at(k), k + 1);
                        value = in_.mid(k + 1, (end < 0 ? n : end) - k - 1);
                        k = end < 0 ? n : end + 1;
                    } else {
                        const qsizetype valueStart = k;
                        while (k < n && !isSpace(in_.at(k)) && in_.at(k) != QLatin1Char('>'))
                            ++k;
                        value = in_.mid(valueStart, k - valueStart);
                    }
                    j = k;
                }
                if (attr.compare(QLatin1String("hidden"), Qt::CaseInsensitive) == 0 ||
                    (attr.compare(QLatin1String("style"), Qt::CaseInsensitive) == 0 && styleHides(value)))
                    hidden = true;
                selfClosing = false;
                continue;
            }
            selfClosing = c == QLatin1Char('/');
            ++j;
        }
        const qsizetype after = j < n ? j + 1 : n;
        if (closing) {
            endTag(name);
            return after;
        }
        if (isSkipped(name) && !selfClosing) {
            // Raw text up to the element's own end tag.
            const QString endTag = QStringLiteral("</") + name;
            qsizetype k = after;
            for (;;) {
                k = in_.indexOf(endTag, k, Qt::CaseInsensitive);
                if (k < 0)
                    return n;
                const qsizetype past = k + endTag.size();
                if (past >= n || !isNameChar(in_.at(past)))
                    break;
                k = past;
            }
            const qsizetype end = in_.indexOf(QLatin1Char('>'), k);
            return end < 0 ? n : end + 1;
        }
        if (!startTag(name, selfClosing, hidden))
            return -1;
        return after;
    }

    // Pops open elements down to and including index at.
    void popTo(qsizetype at)
    {
        while (qsizetype(open_.size()) > at) {
            closed(open_.back());
            hiding_ -= hides_.back() ? 1 : 0;
            --openCount_[open_.back()];
            open_.pop_back();
            hides_.pop_back();
        }
    }

    // The innermost open element among names, above the nearest of
    // boundaries; -1 when there is none.
    qsizetype findOpen(const QStringList &names, const QStringList &boundaries) const
    {
        // Most often none is open at all: no walk down a deep stack then.
        if (std::none_of(names.begin(), names.end(), [this](const QString &name) { return openCount_.value(name) > 0; }))
            return -1;
        for (qsizetype k = qsizetype(open_.size()) - 1; k >= 0; --k) {
            if (names.contains(open_[k]))
                return k;
            if (boundaries.contains(open_[k]))
                return -1;
        }
        return -1;
    }

    // End tags a writer may leave out, ended by the start of name.
    void impliedEnds(const QString &name)
    {
        static const QStringList cells = {"td", "th"}, rowScope = {"tr", "table", "html"};
        static const QStringList rows = {"tr"}, tableScope = {"table", "html"};
        static const QStringList sections = {"tbody", "thead", "tfoot"};
        static const QStringList items = {"li"}, listScope = {"ul", "ol", "menu", "table", "html"};
        static const QStringList terms = {"dt", "dd"}, termScope = {"dl", "table", "html"};
        static const QStringList paragraphs = {"p"}, paragraphScope = {"table", "td", "th", "li", "button", "html"};
        qsizetype at = -1;
        if (name == QLatin1String("td") || name == QLatin1String("th"))
            at = findOpen(cells, rowScope);
        else if (name == QLatin1String("tr"))
            at = findOpen(rows, tableScope);
        else if (name == QLatin1String("tbody") || name == QLatin1String("thead") || name == QLatin1String("tfoot"))
            at = findOpen(sections, tableScope);
        else if (name == QLatin1String("li"))
            at = findOpen(items, listScope);
        else if (name == QLatin1String("dt") || name == QLatin1String("dd"))
            at = findOpen(terms, termScope);
        if (at >= 0)
            popTo(at);
        if (closesParagraph(name)) {
            const qsizetype p = findOpen(paragraphs, paragraphScope);
            if (p >= 0)
                popTo(p);
        }
    }

    bool startTag(const QString &name, bool selfClosing, bool hidden = false)
    {
        impliedEnds(name);
        if (hidden || hiding_ > 0) {
            // Nothing inside a hidden element shows, and it takes no line of
            // its own.
            return isVoid(name) || selfClosing || open(name, hidden);
        }
        if (name == QLatin1String("br")) {
            space_ = false;
            while (out_.endsWith(QLatin1Char(' ')))
                out_.chop(1);
            out_ += QLatin1Char('\n');
            return true;
        }
        if (name == QLatin1String("td") || name == QLatin1String("th")) {
            // Cells after the first in their row start after a tab.
            if (!rows_.empty() && rows_.back()++ > 0) {
                space_ = false;
                while (out_.endsWith(QLatin1Char(' ')))
                    out_.chop(1);
                out_ += QLatin1Char('\t');
            }
        } else if (name == QLatin1String("img")) {
            return true;
        } else if (isBlock(name)) {
            lineBreak();
        }
        return isVoid(name) || selfClosing || open(name, false);
    }

    // An element with content starts; false once past the depth bound.
    bool open(const QString &name, bool hides)
    {
        open_.push_back(name);
        hides_.push_back(hides);
        hiding_ += hides ? 1 : 0;
        ++openCount_[name];
        if (bound_.deeper(qsizetype(open_.size())))
            return false;
        if (name == QLatin1String("tr"))
            rows_.push_back(0);
        else if (name == QLatin1String("pre"))
            ++pre_;
        return true;
    }

    void endTag(const QString &name)
    {
        if (name == QLatin1String("br")) {
            startTag(name, true);
            return;
        }
        static const QStringList paragraphs = {"p"}, nothing;
        if (name == QLatin1String("p") && findOpen(paragraphs, nothing) < 0) {
            lineBreak(); // </p> without its start stands for an empty paragraph
            return;
        }
        if (openCount_.value(name) <= 0)
            return; // an end tag without its start
        for (qsizetype k = qsizetype(open_.size()) - 1; k >= 0; --k) {
            if (open_[k] == name) {
                popTo(k);
                return;
            }
        }
    }

    // An element ends, with its end tag or without it.
    void closed(const QString &name)
    {
        if (hiding_ > 0) {
            // What a hidden element holds leaves no mark in the text.
            if (name == QLatin1String("tr") && !rows_.empty())
                rows_.pop_back();
            else if (name == QLatin1String("pre"))
                --pre_;
            return;
        }
        if (name == QLatin1String("tr")) {
            if (!rows_.empty())
                rows_.pop_back();
            lineBreak();
        } else if (name == QLatin1String("pre")) {
            --pre_;
            lineBreak();
        } else if (isBlock(name)) {
            lineBreak();
        }
    }

    QStringView in_;
    Bound &bound_;
    qsizetype stopAfter_;
    qsizetype nextCount_ = 0;
    QString out_;
    bool space_ = false;
    int pre_ = 0;
    std::vector<QString> open_;
    std::vector<bool> hides_; // per open element: whether it is hidden
    int hiding_ = 0;          // how many open elements are hidden
    QHash<QString, int> openCount_; // per name: how many are open
    std::vector<int> rows_; // per open row: the cells begun so far
};

} // namespace

namespace {

// The decoder a character encoding's label names, as browsers take it:
// labels of Latin-1 and ASCII mean Windows-1252 (where 0x80 is the euro
// sign), a UTF-16 label in markup read as bytes means UTF-8. Nothing for a
// label no decoder knows.
std::optional<QByteArray> decoderFor(QByteArray label)
{
    label = label.trimmed().toLower();
    static const QSet<QByteArray> westernLabels = {
        "ansi_x3.4-1968", "ascii",      "cp1252",     "cp819",          "csisolatin1", "ibm819",
        "iso-8859-1",     "iso-ir-100", "iso8859-1",  "iso88591",       "iso_8859-1",  "iso_8859-1:1987",
        "l1",             "latin1",     "us-ascii",   "windows-1252",   "x-cp1252",    "iso-8859-1:1987"};
    static const QSet<QByteArray> turkishLabels = {"iso-8859-9", "iso8859-9", "iso88599", "iso_8859-9", "latin5",
                                                   "l5",         "cp1254",    "windows-1254", "x-cp1254"};
    static const QSet<QByteArray> thaiLabels = {"tis-620", "iso-8859-11", "iso8859-11", "dos-874", "windows-874"};
    static const QSet<QByteArray> utf16Labels = {"utf-16", "utf-16le", "utf-16be", "unicode", "ucs-2"};
    if (label.isEmpty())
        return std::nullopt;
    if (westernLabels.contains(label))
        return QByteArray("windows-1252");
    if (turkishLabels.contains(label))
        return QByteArray("windows-1254");
    if (thaiLabels.contains(label))
        return QByteArray("windows-874");
    if (utf16Labels.contains(label) || label == "utf8" || label == "unicode-1-1-utf-8")
        return QByteArray("UTF-8");
    if (QStringDecoder(label.constData()).isValid())
        return label;
    return std::nullopt;
}

// The value of a charset= parameter in a Content-Type value.
QByteArray charsetParameter(const QByteArray &contentType)
{
    const qsizetype at = contentType.toLower().indexOf("charset");
    if (at < 0)
        return {};
    qsizetype k = at + 7;
    while (k < contentType.size() && (contentType.at(k) == ' ' || contentType.at(k) == '\t'))
        ++k;
    if (k >= contentType.size() || contentType.at(k) != '=')
        return {};
    ++k;
    while (k < contentType.size() && (contentType.at(k) == ' ' || contentType.at(k) == '\t'))
        ++k;
    qsizetype end = k;
    if (k < contentType.size() && (contentType.at(k) == '"' || contentType.at(k) == '\'')) {
        const char quote = contentType.at(k++);
        end = contentType.indexOf(quote, k);
        if (end < 0)
            return {};
    } else {
        while (end < contentType.size() && contentType.at(end) != ';' && contentType.at(end) != ' ')
            ++end;
    }
    return contentType.mid(k, end - k);
}

// The encoding declared in the start of the file: an XML declaration, or
// a <meta charset> or <meta http-equiv="Content-Type" content="...">.
QByteArray declaredEncoding(const QByteArray &bytes)
{
    // Browsers look at the first 1024 bytes; a page saved by an office
    // program may carry a longer head, so a little more is looked at.
    const QByteArray head = bytes.left(4096);
    if (head.startsWith("<?xml")) {
        const qsizetype end = head.indexOf("?>");
        const QByteArray declaration = head.left(end < 0 ? head.size() : end);
        const qsizetype at = declaration.indexOf("encoding");
        if (at >= 0) {
            const qsizetype quote = declaration.indexOf('=', at);
            if (quote >= 0) {
                qsizetype k = quote + 1;
                while (k < declaration.size() && declaration.at(k) == ' ')
                    ++k;
                if (k < declaration.size() && (declaration.at(k) == '"' || declaration.at(k) == '\'')) {
                    const qsizetype close = declaration.indexOf(declaration.at(k), k + 1);
                    if (close > k)
                        return declaration.mid(k + 1, close - k - 1);
                }
            }
        }
    }
    const qsizetype n = head.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype lt = head.indexOf('<', i);
        if (lt < 0)
            break;
        if (head.mid(lt, 4) == "<!--") {
            const qsizetype end = head.indexOf("-->", lt + 4);
            if (end < 0)
                break;
            i = end + 3;
            continue;
        }
        qsizetype j = lt + 1;
        while (j < n && (std::isalnum(uchar(head.at(j))) || head.at(j) == '!' || head.at(j) == '/'))
            ++j;
        const QByteArray tag = head.mid(lt + 1, j - lt - 1).toLower();
        // The tag's attributes, quoted values kept whole.
        QByteArray charset, httpEquiv, content;
        while (j < n && head.at(j) != '>') {
            const char c = head.at(j);
            if (!std::isalpha(uchar(c)) && c != '-' && c != '_') {
                ++j;
                continue;
            }
            const qsizetype nameStart = j;
            while (j < n && (std::isalnum(uchar(head.at(j))) || head.at(j) == '-' || head.at(j) == '_'))
                ++j;
            const QByteArray attr = head.mid(nameStart, j - nameStart).toLower();
            while (j < n && head.at(j) == ' ')
                ++j;
            if (j >= n || head.at(j) != '=')
                continue;
            ++j;
            while (j < n && (head.at(j) == ' ' || head.at(j) == '\t' || head.at(j) == '\n' || head.at(j) == '\r'))
                ++j;
            QByteArray value;
            if (j < n && (head.at(j) == '"' || head.at(j) == '\'')) {
                const qsizetype close = head.indexOf(head.at(j), j + 1);
                if (close < 0)
                    break;
                value = head.mid(j + 1, close - j - 1);
                j = close + 1;
            } else {
                const qsizetype start = j;
                while (j < n && head.at(j) != '>' && !std::isspace(uchar(head.at(j))))
                    ++j;
                value = head.mid(start, j - start);
            }
            if (attr == "charset")
                charset = value;
            else if (attr == "http-equiv")
                httpEquiv = value.trimmed().toLower();
            else if (attr == "content")
                content = value;
        }
        if (tag == "meta") {
            if (!charset.isEmpty())
                return charset;
            if (httpEquiv == "content-type") {
                const QByteArray fromContent = charsetParameter(content);
                if (!fromContent.isEmpty())
                    return fromContent;
            }
        }
        i = j;
    }
    return {};
}

} // namespace

QString decodeHtml(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QStringDecoder(QStringDecoder::Utf8).decode(QByteArrayView(bytes).sliced(3));
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE).decode(QByteArrayView(bytes).sliced(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE).decode(QByteArrayView(bytes).sliced(2));
    if (const auto declared = decoderFor(declaredEncoding(bytes)))
        return QStringDecoder(declared->constData()).decode(bytes);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return QStringDecoder("windows-1252").decode(bytes);
}

std::optional<QString> readHtml(QStringView html, Bound &bound, qsizetype stopAfter)
{
    return HtmlText(html, bound, stopAfter).run();
}

} // namespace DocText
