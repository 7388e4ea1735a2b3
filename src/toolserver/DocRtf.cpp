// RTF text: groups, control words, \uN with its \ucN fallback, \'hh bytes in
// the code page of the font in use (its \fcharset or \cpg in the font
// table, else the document's \ansicpg), and the destinations that hold no body text
// (font and colour tables, style sheet, pictures, headers, field codes ...)
// skipped.
#include "toolserver/DocText.h"

#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <vector>

namespace DocText {

namespace {

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

const QSet<QByteArray> &skippedDestinations()
{
    static const QSet<QByteArray> words = {
        "fonttbl",  "colortbl", "stylesheet", "info",     "pict",        "header",    "headerl",
        "headerr",  "headerf",  "footer",     "footerl",  "footerr",     "footerf",   "footnote",
        "fldinst",  "xe",       "tc",         "listtable", "listoverridetable", "revtbl", "rsidtbl",
        "filetbl",  "themedata", "colorschememapping", "latentstyles", "datastore", "xmlnstbl",
        "generator", "objdata", "pgdsctbl",   "annotation", "atnid",     "atnauthor", "template",
    };
    return words;
}

struct Group {
    bool skip = false;
    bool fontTable = false; // inside the font table
    int uc = 1; // characters standing in for each \uN, for readers without Unicode
    int font = -1; // the font in use; -1 for the document's default font
};

// The Windows code page of a font's character set; 0 for the document's own.
int codePageOfCharset(int charset)
{
    switch (charset) {
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return 437;
    default: return 0; // ANSI, default and symbol fonts
    }
}

// A decoder for a Windows code page, by the name the converters know it by.
QStringDecoder decoderForCodePage(int codePage)
{
    QByteArray name;
    switch (codePage) {
    case 850: name = "IBM850"; break;
    case 932: name = "Shift_JIS"; break;
    case 936: name = "GBK"; break;
    case 950: name = "Big5"; break;
    case 10000: name = "macintosh"; break;
    case 437: name = "IBM437"; break;
    default: name = "windows-" + QByteArray::number(codePage); break;
    }
    QStringDecoder decoder(name.constData());
    if (!decoder.isValid())
        decoder = QStringDecoder("windows-1252");
    return decoder;
}

class RtfText {
public:
    RtfText(const QByteArray &data, Bound &bound) : in_(data), bound_(bound) {}

