// Word 97-2003 (.doc) text. The file is a compound file (a small file system
// of sectors); its "WordDocument" stream begins with the file information
// block, which points into the table stream at the piece table; the pieces
// give the text, each as 8-bit (Windows-1252) or UTF-16 characters: the main
// text, then the footnotes, headers and footers, endnotes and text boxes.
// The paragraph properties (tables, lists) sit in pages of the WordDocument
// stream that a table in the table stream points at; the list definitions
// and the style sheet are in the table stream.
#include "toolserver/DocText.h"

#include <QSet>
#include <QStringDecoder>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace DocText {

namespace {

constexpr quint32 kEndOfChain = 0xFFFFFFFE;
constexpr quint32 kNoStream = 0xFFFFFFFF;

class CompoundFile {
public:
    explicit CompoundFile(const QByteArray &data) : data_(data) {}

    bool open()
    {
        static const char signature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
        if (data_.size() < 512 || !data_.startsWith(QByteArray(signature, 8)))
            return false;
        const int shift = u16(0x1E);
        if (shift != 9 && shift != 12)
            return false;
        sectorSize_ = 1u << shift;
        miniSectorSize_ = 1u << u16(0x20);
        miniCutoff_ = u32(0x38);
        if (miniSectorSize_ < 16 || miniSectorSize_ > sectorSize_)
            return false;

        // The sector allocation table, from the sector list in the header and
        // its continuation sectors.
        std::vector<quint32> fatSectors;
        for (int i = 0; i < 109; ++i) {
            const quint32 s = u32(0x4C + 4 * i);
            if (s < kEndOfChain - 3)
                fatSectors.push_back(s);
        }
        quint32 next = u32(0x44);
        QSet<quint32> seen;
        while (next < kEndOfChain - 3 && !seen.contains(next)) {
            seen.insert(next);
            const QByteArray sector = sectorData(next);
            if (sector.isEmpty())
                return false;
            const quint32 per = sectorSize_ / 4 - 1;
            for (quint32 i = 0; i < per; ++i) {
                const quint32 s = qFromLittleEndian<quint32>(sector.constData() + 4 * i);
                if (s < kEndOfChain - 3)
                    fatSectors.push_back(s);
            }
            next = qFromLittleEndian<quint32>(sector.constData() + 4 * per);
        }
        for (quint32 s : fatSectors) {
            const QByteArray sector = sectorData(s);
            if (sector.isEmpty())
                return false;
            for (quint32 i = 0; i < sectorSize_ / 4; ++i)
                fat_.push_back(qFromLittleEndian<quint32>(sector.constData() + 4 * i));
        }

        directory_ = chain(u32(0x30), fat_, false);
        if (directory_.size() < 128)
            return false;
        const QByteArray miniFat = chain(u32(0x3C), fat_, false);
        for (qsizetype i = 0; i + 4 <= miniFat.size(); i += 4)
            miniFat_.push_back(qFromLittleEndian<quint32>(miniFat.constData() + i));
        // The root entry's stream holds the small streams.
        miniStream_ = chain(entryU32(0, 0x74), fat_, false).left(qsizetype(entryU32(0, 0x78)));
        return true;
    }