    std::optional<QString> run()
    {
        if (!in_.startsWith("{\\rtf"))
            return std::nullopt;
        std::vector<Group> stack;
        Group group;
        qsizetype i = 0;
        const qsizetype n = in_.size();
        while (i < n) {
            if (bound_.exceeded())
                return std::nullopt;
            const char c = in_.at(i);
            if (c == '{') {
                flush();
                fallback_ = 0;
                stack.push_back(group);
                if (bound_.deeper(qsizetype(stack.size())))
                    return std::nullopt;
                ++i;
            } else if (c == '}') {
                flush();
                fallback_ = 0;
                if (stack.empty())
                    break;
                group = stack.back();
                stack.pop_back();
                ++i;
            } else if (c == '\\') {
                i = control(i + 1, group);
            } else if (c == '\r' || c == '\n') {
                ++i;
            } else {
                if (!consumeFallback() && !group.skip)
                    byte(c, group);
                ++i;
            }
        }
        flush();
        return out_;
    }

private:
    // Handles the control after a backslash at i; answers where reading goes on.
    qsizetype control(qsizetype i, Group &group)
    {
        const qsizetype n = in_.size();
        if (i >= n)
            return i;
        const char c = in_.at(i);
        if (!isLetter(c)) {
            // Control symbols.
            if (c == '\'') {
                const bool ok = i + 2 < n && isHex(in_.at(i + 1)) && isHex(in_.at(i + 2));
                if (ok && !consumeFallback() && !group.skip)
                    byte(char(QByteArray(in_.mid(i + 1, 2)).toInt(nullptr, 16)), group);
                return ok ? i + 3 : i + 1;
            }
            if (c == '*') {
                // A destination that readers may ignore: this one does.
                group.skip = true;
                return i + 1;
            }
            if (consumeFallback() || group.skip)
                return i + 1;
            if (c == '\\' || c == '{' || c == '}')
                byte(c, group);
            else if (c == '~')
                text(QChar(0x00A0));
            else if (c == '_')
                text(QChar(0x2011));
            else if (c == '\n' || c == '\r')
                text(QLatin1Char('\n'));
            return i + 1;
        }

        qsizetype j = i;
        while (j < n && isLetter(in_.at(j)))
            ++j;
        const QByteArray word = in_.mid(i, j - i);
        std::optional<int> param;
        if (j < n && (in_.at(j) == '-' || isDigit(in_.at(j)))) {
            qsizetype k = j + 1;
            while (k < n && isDigit(in_.at(k)))
                ++k;
            bool ok = false;
            const int v = in_.mid(j, k - j).toInt(&ok);
            if (ok)
                param = v;
            j = k;
        }
        if (j < n && in_.at(j) == ' ')
            ++j; // the delimiting space belongs to the control word

        if (word == "bin") {
            // Raw bytes follow; they are never text.
            return j + std::max(0, param.value_or(0));
        }
        if (word == "uc") {
            group.uc = std::max(0, param.value_or(1));
            return j;
        }
        if (word == "ansicpg" && param) {
            codePage_ = *param;
            return j;
        }
        // The document's character set when no code page is named.
        if (word == "mac" || word == "pc" || word == "pca") {
            codePage_ = word == "mac" ? 10000 : word == "pc" ? 437 : 850;
            return j;
        }
        if (word == "fonttbl")
            group.fontTable = true;
        if (skippedDestinations().contains(word)) {
            group.skip = true;
            return j;
        }
        if (group.fontTable) {
            // Each font's number, then its character set or code page.
            if (word == "f" && param)
                tableFont_ = *param;
            else if (word == "fcharset" && param)
                fontCodePage_.insert(tableFont_, codePageOfCharset(*param));
            else if (word == "cpg" && param)
                fontCodePage_.insert(tableFont_, *param);
            return j;
        }
        if (word == "deff" && param) {
            defaultFont_ = *param;
            return j;
        }
        if (word == "f" && param) {
            group.font = *param;
            return j;
        }
        if (word == "plain") {
            group.font = -1;
            return j;
        }
        if (word == "u" && param) {
            if (!group.skip) {
                flush();
                out_ += QChar(char16_t(*param < 0 ? *param + 65536 : *param));
            }
            fallback_ = group.uc;
            return j;
        }
        if (consumeFallback() || group.skip)
            return j;
        if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row")
            text(QLatin1Char('\n'));
        else if (word == "tab" || word == "cell" || word == "nestcell")
            text(QLatin1Char('\t'));
        else if (word == "emdash")
            text(QChar(0x2014));
        else if (word == "endash")
            text(QChar(0x2013));
        else if (word == "emspace" || word == "enspace" || word == "qmspace")
            text(QLatin1Char(' '));
        else if (word == "bullet")
            text(QChar(0x2022));
        else if (word == "lquote")
            text(QChar(0x2018));
        else if (word == "rquote")
            text(QChar(0x2019));
        else if (word == "ldblquote")
            text(QChar(0x201C));
        else if (word == "rdblquote")
            text(QChar(0x201D));
        return j;
    }

    static bool isHex(char c)
    {
        return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    // After a \uN, the next characters (a byte, a \'hh or a control) are the
    // stand-in for older readers and are dropped.
    bool consumeFallback()
    {
        if (fallback_ <= 0)
            return false;
        --fallback_;
        return true;
    }

    void text(QChar c)
    {
        flush();
        out_ += c;
    }

    // The code page of the group's font.
    int codePage(const Group &group) const
    {
        const int cp = fontCodePage_.value(group.font < 0 ? defaultFont_ : group.font, 0);
        return cp > 0 ? cp : codePage_;
    }

    void byte(char c, const Group &group)
    {
        const int cp = codePage(group);
        if (cp != bytesCodePage_)
            flush();
        bytesCodePage_ = cp;
        bytes_.append(c);
    }

    // Bytes in the code page become text together, so that a character of
    // two bytes stays whole.
    void flush()
    {
        if (bytes_.isEmpty())
            return;
        out_ += decoderForCodePage(bytesCodePage_).decode(bytes_);
        bytes_.clear();
    }

    const QByteArray &in_;
    Bound &bound_;
    QByteArray bytes_;
    QString out_;
    int codePage_ = 1252;
    int bytesCodePage_ = 1252; // the code page of the bytes not yet decoded
    int defaultFont_ = -1;
    int tableFont_ = -1; // the font being described in the font table
    QHash<int, int> fontCodePage_;
    int fallback_ = 0;
};

} // namespace

std::optional<QString> readRtf(const QByteArray &data, Bound &bound)
{
    return RtfText(data, bound).run();
}

} // namespace DocText