    // A stream directly below the root, by name (case ignored).
    std::optional<QByteArray> stream(const QString &name) const
    {
        std::vector<quint32> todo{entryU32(0, 0x4C)};
        QSet<quint32> seen;
        while (!todo.empty()) {
            const quint32 id = todo.back();
            todo.pop_back();
            if (id == kNoStream || seen.contains(id) || qsizetype(id + 1) * 128 > directory_.size())
                continue;
            seen.insert(id);
            // The root's children form a tree through their left and right links.
            todo.push_back(entryU32(id, 0x44));
            todo.push_back(entryU32(id, 0x48));
            const char *entry = directory_.constData() + qsizetype(id) * 128;
            const int nameBytes = std::clamp<int>(qFromLittleEndian<quint16>(entry + 0x40), 2, 64);
            const QString entryName =
                QString::fromUtf16(reinterpret_cast<const char16_t *>(entry), nameBytes / 2 - 1);
            if (entry[0x42] != 2 || entryName.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            const quint32 start = entryU32(id, 0x74);
            const quint32 size = entryU32(id, 0x78);
            const QByteArray data = size < miniCutoff_ ? chain(start, miniFat_, true) : chain(start, fat_, false);
            if (data.size() < qsizetype(size))
                return std::nullopt;
            return data.left(qsizetype(size));
        }
        return std::nullopt;
    }

private:
    quint16 u16(qsizetype at) const { return qFromLittleEndian<quint16>(data_.constData() + at); }
    quint32 u32(qsizetype at) const { return qFromLittleEndian<quint32>(data_.constData() + at); }
    quint32 entryU32(quint32 id, int at) const
    {
        const qsizetype pos = qsizetype(id) * 128 + at;
        if (pos + 4 > directory_.size())
            return kNoStream;
        return qFromLittleEndian<quint32>(directory_.constData() + pos);
    }

    QByteArray sectorData(quint32 sector) const
    {
        const qsizetype at = (qsizetype(sector) + 1) * sectorSize_;
        if (at + sectorSize_ > data_.size())
            return {};
        return data_.mid(at, sectorSize_);
    }

    // The bytes of a chain of sectors (or of small sectors in the mini stream).
    QByteArray chain(quint32 start, const std::vector<quint32> &table, bool mini) const
    {
        QByteArray out;
        const quint32 size = mini ? miniSectorSize_ : sectorSize_;
        quint32 s = start;
        for (size_t steps = 0; s < kEndOfChain - 3 && steps <= table.size(); ++steps) {
            if (mini) {
                const qsizetype at = qsizetype(s) * size;
                if (at + size > miniStream_.size())
                    break;
                out += miniStream_.mid(at, size);
            } else {
                const QByteArray sector = sectorData(s);
                if (sector.isEmpty())
                    break;
                out += sector;
            }
            if (s >= table.size())
                break;
            s = table[s];
        }
        return out;
    }

    const QByteArray &data_;
    quint32 sectorSize_ = 512;
    quint32 miniSectorSize_ = 64;
    quint32 miniCutoff_ = 4096;
    std::vector<quint32> fat_;
    std::vector<quint32> miniFat_;
    QByteArray directory_;
    QByteArray miniStream_;
};

quint32 u32At(const QByteArray &b, qsizetype at)
{
    return at >= 0 && at + 4 <= b.size() ? qFromLittleEndian<quint32>(b.constData() + at) : 0;
}

quint16 u16At(const QByteArray &b, qsizetype at)
{
    return at >= 0 && at + 2 <= b.size() ? qFromLittleEndian<quint16>(b.constData() + at) : 0;
}

// The file information block: the text's lengths by part, and where the
// tables in the table stream are.
struct Fib {
    // The parts of the text, in the order they are stored: main text,
    // footnotes, headers, macros, comments, endnotes, text boxes, header
    // text boxes.
    std::array<quint32, 8> lengths{};
    QByteArray pairs; // offset and length pairs into the table stream

    bool read(const QByteArray &word)
    {
        qsizetype pos = 32;
        const quint16 csw = u16At(word, pos);
        pos += 2 + 2 * qsizetype(csw);
        const quint16 cslw = u16At(word, pos);
        pos += 2;
        // The lengths are the fourth to the eleventh of the 32-bit counts.
        if (cslw < 11 || pos + 4 * 11 > word.size())
            return false;
        for (int i = 0; i < 8; ++i)
            lengths[size_t(i)] = u32At(word, pos + 4 * (3 + i));
        pos += 4 * qsizetype(cslw);
        const quint16 count = u16At(word, pos);
        pos += 2;
        if (count < 34 || pos + 8 * qsizetype(count) > word.size())
            return false;
        pairs = word.mid(pos, 8 * qsizetype(count));
        return true;
    }

    // The bytes of the table-stream structure at index (empty when absent).
    QByteArray in(const QByteArray &table, int index) const
    {
        if (8 * qsizetype(index) + 8 > pairs.size())
            return {};
        const quint32 fc = u32At(pairs, 8 * index), lcb = u32At(pairs, 8 * index + 4);
        if (lcb == 0 || qsizetype(fc) + qsizetype(lcb) > table.size())
            return {};
        return table.mid(fc, lcb);
    }

    quint32 start(int part) const
    {
        quint32 at = 0;
        for (int i = 0; i < part; ++i)
            at += lengths[size_t(i)];
        return at;
    }
    quint32 total() const
    {
        const quint32 all = start(8);
        // Any part after the main text is followed by one more paragraph mark.
        return all > lengths[0] ? all + 1 : all;
    }
};

// Where the table-stream structures are: their index among the pairs.
enum : int {
    kStyles = 1,
    kFootnoteRefs = 2,
    kFootnoteTexts = 3,
    kSections = 6,
    kHeaders = 11,
    kParagraphPages = 13,
    kDocument = 31,
    kPieces = 33,
    kEndnoteRefs = 46,
    kEndnoteTexts = 47,
    kTextBoxes = 56,
    kLists = 73,
    kListOverrides = 74,
};

// The entry of a list of stretches [start, end), sorted by start, that
// holds pos; none when no stretch does.
template <typename T>
const T *holding(const std::vector<T> &sorted, quint32 pos, quint32 T::*start, quint32 T::*end)
{
    auto it = std::upper_bound(sorted.begin(), sorted.end(), pos, [&](quint32 p, const T &e) { return p < e.*start; });
    if (it == sorted.begin())
        return nullptr;
    --it;
    return pos < (*it).*end ? &*it : nullptr;
}

struct Piece {
    quint32 cpStart, cpEnd, fc; // fc: where its first character is stored
    bool ansi;
};

struct Stored {
    QString text; // one character per position
    std::vector<Piece> pieces;

    // Where the character at cp is stored; nothing when no piece holds it.
    std::optional<quint32> fcOf(quint32 cp) const
    {
        const Piece *piece = holding(pieces, cp, &Piece::cpStart, &Piece::cpEnd);
        if (!piece)
            return std::nullopt;
        return piece->fc + (cp - piece->cpStart) * (piece->ansi ? 1 : 2);
    }
};

// The characters of the whole text as stored, special marks included.
std::optional<Stored> pieces(const QByteArray &word, const QByteArray &table, const Fib &fib, quint32 textLength)
{
    const QByteArray clx = fib.in(table, kPieces);
    if (clx.isEmpty())
        return std::nullopt;

    // Property runs come first; then the piece table.
    qsizetype at = 0;
    while (at < clx.size() && clx.at(at) == 0x01) {
        if (at + 3 > clx.size())
            return std::nullopt;
        const qint16 skip = qFromLittleEndian<qint16>(clx.constData() + at + 1);
        if (skip < 0)
            return std::nullopt;
        at += 3 + skip;
    }
    if (at + 5 > clx.size() || clx.at(at) != 0x02)
        return std::nullopt;
    const quint32 size = u32At(clx, at + 1);
    const QByteArray plc = clx.mid(at + 5, size);
    if (plc.size() != qsizetype(size) || size < 4 || (size - 4) % 12 != 0)
        return std::nullopt;
    const qsizetype count = (size - 4) / 12;

    QStringDecoder ansi("windows-1252");
    Stored out;
    for (qsizetype i = 0; i < count; ++i) {
        const quint32 cpStart = u32At(plc, 4 * i);
        quint32 cpEnd = std::min(u32At(plc, 4 * (i + 1)), textLength);
        if (cpStart >= textLength)
            break;
        if (cpEnd <= cpStart)
            continue;
        // Pieces follow one another; a gap or an overlap is a damaged table.
        if (cpStart != quint32(out.text.size()))
            return std::nullopt;
        const quint32 fc = u32At(plc, 4 * (count + 1) + 8 * i + 2);
        const quint32 chars = cpEnd - cpStart;
        if (fc & 0x40000000) {
            const qsizetype offset = (fc & 0x3FFFFFFF) / 2;
            if (offset + chars > word.size())
                return std::nullopt;
            out.text += ansi.decode(word.mid(offset, chars));
            out.pieces.push_back({cpStart, cpEnd, quint32(offset), true});
        } else {
            const qsizetype offset = fc;
            if (offset + 2 * qsizetype(chars) > word.size())
                return std::nullopt;
            out.text += QString::fromUtf16(reinterpret_cast<const char16_t *>(word.constData() + offset), chars);
            out.pieces.push_back({cpStart, cpEnd, quint32(offset), false});
        }
        if (out.text.size() != qsizetype(cpEnd))
            return std::nullopt;
    }
    return out;
}

// What a paragraph's properties say that the text needs.
struct ParagraphProps {
    bool inTable = false;
    bool rowEnd = false; // the mark ends a table row
    int depth = 0;       // how deeply its table nests; 1 for an outermost table
    int list = -1;       // the list override (1 based), 0 for none, -1 when not given
    int level = -1;
    int style = 0;
};

// Calls f(sprm, operand) for each of a list of property changes.
template <typename F>
void eachSprm(QByteArrayView grpprl, F f)
{
    qsizetype at = 0;
    while (at + 2 <= grpprl.size()) {
        const quint16 sprm = qFromLittleEndian<quint16>(grpprl.data() + at);
        at += 2;
        qsizetype size = 0;
        switch (sprm >> 13) {
        case 0:
        case 1: size = 1; break;
        case 2:
        case 4:
        case 5: size = 2; break;
        case 3: size = 4; break;
        case 7: size = 3; break;
        default:
            if (sprm == 0xD608 || sprm == 0xD606) {
                // A table's cell definitions: a 16-bit length, one more than the rest.
                if (at + 2 > grpprl.size())
                    return;
                size = 2 + qFromLittleEndian<quint16>(grpprl.data() + at) - 1;
            } else {
                if (at >= grpprl.size() || uchar(grpprl[at]) == 255)
                    return;
                size = 1 + uchar(grpprl[at]);
            }
        }
        if (size < 1 || at + size > grpprl.size())
            return;
        f(sprm, grpprl.sliced(at, size));
        at += size;
    }
}

// Applies a paragraph's property changes.
void applySprms(QByteArrayView grpprl, ParagraphProps &props)
{
    eachSprm(grpprl, [&](quint16 sprm, QByteArrayView operand) {
        const uchar b = uchar(operand[0]);
        switch (sprm) {
        case 0x2416: props.inTable = b != 0; props.depth = std::max(props.depth, b ? 1 : 0); break;
        case 0x2417: props.rowEnd = b != 0; break;
        case 0x6649: props.depth = int(qFromLittleEndian<qint32>(operand.data())); break;
        case 0x244C: if (b) props.rowEnd = false; break; // the end of an inner table's row
        case 0x260A: props.level = b; break;
        case 0x460B: props.list = qFromLittleEndian<qint16>(operand.data()); break;
        default: break;
        }
    });
}

// A table of positions in the text (n + 1 of them) and n entries of
// entrySize bytes after them.
std::vector<quint32> positions(const QByteArray &plc, int entrySize)
{
    std::vector<quint32> out;
    if (plc.size() < 4 || (plc.size() - 4) % (4 + entrySize) != 0)
        return out;
    const qsizetype n = (plc.size() - 4) / (4 + entrySize);
    for (qsizetype i = 0; i <= n; ++i)
        out.push_back(u32At(plc, 4 * i));
    return out;
}

// Per section: whether its first page has a header and footer of its own.
std::vector<bool> titlePages(const QByteArray &word, const QByteArray &plc)
{
    std::vector<bool> out;
    const std::vector<quint32> at = positions(plc, 12);
    for (size_t i = 0; i + 1 < at.size(); ++i) {
        const qsizetype sed = 4 * qsizetype(at.size()) + 12 * qsizetype(i);
        const quint32 sepx = u32At(plc, sed + 2);
        bool titlePage = false;
        if (sepx != 0xFFFFFFFF && qsizetype(sepx) + 2 <= word.size()) {
            const qsizetype size = std::min<qsizetype>(u16At(word, sepx), word.size() - sepx - 2);
            eachSprm(QByteArrayView(word).sliced(sepx + 2, size), [&](quint16 sprm, QByteArrayView operand) {
                if (sprm == 0x300A)
                    titlePage = operand[0] != 0;
            });
        }
        out.push_back(titlePage);
    }
    return out;
}

// The paragraph properties of stretches of the stored text, by file offset.
class ParagraphRuns {
public:
    void read(const QByteArray &word, const QByteArray &plc)
    {
        if (plc.size() < 12 || (plc.size() - 4) % 8 != 0)
            return;
        const qsizetype pages = (plc.size() - 4) / 8;
        for (qsizetype i = 0; i < pages && i < 4096; ++i) {
            const quint32 pn = u32At(plc, 4 * (pages + 1) + 4 * i) & 0x3FFFFF;
            const qsizetype page = qsizetype(pn) * 512;
            if (page + 512 > word.size())
                continue;
            const QByteArray fkp = word.mid(page, 512);
            const int runs = uchar(fkp.at(511));
            if (4 * (runs + 1) + 13 * runs > 511)
                continue;
            for (int r = 0; r < runs; ++r) {
                Run run;
                run.fcStart = u32At(fkp, 4 * r);
                run.fcEnd = u32At(fkp, 4 * (r + 1));
                const int offset = 2 * uchar(fkp.at(4 * (runs + 1) + 13 * r));
                if (offset > 0 && offset < 511) {
                    int cb = uchar(fkp.at(offset));
                    qsizetype from = offset + 1;
                    qsizetype size = 2 * cb - 1;
                    if (cb == 0 && offset + 1 < 511) {
                        cb = uchar(fkp.at(offset + 1));
                        from = offset + 2;
                        size = 2 * cb;
                    }
                    if (size >= 2 && from + size <= 512) {
                        run.props.style = qFromLittleEndian<quint16>(fkp.constData() + from);
                        applySprms(QByteArrayView(fkp).sliced(from + 2, size - 2), run.props);
                    }
                }
                runs_.push_back(run);
            }
        }
        std::sort(runs_.begin(), runs_.end(), [](const Run &a, const Run &b) { return a.fcStart < b.fcStart; });
    }

    bool empty() const { return runs_.empty(); }

    std::optional<ParagraphProps> at(quint32 fc) const
    {
        if (const Run *run = holding(runs_, fc, &Run::fcStart, &Run::fcEnd))
            return run->props;
        return std::nullopt;
    }

private:
    struct Run {
        quint32 fcStart = 0, fcEnd = 0;
        ParagraphProps props;
    };
    std::vector<Run> runs_;
};

// The paragraph styles' bases and lists.
void readStyleSheet(const QByteArray &stsh, ListNumbering &lists)
{
    const quint16 headerSize = u16At(stsh, 0);
    const quint16 count = u16At(stsh, 2);
    const quint16 baseSize = u16At(stsh, 4);
    if (baseSize < 10)
        return;
    qsizetype at = 2 + headerSize;
    for (int istd = 0; istd < count && at + 2 <= stsh.size(); ++istd) {
        const quint16 size = u16At(stsh, at);
        const qsizetype std = at + 2;
        at = std + size;
        if (size < baseSize || at > stsh.size())
            continue;
        const quint16 kindAndBase = u16At(stsh, std + 2);
        const int kind = kindAndBase & 0x0F, base = kindAndBase >> 4;
        const int upxCount = u16At(stsh, std + 4) & 0x0F;
        if (kind != 1 || upxCount < 1)
            continue;
        // The name, then the paragraph properties.
        const qsizetype name = std + baseSize;
        const qsizetype upx = name + 2 + 2 * qsizetype(u16At(stsh, name)) + 2;
        const quint16 upxSize = u16At(stsh, upx);
        if (upx + 2 + upxSize > at || upxSize < 2)
            continue;
        ParagraphProps props;
        applySprms(QByteArrayView(stsh).sliced(upx + 4, upxSize - 2), props);
        lists.addStyle(QString::number(istd), base == 0x0FFF ? QString() : QString::number(base),
                       props.list > 0 ? QString::number(props.list) : QString(), props.level);
    }
}

// One level's definition; answers where the next one starts, or -1.
qsizetype readLevel(const QByteArray &table, qsizetype at, ListNumbering::Level *level)
{
    if (at + 28 + 2 > table.size())
        return -1;
    const qsizetype papx = uchar(table.at(at + 25)), chpx = uchar(table.at(at + 24));
    const qsizetype textAt = at + 28 + papx + chpx;
    const quint16 length = u16At(table, textAt);
    const qsizetype next = textAt + 2 + 2 * qsizetype(length);
    if (next > table.size())
        return -1;
    if (level) {
        level->start = qint32(u32At(table, at));
        const int nfc = uchar(table.at(at + 4));
        static const std::map<int, const char *> formats = {
            {0, "decimal"},     {1, "upperRoman"}, {2, "lowerRoman"},  {3, "upperLetter"}, {4, "lowerLetter"},
            {5, "ordinal"},     {22, "decimalZero"}, {23, "bullet"},   {255, "none"}};
        const auto format = formats.find(nfc);
        level->format = QLatin1String(format == formats.end() ? "decimal" : format->second);
        level->legal = table.at(at + 5) & 0x04;
        level->spaced = uchar(table.at(at + 15)) != 2;
        const QString text =
            QString::fromUtf16(reinterpret_cast<const char16_t *>(table.constData() + textAt + 2), length);
        level->text.clear();
        for (QChar c : text) {
            // Characters 0 to 8 stand for the numbers of levels 1 to 9.
            if (c.unicode() < 9 && level->format != QLatin1String("bullet"))
                level->text += QLatin1Char('%') + QChar(char16_t('1' + c.unicode()));
            else
                level->text += c;
        }
    }
    return next;
}

// The lists and their overrides (which paragraphs name by number).
void readLists(const QByteArray &table, const Fib &fib, ListNumbering &lists)
{
    if (8 * kListOverrides + 8 > fib.pairs.size())
        return;
    const quint32 listsAt = u32At(fib.pairs, 8 * kLists), listsSize = u32At(fib.pairs, 8 * kLists + 4);
    if (listsSize < 2 || qsizetype(listsAt) + 2 > table.size())
        return;
    const int count = qFromLittleEndian<qint16>(table.constData() + listsAt);
    qsizetype levelsAt = qsizetype(listsAt) + 2 + 28 * qsizetype(std::max(count, 0));
    for (int i = 0; i < count && levelsAt >= 0; ++i) {
        const qsizetype lstf = qsizetype(listsAt) + 2 + 28 * i;
        if (lstf + 28 > table.size())
            return;
        const QString id = QString::number(u32At(table, lstf));
        const int levels = (table.at(lstf + 26) & 0x01) ? 1 : 9;
        for (int l = 0; l < levels && levelsAt >= 0; ++l)
            levelsAt = readLevel(table, levelsAt, &lists.level(id, l));
    }

    const QByteArray overrides = fib.in(table, kListOverrides);
    const quint32 overrideCount = u32At(overrides, 0);
    if (overrides.size() < 4 || overrideCount > 2046 || 4 + 16 * qsizetype(overrideCount) > overrides.size())
        return;
    qsizetype dataAt = 4 + 16 * qsizetype(overrideCount);
    for (quint32 i = 0; i < overrideCount; ++i) {
        const qsizetype lfo = 4 + 16 * qsizetype(i);
        const QString instance = QString::number(i + 1);
        lists.addInstance(instance, QString::number(u32At(overrides, lfo)));
        const int levelOverrides = uchar(overrides.at(lfo + 12));
        dataAt += 4; // the paragraph the override was last used at
        for (int k = 0; k < levelOverrides && dataAt + 8 <= overrides.size(); ++k) {
            const qint32 start = qint32(u32At(overrides, dataAt));
            const uchar flags = uchar(overrides.at(dataAt + 4));
            dataAt += 8;
            if (flags & 0x10)
                lists.restart(instance, flags & 0x0F, start);
            if (flags & 0x20) {
                // A whole level given anew, in the table stream's copy.
                const qsizetype inTable = u32At(fib.pairs, 8 * kListOverrides) + dataAt;
                const qsizetype next = readLevel(table, inTable, nullptr);
                if (next < 0)
                    return;
                dataAt += next - inTable;
            }
        }
    }
}

// Word's marks to plain text: paragraph, line and page breaks to line
// breaks; table cells apart by tabs and rows on lines; list numbers where
// paragraphs have them; note marks as their labels; of a field, only its
// shown result.
class Plain {
public:
    Plain(const Stored &stored, const ParagraphRuns &runs, ListNumbering &lists, Bound &bound)
        : stored_(stored), runs_(runs), lists_(lists), bound_(bound)
    {
    }

    std::map<quint32, QString> noteMarks; // by position: the label shown

    std::optional<QString> text(quint32 from, quint32 to)
    {
        QString out;
        std::vector<bool> inCode; // per open field: still in its code part
        qsizetype codes = 0;      // how many of them are
        bool paragraphStart = true;
        ParagraphProps props; // the current paragraph's
        bool pendingSpace = false;
        to = std::min<quint32>(to, quint32(stored_.text.size()));
        const auto put = [&](QStringView more) {
            if (pendingSpace && !out.isEmpty() && !out.endsWith(QLatin1Char('\t')) && !out.endsWith(QLatin1Char('\n')) &&
                !out.endsWith(QLatin1Char(' ')))
                out += QLatin1Char(' ');
            pendingSpace = false;
            out += more;
        };
        for (quint32 cp = from; cp < to; ++cp) {
            if (bound_.exceeded())
                return std::nullopt;
            const QChar c = stored_.text.at(cp);
            const char16_t u = c.unicode();
            if (paragraphStart) {
                paragraphStart = false;
                props = paragraphAt(cp, to);
                if (!props.rowEnd)
                    put(lists_.label(QString::number(props.style),
                                     props.list >= 0 ? QString::number(props.list) : QString(), props.level));
            }
            if (u == 0x13) {
                inCode.push_back(true);
                ++codes;
                if (bound_.deeper(qsizetype(inCode.size())))
                    return std::nullopt;
                continue;
            }
            if (u == 0x14) {
                if (!inCode.empty() && inCode.back()) {
                    inCode.back() = false;
                    --codes;
                }
                continue;
            }
            if (u == 0x15) {
                if (!inCode.empty()) {
                    codes -= inCode.back() ? 1 : 0;
                    inCode.pop_back();
                }
                continue;
            }
            if (codes > 0 && u != 0x0D && u != 0x07)
                continue;
            if (u == 0x0D || u == 0x07) {
                paragraphStart = true;
                if (codes > 0)
                    continue;
                const auto mark = marksAt(cp);
                if (!mark) {
                    // Without paragraph properties: cells end with a tab.
                    if (u == 0x07)
                        put(u"\t");
                    else
                        out += QLatin1Char('\n');
                } else if (mark->rowEnd && mark->depth <= 1) {
                    while (out.endsWith(QLatin1Char('\t')) || out.endsWith(QLatin1Char(' ')))
                        out.chop(1);
                    out += QLatin1Char('\n');
                    pendingSpace = false;
                } else if (mark->inTable && mark->depth > 1) {
                    pendingSpace = true; // a table within a cell reads as words
                } else if (mark->inTable && u == 0x07) {
                    while (out.endsWith(QLatin1Char(' ')))
                        out.chop(1);
                    out += QLatin1Char('\t');
                    pendingSpace = false;
                } else if (mark->inTable) {
                    pendingSpace = true; // a paragraph inside a cell
                } else {
                    out += QLatin1Char('\n');
                }
                continue;
            }
            if (u == 0x0B || u == 0x0C) {
                if (props.inTable)
                    pendingSpace = true;
                else
                    out += QLatin1Char('\n');
            } else if (u == 0x09) {
                put(u"\t");
            } else if (u == 0x1E) {
                put(u"-");
            } else if (u == 0x02 || noteMarks.count(cp)) {
                const auto mark = noteMarks.find(cp);
                if (mark != noteMarks.end())
                    put(QLatin1Char('[') + mark->second + QLatin1Char(']'));
            } else if (u >= 0x20) {
                put(QStringView(&c, 1));
            }
        }
        if (out.endsWith(QLatin1Char('\n')))
            out.chop(1);
        return out;
    }

private:
    std::optional<ParagraphProps> marksAt(quint32 cp) const
    {
        if (runs_.empty())
            return std::nullopt;
        const auto fc = stored_.fcOf(cp);
        if (!fc)
            return std::nullopt;
        return runs_.at(*fc);
    }

    // The properties of the paragraph that starts at cp: those of its mark.
    ParagraphProps paragraphAt(quint32 cp, quint32 to) const
    {
        for (quint32 k = cp; k < to; ++k) {
            const char16_t u = stored_.text.at(k).unicode();
            if (u == 0x0D || u == 0x07)
                return marksAt(k).value_or(ParagraphProps{});
        }
        return {};
    }

    const Stored &stored_;
    const ParagraphRuns &runs_;
    ListNumbering &lists_;
    Bound &bound_;
};

} // namespace

std::optional<QString> readWord97(const QByteArray &data, Bound &bound)
{
    CompoundFile file(data);
    if (!file.open())
        return std::nullopt;
    const auto word = file.stream(QStringLiteral("WordDocument"));
    if (!word || word->size() < 0x40 || qFromLittleEndian<quint16>(word->constData()) != 0xA5EC)
        return std::nullopt;
    const quint16 version = qFromLittleEndian<quint16>(word->constData() + 2);
    const quint16 flags = qFromLittleEndian<quint16>(word->constData() + 0x0A);
    // Word 6 and 95 files keep their text otherwise; encrypted text is unreadable.
    if (version < 0x00C1 || (flags & 0x0100))
        return std::nullopt;
    const auto table = file.stream((flags & 0x0200) ? QStringLiteral("1Table") : QStringLiteral("0Table"));
    if (!table)
        return std::nullopt;
    Fib fib;
    if (!fib.read(*word))
        return std::nullopt;
    const auto stored = pieces(*word, *table, fib, fib.total());
    if (!stored || stored->text.size() < qsizetype(fib.lengths[0]))
        return std::nullopt;

    ListNumbering lists;
    readStyleSheet(fib.in(*table, kStyles), lists);
    readLists(*table, fib, lists);
    ParagraphRuns runs;
    runs.read(*word, fib.in(*table, kParagraphPages));
    Plain plain(*stored, runs, lists, bound);

    // The notes' marks in the main text: numbered in order, unless the
    // writer chose a mark of their own (then that character shows).
    struct Notes {
        int refs, texts, part;
        const char *format;
        QStringList *into;
    };
    Parts parts;
    std::vector<std::pair<std::vector<quint32>, std::vector<quint32>>> notes;
    const std::array<Notes, 2> kinds = {Notes{kFootnoteRefs, kFootnoteTexts, 1, "decimal", &parts.footnotes},
                                        Notes{kEndnoteRefs, kEndnoteTexts, 5, "lowerRoman", &parts.endnotes}};
    for (const Notes &kind : kinds) {
        const QByteArray refs = fib.in(*table, kind.refs);
        const std::vector<quint32> at = positions(refs, 2);
        int number = 0;
        for (size_t i = 0; i + 1 < at.size(); ++i) {
            const bool automatic = u16At(refs, 4 * qsizetype(at.size()) + 2 * qsizetype(i)) != 0;
            QString label = automatic ? listNumber(++number, QString::fromLatin1(kind.format))
                            : at[i] < quint32(stored->text.size()) ? QString(stored->text.at(at[i]))
                                                                   : QString();
            plain.noteMarks[at[i]] = label;
        }
        notes.emplace_back(at, positions(fib.in(*table, kind.texts), 0));
    }

    const auto body = plain.text(0, fib.lengths[0]);
    if (!body)
        return std::nullopt;
    parts.body = *body;

    for (size_t k = 0; k < kinds.size(); ++k) {
        const auto &[refs, texts] = notes[k];
        const quint32 base = fib.start(kinds[k].part);
        for (size_t i = 0; i + 1 < refs.size() && i + 1 < texts.size(); ++i) {
            const auto note = plain.text(base + texts[i], base + std::min(texts[i + 1], fib.lengths[size_t(kinds[k].part)]));
            if (!note)
                return std::nullopt;
            kinds[k].into->append(QLatin1Char('[') + plain.noteMarks[refs[i]] + QStringLiteral("] ") + note->trimmed());
        }
    }

    // Text boxes, one a line.
    {
        const quint32 base = fib.start(6), length = fib.lengths[6];
        std::vector<quint32> at = positions(fib.in(*table, kTextBoxes), 22);
        if (at.size() < 2)
            at = {0, length};
        for (size_t i = 0; i + 1 < at.size(); ++i) {
            const auto box = plain.text(base + std::min(at[i], length), base + std::min(at[i + 1], length));
            if (!box)
                return std::nullopt;
            const QString text = box->trimmed();
            if (!text.isEmpty())
                parts.textBoxes.append(text);
        }
    }

    // Headers and footers: after six stories of note separators, each
    // section has six (even, odd and first page's header and footer). A
    // first page's show where its section says so, even pages' where the
    // document has facing pages.
    {
        const quint32 base = fib.start(2), length = fib.lengths[2];
        const std::vector<quint32> at = positions(fib.in(*table, kHeaders), 0);
        const std::vector<bool> titlePage = titlePages(*word, fib.in(*table, kSections));
        const bool facingPages = u16At(fib.in(*table, kDocument), 0) & 0x0001;
        for (size_t i = 6; i + 1 < at.size(); ++i) {
            const size_t section = (i - 6) / 6;
            const int kind = int((i - 6) % 6);
            if (((kind == 4 || kind == 5) && !(section < titlePage.size() && titlePage[section])) ||
                ((kind == 0 || kind == 2) && !facingPages))
                continue;
            const auto story = plain.text(base + std::min(at[i], length), base + std::min(at[i + 1], length));
            if (!story)
                return std::nullopt;
            const QString text = story->trimmed();
            QStringList &list = (kind == 2 || kind == 3 || kind == 5) ? parts.footers : parts.headers;
            if (!text.isEmpty() && !list.contains(text))
                list.append(text);
        }
    }
    return laidOut(parts);
}

} // namespace DocText
