// Word (.docx) and OpenDocument (.odt) text: both are zip files holding the
// document as XML. Also what every word-processor reader shares: list
// numbering, number formats and the layout of the parts after the body.
#include "toolserver/DocText.h"

#include <QFile>
#include <QSet>
#include <QStringList>
#include <QXmlStreamReader>
#include <array>
#include <map>
#include <set>
#include <zip.h>

namespace DocText {

namespace {

// A member bigger than this is not a text document's XML but a trap.
constexpr zip_uint64_t kMaxMember = 256u * 1024 * 1024;

// A zip file opened once, its members read by name.
class Zip {
public:
    // Opens the archive read-only and drops libzip's error code; on failure archive_ stays null,
    // so every later member() call answers nullopt.
    explicit Zip(const QString &path)
    {
        int error = 0;
        archive_ = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    }
    // zip_discard closes the archive without writing anything back.
    ~Zip()
    {
        if (archive_)
            zip_discard(archive_);
    }
    // Copying is deleted because two copies would both discard the same archive handle in their
    // destructors.
    Zip(const Zip &) = delete;
    Zip &operator=(const Zip &) = delete;

    // Looks the member up by name with zip_stat first. It answers nullopt if the member is absent,
    // its size is unknown or it is larger than kMaxMember. Otherwise it reads exactly that many
    // bytes. A missing archive, a member that will not open or a short read also give nullopt, so
    // callers never parse part of a member.
    std::optional<QByteArray> member(const QString &name) const
    {
        if (!archive_)
            return std::nullopt;
        const QByteArray member = name.toUtf8();
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat(archive_, member.constData(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
            stat.size > kMaxMember)
            return std::nullopt;
        zip_file_t *file = zip_fopen(archive_, member.constData(), 0);
        if (!file)
            return std::nullopt;
        // The buffer is sized from the stat, and left uninitialized because every byte is either
        // filled by zip_fread or the whole buffer is thrown away.
        QByteArray data(qsizetype(stat.size), Qt::Uninitialized);
        zip_int64_t got = 0;
        // zip_fread may deliver fewer bytes than asked for, so it is called until the size is
        // reached. A zero or negative return ends the loop early.
        while (got < zip_int64_t(stat.size)) {
            const zip_int64_t n = zip_fread(file, data.data() + got, stat.size - zip_uint64_t(got));
            if (n <= 0)
                break;
            got += n;
        }
        zip_fclose(file);
        // A read that stopped short counts as failure, so truncated XML is never handed to a
        // parser.
        if (got != zip_int64_t(stat.size))
            return std::nullopt;
        return data;
    }

private:
    // Null when zip_open failed.
    zip_t *archive_ = nullptr;
};

// Paragraphs are joined by line breaks; the last one gets none.
QString joined(QString text)
{
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

// Matches the attribute's local name only, ignoring its namespace prefix, so w:val and
// text:style-name are found as "val" and "style-name". The first match wins, and a missing
// attribute gives an empty string.
QString attribute(const QXmlStreamReader &reader, QLatin1String name)
{
    for (const QXmlStreamAttribute &a : reader.attributes())
        if (a.name() == name)
            return a.value().toString();
    return {};
}

// A Word on/off property: on unless its value says off.
bool isOn(const QXmlStreamReader &reader)
{
    // A missing val reads as an empty string, which is none of the off values, so a bare element
    // such as <w:titlePg/> counts as on.
    const QString val = attribute(reader, QLatin1String("val"));
    return val != QLatin1String("0") && val != QLatin1String("false") && val != QLatin1String("off");
}

// Text with the rows of its tables on lines of their own: while inside a
// table, a paragraph's end, a line break or a tab inside a cell is a space,
// cells of the outermost table are apart by tabs and its rows end lines.
class TableText {
public:
    // The text built so far; the story readers also cut notes and headers back out of it by
    // offset.
    QString text;

    // A pending space becomes a real space only when actual text follows, and only if the text
    // does not already end in a tab, a newline or a space. Inside a cell, "a", then lineEnd(),
    // then "b" gives "a b". An empty piece leaves the pending space for later.
    void append(QStringView more)
    {
        if (more.isEmpty())
            return;
        if (pendingSpace_ && !text.isEmpty() && !text.endsWith(QLatin1Char('\t')) &&
            !text.endsWith(QLatin1Char('\n')) && !text.endsWith(QLatin1Char(' ')))
            text += QLatin1Char(' ');
        pendingSpace_ = false;
        text += more;
    }
    void append(QChar c) { append(QStringView(&c, 1)); }

    // True while any table is open, nested ones included.
    bool inTable() const { return !cells_.empty(); }

    // A paragraph's end or a line break.
    void lineEnd()
    {
        // Inside any table a break only asks for a space, so a cell's text stays on its row's
        // line.
        if (inTable())
            pendingSpace_ = true;
        else
            text += QLatin1Char('\n');
    }
    void tab()
    {
        if (inTable())
            pendingSpace_ = true;
        else
            text += QLatin1Char('\t');
    }

    // Only the outermost table starts on a fresh line. A nested table keeps to its cell's line,
    // and each table pushes a cell counter of zero.
    void tableStart()
    {
        if (!inTable() && !text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        cells_.push_back(0);
    }
    // After a nested table closes, text that follows in the outer cell is kept a space apart from
    // it. After the outermost table closes, nothing is pending.
    void tableEnd()
    {
        if (!cells_.empty())
            cells_.pop_back();
        pendingSpace_ = inTable();
    }
    // Resetting the count means the row's first cell gets no separator before it.
    void rowStart()
    {
        if (!cells_.empty())
            cells_.back() = 0;
    }
    // Only rows of the outermost table end lines. Rows of nested tables are merely spaced apart
    // inside their cell.
    void rowEnd()
    {
        if (cells_.size() == 1) {
            pendingSpace_ = false;
            text += QLatin1Char('\n');
        } else {
            pendingSpace_ = true;
        }
    }
    // The post-increment sees 0 for a row's first cell, so only later cells are separated. In the
    // outermost table, trailing spaces are stripped before the tab, so cells "a " and "b" give
    // "a\tb". Nested cells are only spaced apart.
    void cellStart()
    {
        if (cells_.empty())
            return;
        if (cells_.back()++ > 0) {
            if (cells_.size() == 1) {
                pendingSpace_ = false;
                while (text.endsWith(QLatin1Char(' ')))
                    text.chop(1);
                text += QLatin1Char('\t');
            } else {
                pendingSpace_ = true;
            }
        }
        // At the outermost level a cell's text begins straight after its tab or at the line's
        // start, with no pending space carried in.
        if (cells_.size() == 1)
            pendingSpace_ = false;
    }

private:
    // One entry per open table, the innermost last; its size is the nesting depth that decides
    // tabs against spaces.
    std::vector<int> cells_; // per open table: cells begun in its current row
    // Set by breaks, tabs and cells inside tables; consumed or dropped by the next non-empty
    // append().
    bool pendingSpace_ = false;
};

// Values outside 1 to 3999 fall back to decimal. The pairs are taken greedily from the largest, so
// 1994 gives m, cm, xc, iv, which is "mcmxciv", and upper only uppercases the result.
QString roman(int value, bool upper)
{
    if (value <= 0 || value >= 4000)
        return QString::number(value);
    static const std::pair<int, const char *> parts[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"},
                                                         {100, "c"},  {90, "xc"},  {50, "l"},  {40, "xl"},
                                                         {10, "x"},   {9, "ix"},   {5, "v"},   {4, "iv"},
                                                         {1, "i"}};
    QString out;
    for (const auto &[n, letters] : parts)
        while (value >= n) {
            out += QLatin1String(letters);
            value -= n;
        }
    return upper ? out.toUpper() : out;
}

// ---- Word (.docx) ----

// The numbering definitions of a Word document. Answers the lists defined
// through a list style: by the style's id, those that take its levels.
std::multimap<QString, QString> readNumbering(const QByteArray &xml, ListNumbering &lists, Bound &bound)
{
    // Word's style ids of numbering styles, each mapped to the abstract lists that name that style
    // in numStyleLink; readStyles() uses this map.
    std::multimap<QString, QString> linked;
    QXmlStreamReader reader(xml);
    // list is the abstract list being read and instance the numbering instance. Starting either
    // one clears the other, because the token loop never watches end elements. The context
    // therefore lasts until the next abstractNum or num.
    QString list, instance;
    ListNumbering::Level *level = nullptr;
    // The level of the current lvlOverride; it is kept until another lvlOverride replaces it.
    int overrideLevel = -1;
    while (!reader.atEnd()) {
        if (bound.exceeded())
            break;
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = reader.name();
        const QString val = attribute(reader, QLatin1String("val"));
        // An abstract list that links to a numbering style takes its levels from whatever instance
        // that style names, once the styles are read.
        if (name == QLatin1String("numStyleLink") && !list.isEmpty()) {
            linked.emplace(val, list);
        } else if (name == QLatin1String("abstractNum")) {
            list = attribute(reader, QLatin1String("abstractNumId"));
            instance.clear();
            level = nullptr;
        } else if (name == QLatin1String("num")) {
            instance = attribute(reader, QLatin1String("numId"));
            list.clear();
            level = nullptr;
        } else if (name == QLatin1String("lvl") && !list.isEmpty()) {
            // Word numbers levels 0 to 8, and a level outside that range leaves level null, so its
            // properties are dropped.
            const int at = attribute(reader, QLatin1String("ilvl")).toInt();
            level = at >= 0 && at < 9 ? &lists.level(list, at) : nullptr;
        } else if (name == QLatin1String("lvl") && !instance.isEmpty() && overrideLevel >= 0 && overrideLevel < 9) {
            // The instance defines this level anew, for itself alone.
            level = &lists.level(lists.ownList(instance), overrideLevel);
        } else if (name == QLatin1String("abstractNumId") && !instance.isEmpty()) {
            // Ties a numbering instance (numId) to the abstract list whose levels it shows.
            lists.addInstance(instance, val);
        } else if (name == QLatin1String("lvlOverride") && !instance.isEmpty()) {
            // Remembered for the startOverride and lvl elements that follow inside this override.
            overrideLevel = attribute(reader, QLatin1String("ilvl")).toInt();
        } else if (name == QLatin1String("startOverride") && !instance.isEmpty()) {
            // The restart takes effect when this instance is first used for a label; see label().
            lists.restart(instance, overrideLevel, val.toInt());
        } else if (level) {
            if (name == QLatin1String("start"))
                level->start = val.toInt();
            else if (name == QLatin1String("numFmt"))
                level->format = val;
            else if (name == QLatin1String("lvlText"))
                level->text = val;
            else if (name == QLatin1String("suff"))
                level->spaced = val != QLatin1String("nothing");
            else if (name == QLatin1String("pStyle"))
                level->style = val;
            else if (name == QLatin1String("isLgl"))
                level->legal = isOn(reader);
        }
    }
    return linked;
}

// The paragraph styles of a Word document, and the lists that take the
// levels of a list style (as readNumbering() answered them).
void readStyles(const QByteArray &xml, ListNumbering &lists, const std::multimap<QString, QString> &linked,
                Bound &bound)
{
    // The state of the style element being read; done() uses it at each </style>.
    QXmlStreamReader reader(xml);
    QString id, basedOn, instance;
    int level = -1;
    bool paragraph = false, numbering = false;
    // Registers a paragraph style with its parent, numbering instance and level. A numbering style
    // that names an instance passes that instance's levels to every list linked to it. For
    // example, if style ListA has numId 5, num 5 uses abstract list 3, and abstract list 7 links
    // ListA, then list 7 receives a copy of list 3's levels.
    const auto done = [&] {
        if (paragraph)
            lists.addStyle(id, basedOn, instance, level);
        if (numbering && !instance.isEmpty()) {
            const auto [from, to] = linked.equal_range(id);
            for (auto it = from; it != to; ++it)
                lists.shareLevels(it->second, instance);
        }
        // Cleared so that a later end tag cannot register the same style twice.
        paragraph = numbering = false;
    };
    while (!reader.atEnd()) {
        if (bound.exceeded())
            return;
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("style")) {
            done();
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = reader.name();
        if (name == QLatin1String("style")) {
            paragraph = attribute(reader, QLatin1String("type")) == QLatin1String("paragraph");
            numbering = attribute(reader, QLatin1String("type")) == QLatin1String("numbering");
            id = attribute(reader, QLatin1String("styleId"));
            basedOn.clear();
            instance.clear();
            level = -1;
            // This default style is used by label() for paragraphs that name no style.
            if (paragraph && attribute(reader, QLatin1String("default")) == QLatin1String("1"))
                lists.setDefaultStyle(id);
        } else if (paragraph && name == QLatin1String("basedOn")) {
            basedOn = attribute(reader, QLatin1String("val"));
        } else if ((paragraph || numbering) && name == QLatin1String("numId")) {
            instance = attribute(reader, QLatin1String("val"));
        } else if (paragraph && name == QLatin1String("ilvl")) {
            // A style without ilvl keeps -1, which lets label() look further up the chain or use
            // the list's own pStyle links.
            level = attribute(reader, QLatin1String("val")).toInt();
        }
    }
}

// One part of a Word document read as text: the body, the notes or a
// header. Notes are gathered by id; the body's note marks and the section's
// header and footer references are kept in order.
class DocxStory {
public:
    // A note reference in the text: which kind of note it is, the note's id, and the label shown
    // for it.
    struct Mark {
        bool endnote;
        QString id;
        QString label;
    };

    DocxStory(ListNumbering &lists, Bound &bound) : lists_(lists), bound_(bound) {}

    QString text() const { return joined(out_.text); }
    std::map<QString, QString> notes;         // the text of each note, by id
    std::vector<Mark> marks;                   // the note marks, in order
    struct SectionPart {
        bool footer;
        QString type; // "default", "first" or "even"
        QString id;   // the relation naming the part
        // Index into titlePages of the section that named the part.
        size_t section;
    };
    std::vector<SectionPart> sectionParts; // the headers and footers the sections name
    std::vector<bool> titlePages;          // per section: whether its first page has its own
    // Each numbered reference takes the next number, so notes are numbered in the order their
    // marks appear.
    int footnotes = 0, endnotes = 0;           // notes numbered so far
    // These are the defaults; readDocx() overwrites them from the settings before reading the
    // body.
    QString footnoteFormat = QStringLiteral("decimal"), endnoteFormat = QStringLiteral("lowerRoman");

    // Walks the tokens while keeping a stack of the open elements' local names. Branches that
    // continue before the push (Fallback, t, separator notes) consume their whole element, end tag
    // included, so the stack stays balanced. Answers false when the bound stops reading or the XML
    // is malformed.
    bool read(const QByteArray &xml)
    {
        QXmlStreamReader reader(xml);
        QStringList open; // local names of the open elements
        // During a start tag the new element is not yet pushed, so up = 1 is its parent. After an
        // end tag's pop, up = 1 is the closed element's parent.
        const auto parentIs = [&](int up, QLatin1String name) {
            return open.size() >= up && open.at(open.size() - up) == name;
        };
        // Offset in the text where the current note began, or -1 outside a note.
        qsizetype noteStart = -1;
        QString noteId;
        while (!reader.atEnd()) {
            if (bound_.exceeded())
                return false;
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (token == QXmlStreamReader::StartElement) {
                // The depth checked is the one the new element would have.
                if (bound_.deeper(open.size() + 1))
                    return false;
                const QString name = reader.name().toString();
                // The number is written before the first child of the paragraph other than pPr,
                // because pPr carries the style and numbering the label needs. When pPr is
                // present, the label waits for its end tag.
                if (labelPending_ && parentIs(1, QLatin1String("p")) && name != QLatin1String("pPr"))
                    emitLabel();
                // The fallback repeats, for older readers, what its choice shows.
                if (name == QLatin1String("Fallback")) {
                    reader.skipCurrentElement();
                    continue;
                }
                // readElementText() consumes the element, so it is not pushed. With a custom mark
                // pending, the first text after the reference becomes that mark's label, and it
                // also stays in the text.
                if (name == QLatin1String("t")) {
                    const QString t = reader.readElementText();
                    if (customMark_) {
                        marks[*customMark_].label = t.trimmed();
                        customMark_.reset();
                    }
                    out_.append(t);
                    continue;
                }
                // A single open element means a direct child of the notes root. Typed notes other
                // than "normal" are skipped.
                if ((name == QLatin1String("footnote") || name == QLatin1String("endnote")) && open.size() == 1) {
                    const QString type = attribute(reader, QLatin1String("type"));
                    if (!type.isEmpty() && type != QLatin1String("normal")) {
                        reader.skipCurrentElement(); // the separator lines
                        continue;
                    }
                    noteId = attribute(reader, QLatin1String("id"));
                    // The note's text is gathered into the shared buffer and cut back out at the
                    // note's end.
                    noteStart = out_.text.size();
                }
                if (parentIs(1, QLatin1String("r"))) {
                    // Tab stops in paragraph properties are also "tab": only a
                    // run's own tab is text.
                    if (name == QLatin1String("tab"))
                        out_.tab();
                    else if (name == QLatin1String("br") || name == QLatin1String("cr"))
                        out_.lineEnd();
                    else if (name == QLatin1String("noBreakHyphen"))
                        out_.append(QLatin1Char('-'));
                    else if (name == QLatin1String("footnoteReference") || name == QLatin1String("endnoteReference"))
                        noteMark(name == QLatin1String("endnoteReference"), reader);
                }
                // A new paragraph clears the previous paragraph's numbering properties. It also
                // marks its enclosing paragraph, if any, as one that held another.
                if (name == QLatin1String("p")) {
                    labelPending_ = true;
                    paraStyle_.clear();
                    paraNumId_.clear();
                    paraLevel_ = -1;
                    paragraphs_.push_back(false);
                    if (paragraphs_.size() > 1)
                        paragraphs_[paragraphs_.size() - 2] = true;
                } else if (name == QLatin1String("pStyle") && parentIs(1, QLatin1String("pPr")) &&
                           parentIs(2, QLatin1String("p"))) {
                    paraStyle_ = attribute(reader, QLatin1String("val"));
                } else if (parentIs(1, QLatin1String("numPr")) && parentIs(2, QLatin1String("pPr")) &&
                           parentIs(3, QLatin1String("p"))) {
                    if (name == QLatin1String("numId"))
                        paraNumId_ = attribute(reader, QLatin1String("val"));
                    else if (name == QLatin1String("ilvl"))
                        paraLevel_ = attribute(reader, QLatin1String("val")).toInt();
                } else if (name == QLatin1String("tbl")) {
                    out_.tableStart();
                } else if (name == QLatin1String("tr")) {
                    out_.rowStart();
                } else if (name == QLatin1String("tc")) {
                    out_.cellStart();
                } else if (name == QLatin1String("sectPr")) {
                    titlePages.push_back(false);
                } else if (name == QLatin1String("titlePg") && parentIs(1, QLatin1String("sectPr")) &&
                           !titlePages.empty()) {
                    titlePages.back() = isOn(reader);
                } else if ((name == QLatin1String("headerReference") || name == QLatin1String("footerReference")) &&
                           !titlePages.empty()) {
                    // Section parts are recorded only once a section exists, so the index always
                    // points into titlePages.
                    sectionParts.push_back({name == QLatin1String("footerReference"),
                                            attribute(reader, QLatin1String("type")),
                                            attribute(reader, QLatin1String("id")), titlePages.size() - 1});
                }
                open.append(name);
            } else if (token == QXmlStreamReader::EndElement) {
                // The pop happens before the checks, so parentIs() below sees the closed element's
                // parent.
                if (!open.isEmpty())
                    open.removeLast();
                const QStringView name = reader.name();
                // Now the paragraph's style and numbering are known, so the label can be written
                // before any run.
                if (name == QLatin1String("pPr") && parentIs(1, QLatin1String("p")) && labelPending_) {
                    emitLabel();
                } else if (name == QLatin1String("p")) {
                    // A numbered paragraph with no runs still gets its label.
                    if (labelPending_)
                        emitLabel();
                    // A paragraph that only held others (a text box's) adds
                    // no empty line of its own.
                    const bool heldOthers = !paragraphs_.empty() && paragraphs_.back();
                    if (!paragraphs_.empty())
                        paragraphs_.pop_back();
                    // A paragraph that held others ends no new line if the inner paragraph already
                    // ended one.
                    if (!(heldOthers && out_.text.endsWith(QLatin1Char('\n'))))
                        out_.lineEnd();
                } else if (name == QLatin1String("tr")) {
                    out_.rowEnd();
                } else if (name == QLatin1String("tbl")) {
                    out_.tableEnd();
                } else if ((name == QLatin1String("footnote") || name == QLatin1String("endnote")) &&
                           noteStart >= 0 && open.size() == 1) {
                    // The note's text is moved from the shared buffer into notes by id and
                    // trimmed, so text() never contains it.
                    notes[noteId] = joined(out_.text.mid(noteStart)).trimmed();
                    out_.text.truncate(noteStart);
                    noteStart = -1;
                }
            }
        }
        return !reader.hasError();
    }

private:
    // An unnumbered paragraph gives an empty label, which append() ignores.
    void emitLabel()
    {
        labelPending_ = false;
        out_.append(lists_.label(paraStyle_, paraNumId_, paraLevel_));
    }

    // A custom mark consumes no number: its label is filled in from the next text read. Any other
    // mark takes the next number of its kind. For example, the third footnote in "decimal" shows
    // "[3]", and the first endnote in "lowerRoman" shows "[i]".
    void noteMark(bool endnote, const QXmlStreamReader &reader)
    {
        Mark mark{endnote, attribute(reader, QLatin1String("id")), {}};
        const QString custom = attribute(reader, QLatin1String("customMarkFollows"));
        if (custom == QLatin1String("1") || custom == QLatin1String("true") || custom == QLatin1String("on")) {
            // The run that follows shows the mark.
            customMark_ = marks.size();
            marks.push_back(mark);
            return;
        }
        mark.label = endnote ? listNumber(++endnotes, endnoteFormat) : listNumber(++footnotes, footnoteFormat);
        out_.append(QLatin1Char('[') + mark.label + QLatin1Char(']'));
        marks.push_back(mark);
    }

    ListNumbering &lists_;
    Bound &bound_;
    TableText out_;
    // Set at each paragraph's start and cleared once the label has been written.
    bool labelPending_ = false;
    // The current paragraph's own pStyle, numId and ilvl; empty or -1 when it sets none, leaving
    // label() to resolve them from styles.
    QString paraStyle_, paraNumId_;
    int paraLevel_ = -1;
    // A stack with one entry per open paragraph.
    std::vector<bool> paragraphs_; // per open paragraph: whether it held another
    std::optional<size_t> customMark_; // the mark whose label the next text is
};

// What a document's settings choose that the text needs.
struct DocxSettings {
    QString footnoteFormat = QStringLiteral("decimal"), endnoteFormat = QStringLiteral("lowerRoman");
    bool evenPageHeaders = false; // even pages have headers and footers of their own
};

// in names the open footnotePr or endnotePr, so only a numFmt inside one of them sets that kind's
// format. Missing or unreadable settings leave the defaults.
DocxSettings readSettings(const QByteArray &settings, Bound &bound)
{
    DocxSettings out;
    QXmlStreamReader reader(settings);
    QString in;
    while (!reader.atEnd() && !bound.exceeded()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (reader.name() == QLatin1String("footnotePr") || reader.name() == QLatin1String("endnotePr"))
                in = reader.name().toString();
            else if (reader.name() == QLatin1String("numFmt") && !in.isEmpty())
                (in == QLatin1String("footnotePr") ? out.footnoteFormat : out.endnoteFormat) =
                    attribute(reader, QLatin1String("val"));
            else if (reader.name() == QLatin1String("evenAndOddHeaders"))
                out.evenPageHeaders = isOn(reader);
        } else if (token == QXmlStreamReader::EndElement &&
                   (reader.name() == QLatin1String("footnotePr") || reader.name() == QLatin1String("endnotePr"))) {
            in.clear();
        }
    }
    return out;
}

// The targets of a part's relations, by id.
std::map<QString, QString> relations(const QByteArray &xml, Bound &bound)
{
    // Maps each relation's Id to its Target; if an id repeats, the later one wins.
    std::map<QString, QString> out;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd() && !bound.exceeded())
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("Relationship"))
            out[attribute(reader, QLatin1String("Id"))] = attribute(reader, QLatin1String("Target"));
    return out;
}

// A bullet as it shows: symbol-font bullets sit in the private use area.
QString shownBullet(const QString &bullet)
{
    // Each character from U+F000 to U+F0FF becomes U+2022, and every other character is kept as it
    // is.
    QString out;
    for (QChar c : bullet)
        out += (c.unicode() >= 0xF000 && c.unicode() <= 0xF0FF) ? QChar(0x2022) : c;
    return out;
}

// ---- OpenDocument (.odt) ----

struct OdtLevel {
    bool bullet = false;
    QString bulletChar;
    QString format; // "1", "a", "A", "i", "I"; empty for no number
    QString prefix, suffix;
    int display = 1; // how many levels the number shows
    // The counter value of this level's first item.
    int start = 1;
};
using OdtLevels = std::array<OdtLevel, 10>;

// A number as an OpenDocument format names it.
QString odtNumber(int value, const QString &format)
{
    // Any other format, "1" or an unknown one, gives decimal.
    if (format == QLatin1String("a"))
        return listNumber(value, u"lowerLetter");
    if (format == QLatin1String("A"))
        return listNumber(value, u"upperLetter");
    if (format == QLatin1String("i"))
        return listNumber(value, u"lowerRoman");
    if (format == QLatin1String("I"))
        return listNumber(value, u"upperRoman");
    return QString::number(value);
}

// The list styles of a document, its heading numbering, and which list
// style each paragraph style carries.
class OdtLists {
public:
    // The levels of each list style, by its style name.
    std::map<QString, OdtLevels> listStyles;
    // The levels that number headings outside lists.
    OdtLevels outline;

    // readOdt() calls this first on styles.xml and then on content.xml, so a list style of the
    // same name in content replaces the levels it sets. Level elements count only while inside a
    // list style or the outline style; a new style or style section ends that context.
    void read(const QByteArray &xml, Bound &bound)
    {
        QXmlStreamReader reader(xml);
        OdtLevels *levels = nullptr;
        while (!reader.atEnd()) {
            if (bound.exceeded())
                return;
            if (reader.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QStringView name = reader.name();
            if (name == QLatin1String("list-style")) {
                levels = &listStyles[attribute(reader, QLatin1String("name"))];
            } else if (name == QLatin1String("outline-style")) {
                levels = &outline;
            } else if (levels && (name == QLatin1String("list-level-style-number") ||
                                  name == QLatin1String("list-level-style-bullet") ||
                                  name == QLatin1String("outline-level-style"))) {
                // A missing or unreadable level parses as 0 and, like anything above 10, is
                // ignored.
                const int at = attribute(reader, QLatin1String("level")).toInt();
                if (at < 1 || at > 10)
                    continue;
                OdtLevel &level = (*levels)[size_t(at - 1)];
                level.bullet = name == QLatin1String("list-level-style-bullet");
                level.bulletChar = attribute(reader, QLatin1String("bullet-char"));
                level.format = attribute(reader, QLatin1String("num-format"));
                level.prefix = attribute(reader, QLatin1String("num-prefix"));
                level.suffix = attribute(reader, QLatin1String("num-suffix"));
                const int display = attribute(reader, QLatin1String("display-levels")).toInt();
                // The number can show at most the levels that exist above it. For example,
                // display-levels 3 at level 2 gives 2, and a missing value gives 1.
                level.display = std::clamp(display, 1, at);
                const QString start = attribute(reader, QLatin1String("start-value"));
                level.start = start.isEmpty() ? 1 : start.toInt();
            } else if (name == QLatin1String("style") || name == QLatin1String("automatic-styles") ||
                       name == QLatin1String("styles")) {
                levels = nullptr;
            }
        }
    }
};

// Counters of one list's levels (1 to 10).
struct OdtCounters {
    // Indexed by level from 1 to 10; index 0 is unused.
    std::array<int, 11> value{};
    // Whether a level has had an item since it was last reset by a shallower item.
    std::array<bool, 11> started{};
};

// The label of the next item at level (1 based) of a list with these levels.
QString odtLabel(const OdtLevels &levels, OdtCounters &counters, int level, std::optional<int> startValue)
{
    // Levels outside 1 to 10 are clamped to the nearest one.
    level = std::clamp(level, 1, 10);
    const OdtLevel &shown = levels[size_t(level - 1)];
    // An item's own start-value wins; otherwise a started level counts on, and an unstarted one
    // begins at the level's start.
    if (startValue)
        counters.value[size_t(level)] = *startValue;
    else if (counters.started[size_t(level)])
        ++counters.value[size_t(level)];
    else
        counters.value[size_t(level)] = shown.start;
    counters.started[size_t(level)] = true;
    // Restarting the deeper levels makes a sublist count from its start again under each new
    // parent item.
    for (int deeper = level + 1; deeper <= 10; ++deeper)
        counters.started[size_t(deeper)] = false;
    // A bullet level with no bullet character gives no label at all.
    if (shown.bullet) {
        const QString bullet = shownBullet(shown.bulletChar);
        return bullet.isEmpty() ? QString() : bullet + QLatin1Char(' ');
    }
    if (shown.format.isEmpty())
        return shown.prefix.isEmpty() && shown.suffix.isEmpty() ? QString() : shown.prefix + shown.suffix + QLatin1Char(' ');
    QStringList numbers;
    // Joins the shown levels' numbers. For example, with decimal levels 1 and 2 and display 2 at
    // level 2, items read "1.1 " and "1.2 ", then the next level-1 item reads "2 " and its child
    // "2.1 ". A level not yet started shows its start value.
    for (int l = level - shown.display + 1; l <= level; ++l) {
        const OdtLevel &at = levels[size_t(l - 1)];
        const int value = counters.started[size_t(l)] ? counters.value[size_t(l)] : at.start;
        // A level without its own format borrows the shown level's format.
        numbers.append(odtNumber(value, at.format.isEmpty() ? shown.format : at.format));
    }
    return shown.prefix + numbers.join(QLatin1Char('.')) + shown.suffix + QLatin1Char(' ');
}

// The text of an OpenDocument part: the body of content.xml, with its notes
// gathered apart, or the headers and footers of styles.xml.
class OdtStory {
public:
    // Each note comes as "[label] text", and each header or footer is one piece of text.
    QStringList footnotes, endnotes, headers, footers;

    OdtStory(const OdtLists &styles, Bound &bound) : styles_(styles), bound_(bound) {}

    QString text() const { return joined(body_.text); }

    // A start() that consumed the whole element gets no end tag, so its depth step is undone
    // there. Text counts only inside a paragraph. Answers false when the bound stops reading or
    // the XML is malformed.
    bool read(const QByteArray &xml)
    {
        QXmlStreamReader reader(xml);
        qsizetype depth = 0;
        while (!reader.atEnd()) {
            if (bound_.exceeded())
                return false;
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (token == QXmlStreamReader::StartElement) {
                if (bound_.deeper(++depth))
                    return false;
                if (!start(reader))
                    --depth;
            } else if (token == QXmlStreamReader::EndElement) {
                --depth;
                end(reader.name());
            } else if (token == QXmlStreamReader::Characters && para_.depth) {
                characters(reader.text());
            }
        }
        return !reader.hasError();
    }

private:
    // Where a paragraph stands: runs of white space in its text read as one
    // space, and none at its start or end; spaces written as <text:s/> are
    // kept as they are.
    struct Paragraph {
        // The count of open p and h elements; a note's paragraphs nest inside the paragraph
        // holding the mark.
        int depth = 0;
        // Starts true so white space at a paragraph's start is dropped.
        bool afterSpace = true;
        qsizetype foldedSpace = -1; // where the last run of white space was written
    };

    struct List {
        QString style;
        QString id;
        // Only the outermost list picks its counters and saves them when it closes.
        bool top = false;
    };

    // While a note is open, its text goes to the note's own buffer instead of the body.
    TableText &out() { return note_ ? note_->out : body_; }

    // Answers false when the element was skipped whole.
    bool start(QXmlStreamReader &reader)
    {
        const QStringView name = reader.name();
        // Annotations and tracked changes are not part of the shown text.
        if (name == QLatin1String("annotation") || name == QLatin1String("tracked-changes") ||
            (name == QLatin1String("number") && para_.depth)) {
            reader.skipCurrentElement(); // a heading's number is computed from its style
            return false;
        }
        // A note inside a note is read into the open one. The state of the paragraph holding the
        // mark is saved for when the note ends.
        if (name == QLatin1String("note") && !note_) {
            note_.emplace();
            note_->endnote = attribute(reader, QLatin1String("note-class")) == QLatin1String("endnote");
            note_->outer = para_;
            return true;
        }
        if (name == QLatin1String("note-citation") && note_) {
            // readElementText() consumes the citation. An empty citation is numbered after the
            // notes of its kind gathered so far.
            note_->label = reader.readElementText().trimmed();
            if (note_->label.isEmpty())
                note_->label = QString::number((note_->endnote ? endnotes : footnotes).size() + 1);
            note_->cited = true;
            // The mark goes to the body even if a note were open, because citations belong to the
            // text the note stands in.
            body_.append(QLatin1Char('[') + note_->label + QLatin1Char(']'));
            return false;
        }
        if (name == QLatin1String("note-body") && note_) {
            if (!note_->cited) {
                // A note without its citation is numbered in order.
                note_->label = QString::number((note_->endnote ? endnotes : footnotes).size() + 1);
                body_.append(QLatin1Char('[') + note_->label + QLatin1Char(']'));
                note_->cited = true;
            }
            // The note's paragraphs are tracked from a fresh state.
            para_ = Paragraph{};
            return true;
        }
        if (name == QLatin1String("header") || name == QLatin1String("header-left") ||
            name == QLatin1String("header-first") || name == QLatin1String("footer") ||
            name == QLatin1String("footer-left") || name == QLatin1String("footer-first")) {
            if (attribute(reader, QLatin1String("display")) == QLatin1String("false")) {
                reader.skipCurrentElement(); // a header the page does not show
                return false;
            }
            // Where the part's text begins, so end() can cut it back out.
            partStart_ = out().text.size();
            return true;
        }
        // A list with no style name takes its enclosing list's style. An outermost list picks its
        // counters in this order: those saved under its continue-list id, then, if
        // continue-numbering is true, those saved under its style, and otherwise fresh ones.
        // Nested lists share the top list's counters, and their depth gives the level.
        if (name == QLatin1String("list")) {
            List list;
            list.style = attribute(reader, QLatin1String("style-name"));
            if (list.style.isEmpty() && !lists_.empty())
                list.style = lists_.back().style;
            list.top = lists_.empty();
            if (list.top) {
                const QString continues = attribute(reader, QLatin1String("continue-list"));
                if (!continues.isEmpty() && byId_.count(continues))
                    counters_ = byId_[continues];
                else if (attribute(reader, QLatin1String("continue-numbering")) == QLatin1String("true"))
                    counters_ = byStyle_[list.style];
                else
                    counters_ = OdtCounters{};
                list.id = attribute(reader, QLatin1String("id"));
            }
            lists_.push_back(list);
            // Opening a nested list does not number the item that holds it.
            itemPending_ = false;
            return true;
        }
        if (name == QLatin1String("list-item") || name == QLatin1String("list-header")) {
            // A list header is never numbered; a list item numbers its first paragraph.
            itemPending_ = name == QLatin1String("list-item");
            itemStart_.reset();
            const QString start = attribute(reader, QLatin1String("start-value"));
            if (!start.isEmpty())
                itemStart_ = start.toInt();
            return true;
        }
        if (name == QLatin1String("table")) {
            out().tableStart();
        } else if (name == QLatin1String("table-row")) {
            out().rowStart();
        } else if (name == QLatin1String("table-cell") || name == QLatin1String("covered-table-cell")) {
            // A missing count parses as 0 and is raised to 1; counts above 64 are capped. Each
            // repeat opens a cell, so the tabs still line up with the columns.
            const int repeated = std::clamp(attribute(reader, QLatin1String("number-columns-repeated")).toInt(), 1, 64);
            for (int i = 0; i < repeated; ++i)
                out().cellStart();
        } else if (name == QLatin1String("p") || name == QLatin1String("h")) {
            ++para_.depth;
            para_.afterSpace = true;
            QString label;
            // Only an item's first paragraph is labelled, at a level equal to the number of open
            // lists. A style not found among the list styles gives no label.
            if (itemPending_ && !lists_.empty()) {
                itemPending_ = false;
                const auto style = styles_.listStyles.find(lists_.back().style);
                if (style != styles_.listStyles.end())
                    label = odtLabel(style->second, counters_, int(lists_.size()), itemStart_);
            } else if (name == QLatin1String("h") && lists_.empty()) {
                const int level = attribute(reader, QLatin1String("outline-level")).toInt();
                if (level >= 1)
                    label = odtLabel(styles_.outline, outlineCounters_, level, std::nullopt);
            }
            out().append(label);
        } else if (para_.depth && name == QLatin1String("s")) {
            bool ok = false;
            int count = 1;
            const QString c = attribute(reader, QLatin1String("c"));
            if (!c.isEmpty())
                count = c.toInt(&ok);
            // A missing count means one space; an unreadable or non-positive count also gives one,
            // and large counts are capped at 1024. These spaces are kept and never folded.
            out().append(QString(ok && count > 0 ? std::min(count, 1024) : 1, QLatin1Char(' ')));
            para_.afterSpace = false;
        } else if (para_.depth && name == QLatin1String("tab")) {
            out().tab();
            para_.afterSpace = false;
        } else if (para_.depth && name == QLatin1String("line-break")) {
            out().lineEnd();
            para_.afterSpace = true;
        }
        return true;
    }

    void end(QStringView name)
    {
        if ((name == QLatin1String("p") || name == QLatin1String("h")) && para_.depth) {
            --para_.depth;
            TableText &o = out();
            // Only a trailing space written by folding is dropped; spaces from <text:s/> stay. For
            // example, the characters "a  " give "a " with foldedSpace at 1, so the text is cut
            // back to "a".
            if (para_.foldedSpace == o.text.size() - 1 && o.text.endsWith(QLatin1Char(' ')))
                o.text.chop(1);
            o.lineEnd();
            para_.afterSpace = true;
        } else if (name == QLatin1String("note") && note_) {
            // The note's own trimmed text goes into footnotes or endnotes. The outer paragraph
            // resumes as if after text, so a space following the mark is kept.
            const QString text = joined(note_->out.text).trimmed();
            (note_->endnote ? endnotes : footnotes).append(QLatin1Char('[') + note_->label + QStringLiteral("] ") + text);
            para_ = note_->outer;
            para_.afterSpace = false;
            note_.reset();
        } else if (name == QLatin1String("table-row")) {
            out().rowEnd();
        } else if (name == QLatin1String("table")) {
            out().tableEnd();
        } else if (name == QLatin1String("list")) {
            if (!lists_.empty()) {
                const List list = lists_.back();
                lists_.pop_back();
                // The top list's counters are saved by style and by id, for later lists that
                // continue it.
                if (list.top) {
                    byStyle_[list.style] = counters_;
                    if (!list.id.isEmpty())
                        byId_[list.id] = counters_;
                }
            }
            itemPending_ = false;
        } else if (partStart_ >= 0 &&
                   (name.startsWith(QLatin1String("header")) || name.startsWith(QLatin1String("footer")))) {
            const QString text = joined(out().text.mid(partStart_)).trimmed();
            out().text.truncate(partStart_);
            partStart_ = -1;
            if (!text.isEmpty())
                (name.startsWith(QLatin1String("header")) ? headers : footers).append(text);
        }
    }

    // Folds each run of white space into one space, written directly and with its offset
    // remembered. Other characters go through append(), so table spacing still applies. For
    // example, "  a \n b " in a fresh paragraph gives "a b ", and end() then drops the last space.
    void characters(QStringView text)
    {
        TableText &o = out();
        for (QChar c : text) {
            const bool space = c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
                               c == QLatin1Char('\r');
            if (space) {
                if (!para_.afterSpace) {
                    para_.foldedSpace = o.text.size();
                    o.text += QLatin1Char(' ');
                }
                para_.afterSpace = true;
            } else {
                o.append(c);
                para_.afterSpace = false;
            }
        }
    }

    struct Note {
        // Declared, so clang can make one before the enclosing class is complete.
        Note() {}
        bool endnote = false;
        // Whether the note's mark has already been written to the body.
        bool cited = false;
        QString label;
        TableText out;
        Paragraph outer; // the paragraph the note's mark stands in
    };

    const OdtLists &styles_;
    Bound &bound_;
    TableText body_;
    Paragraph para_;
    std::optional<Note> note_;
    std::vector<List> lists_; // the open lists, outermost first
    // counters_ belong to the outermost open list and are shared by its nested lists; headings
    // outside lists use outlineCounters_.
    OdtCounters counters_, outlineCounters_;
    // Counters saved when outermost lists close, by style name and by list id.
    std::map<QString, OdtCounters> byStyle_, byId_;
    // A list item is open and its first paragraph has not yet been labelled.
    bool itemPending_ = false;
    // The open item's start-value, if it gives one.
    std::optional<int> itemStart_;
    // Offset where the open header or footer began, or -1 outside one.
    qsizetype partStart_ = -1;
};

} // namespace

// "none" gives no number. Roman formats use roman(). Letters repeat once 26 is passed: 27 gives
// "aa" and 28 gives "bb", and values of 0 or less fall through to decimal. decimalZero pads single
// digits, so 7 gives "07". Ordinals use "th" for 11 to 13, so 22 gives "22nd" and 113 gives
// "113th". Any other format gives decimal.
QString listNumber(int value, QStringView format)
{
    if (format == QLatin1String("none"))
        return {};
    if (format == QLatin1String("lowerRoman") || format == QLatin1String("upperRoman"))
        return roman(value, format == QLatin1String("upperRoman"));
    if ((format == QLatin1String("lowerLetter") || format == QLatin1String("upperLetter")) && value > 0) {
        // a ... z, then aa ... zz, and so on.
        const QChar letter(char16_t((format == QLatin1String("upperLetter") ? 'A' : 'a') + (value - 1) % 26));
        return QString((value - 1) / 26 + 1, letter);
    }
    if (format == QLatin1String("decimalZero"))
        return value >= 0 && value < 10 ? QLatin1Char('0') + QString::number(value) : QString::number(value);
    if (format == QLatin1String("ordinal")) {
        const int tens = value % 100, ones = value % 10;
        const char *suffix = (tens >= 11 && tens <= 13) ? "th" : ones == 1 ? "st" : ones == 2 ? "nd" : ones == 3 ? "rd" : "th";
        return QString::number(value) + QLatin1String(suffix);
    }
    return QString::number(value);
}

ListNumbering::Level &ListNumbering::level(const QString &list, int level)
{
    // Levels are clamped to 0 to 8, and a list or level not yet seen is created on first access.
    return lists_[list].levels[size_t(std::clamp(level, 0, 8))];
}

void ListNumbering::addInstance(const QString &instance, const QString &list)
{
    instances_[instance].list = list;
}

void ListNumbering::shareLevels(const QString &list, const QString &instance)
{
    // Copies the levels of the instance's current list into list, replacing any it had. Nothing
    // happens if the instance is unknown or already uses that list. Being a copy, later changes to
    // either list are not shared.
    const auto inst = instances_.find(instance);
    if (inst == instances_.end() || inst->second.list == list)
        return;
    const auto from = lists_.find(inst->second.list);
    if (from != lists_.end())
        lists_[list] = from->second;
}

QString ListNumbering::ownList(const QString &instance)
{
    // Gives the instance a list of its own, seeded with a copy of its current list's levels or
    // empty, so its level overrides leave other instances alone. Repeated calls answer the same
    // list without copying again.
    Instance &inst = instances_[instance];
    const QString own = QStringLiteral("instance ") + instance;
    if (inst.list != own) {
        const auto from = lists_.find(inst.list);
        lists_[own] = from != lists_.end() ? from->second : List{};
        inst.list = own;
    }
    return own;
}

void ListNumbering::restart(const QString &instance, int level, int start)
{
    // Restarts for levels outside 0 to 8 are ignored; a second restart for the same level replaces
    // the first.
    if (level >= 0 && level < 9)
        instances_[instance].restarts[level] = start;
}

void ListNumbering::addStyle(const QString &style, const QString &basedOn, const QString &instance, int level)
{
    // A style defined again under the same id replaces the earlier one.
    styles_[style] = Style{basedOn, instance, level};
}

QString ListNumbering::label(QString style, QString instance, int level)
{
    // A paragraph that names no style uses the document's default paragraph style.
    if (style.isEmpty())
        style = defaultStyle_;
    // The style, or one it is based on, may number the paragraph.
    QString numberingStyle;
    QString from = style;
    // Follows basedOn at most 16 steps, so a loop of styles cannot hang. The first style that
    // names an instance supplies it, unless the paragraph gave its own, and the level is found the
    // same way.
    for (int hops = 0; hops < 16 && !from.isEmpty(); ++hops) {
        const auto found = styles_.find(from);
        if (found == styles_.end())
            break;
        if (instance.isEmpty() && !found->second.instance.isEmpty()) {
            instance = found->second.instance;
            numberingStyle = from;
        }
        if (level < 0 && found->second.level >= 0)
            level = found->second.level;
        from = found->second.basedOn;
    }
    // An instance of "0" takes the paragraph out of numbering.
    if (instance.isEmpty() || instance == QLatin1String("0"))
        return {};
    const auto inst = instances_.find(instance);
    if (inst == instances_.end())
        return {};
    const auto list = lists_.find(inst->second.list);
    if (list == lists_.end())
        return {};
    const auto &levels = list->second.levels;
    // With no level anywhere, the level whose pStyle is the numbering style is used; if several
    // match the last wins, and if none match it is level 0.
    if (level < 0) {
        level = 0;
        for (int l = 0; l < 9; ++l)
            if (!numberingStyle.isEmpty() && levels[size_t(l)].style == numberingStyle)
                level = l;
    }
    level = std::clamp(level, 0, 8);

    // Instances of one list share its counters; an instance's restarts
    // apply where it is first used.
    Counters &counters = counters_[inst->second.list];
    // The restarts of an instance take effect only the first time it labels a paragraph; used_
    // remembers which instances have done so.
    if (used_.insert(instance).second) {
        for (const auto &[l, start] : inst->second.restarts) {
            counters.restart[size_t(l)] = start;
            counters.started[size_t(l)] = false;
        }
    }
    const auto startOf = [&](int l) {
        const auto restart = counters.restart[size_t(l)];
        return restart ? *restart : levels[size_t(l)].start;
    };
    // A started level counts on. Otherwise the level begins at its restart or its start, and the
    // restart is spent.
    if (counters.started[size_t(level)]) {
        ++counters.value[size_t(level)];
    } else {
        counters.value[size_t(level)] = startOf(level);
        counters.started[size_t(level)] = true;
        counters.restart[size_t(level)].reset();
    }
    // A new item restarts every deeper level, so sublists count from their start again.
    for (int deeper = level + 1; deeper < 9; ++deeper)
        counters.started[size_t(deeper)] = false;

    const Level &shown = levels[size_t(level)];
    QString out;
    if (shown.format == QLatin1String("bullet")) {
        out = shownBullet(shown.text);
    } else {
        const QString &pattern = shown.text;
        // Each %1 to %9 is replaced by that level's number in that level's format. For example,
        // "%1.%2." with level 0 at 2 and level 1 at 3, both decimal, gives "2.3.". A level not yet
        // started shows its start value, and legal numbering forces decimal unless the format is
        // none.
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            const QChar c = pattern.at(i);
            if (c == QLatin1Char('%') && i + 1 < pattern.size() && pattern.at(i + 1) >= QLatin1Char('1') &&
                pattern.at(i + 1) <= QLatin1Char('9')) {
                const int l = pattern.at(++i).unicode() - '1';
                const int value = counters.started[size_t(l)] ? counters.value[size_t(l)] : startOf(l);
                const QString &format = levels[size_t(l)].format;
                out += listNumber(value, shown.legal && format != QLatin1String("none") ? QStringLiteral("decimal")
                                                                                         : format);
            } else {
                out += c;
            }
        }
    }
    // An empty label gets no trailing space either.
    if (out.isEmpty())
        return {};
    if (shown.spaced)
        out += QLatin1Char(' ');
    return out;
}

// The body comes first, then footnotes, endnotes, text boxes, headers and footers, each under its
// own title line with one entry per line. Empty lists add nothing. For example, one footnote adds
// "\n\n--- footnotes ---\n[1] text".
QString laidOut(const Parts &parts)
{
    QString out = parts.body;
    const auto section = [&](const char *title, const QStringList &lines) {
        if (lines.isEmpty())
            return;
        out += QStringLiteral("\n\n--- ") + QLatin1String(title) + QStringLiteral(" ---\n") +
               lines.join(QLatin1Char('\n'));
    };
    section("footnotes", parts.footnotes);
    section("endnotes", parts.endnotes);
    section("text boxes", parts.textBoxes);
    section("header", parts.headers);
    section("footer", parts.footers);
    return out;
}

// Answers nullopt without word/document.xml. Numbering is read before styles because readStyles()
// needs the links readNumbering() answers. Settings are read before the body so its note numbers
// use the chosen formats.
std::optional<QString> readDocx(const QString &path, Bound &bound)
{
    const Zip zip(path);
    const auto xml = zip.member(QStringLiteral("word/document.xml"));
    if (!xml)
        return std::nullopt;
    ListNumbering lists;
    std::multimap<QString, QString> linked;
    if (const auto numbering = zip.member(QStringLiteral("word/numbering.xml")))
        linked = readNumbering(*numbering, lists, bound);
    if (const auto styles = zip.member(QStringLiteral("word/styles.xml")))
        readStyles(*styles, lists, linked, bound);

    DocxStory body(lists, bound);
    const DocxSettings settings = readSettings(zip.member(QStringLiteral("word/settings.xml")).value_or(QByteArray()), bound);
    body.footnoteFormat = settings.footnoteFormat;
    body.endnoteFormat = settings.endnoteFormat;
    if (!body.read(*xml))
        return std::nullopt;

    Parts parts;
    parts.body = body.text();
    // Notes are read in a separate story sharing the same list counters. They are listed in the
    // order of the body's marks, each line "[label] text". A note no mark cites is not listed, and
    // a mark whose note is missing shows just its label.
    for (const bool endnotes : {false, true}) {
        const auto notesXml = zip.member(endnotes ? QStringLiteral("word/endnotes.xml") : QStringLiteral("word/footnotes.xml"));
        if (!notesXml)
            continue;
        DocxStory notes(lists, bound);
        if (!notes.read(*notesXml)) {
            // When the bound has stopped, the whole read fails; any other damage only drops these
            // notes.
            if (bound.stop() != Bound::Stop::None)
                return std::nullopt;
            continue; // damaged notes leave the body readable
        }
        for (const DocxStory::Mark &mark : body.marks) {
            if (mark.endnote != endnotes)
                continue;
            const QString line = QLatin1Char('[') + mark.label + QStringLiteral("] ") + notes.notes[mark.id];
            (endnotes ? parts.endnotes : parts.footnotes).append(line.trimmed());
        }
    }

    // Each header and footer the sections show, once: a first page's only
    // where the section gives its first page its own, an even page's only
    // where the settings give even pages their own.
    const auto rels =
        relations(zip.member(QStringLiteral("word/_rels/document.xml.rels")).value_or(QByteArray()), bound);
    QSet<QString> seen;
    // Headers and footers are listed in the order the sections name them. A target already read is
    // skipped, so a part used by several sections appears once.
    for (const DocxStory::SectionPart &sectionPart : body.sectionParts) {
        if ((sectionPart.type == QLatin1String("first") && !body.titlePages[sectionPart.section]) ||
            (sectionPart.type == QLatin1String("even") && !settings.evenPageHeaders))
            continue;
        const bool footer = sectionPart.footer;
        const auto target = rels.find(sectionPart.id);
        if (target == rels.end() || seen.contains(target->second))
            continue;
        seen.insert(target->second);
        QString member = target->second;
        // Targets are relative to word/ unless absolute. For example, "header1.xml" becomes
        // "word/header1.xml" and "/word/header2.xml" becomes "word/header2.xml".
        member = member.startsWith(QLatin1Char('/')) ? member.mid(1) : QStringLiteral("word/") + member;
        const auto partXml = zip.member(member);
        if (!partXml)
            continue;
        DocxStory part(lists, bound);
        if (!part.read(*partXml)) {
            if (bound.stop() != Bound::Stop::None)
                return std::nullopt;
            continue;
        }
        const QString text = part.text().trimmed();
        QStringList &list = footer ? parts.footers : parts.headers;
        // Parts with identical text are listed once.
        if (!text.isEmpty() && !list.contains(text))
            list.append(text);
    }
    return laidOut(parts);
}

// Answers nullopt without content.xml. List styles are read from styles.xml and then from
// content.xml before the body, so the body's labels see both.
std::optional<QString> readOdt(const QString &path, Bound &bound)
{
    const Zip zip(path);
    const auto xml = zip.member(QStringLiteral("content.xml"));
    if (!xml)
        return std::nullopt;
    OdtLists lists;
    const auto styles = zip.member(QStringLiteral("styles.xml"));
    if (styles)
        lists.read(*styles, bound);
    lists.read(*xml, bound);

    OdtStory content(lists, bound);
    if (!content.read(*xml))
        return std::nullopt;
    Parts parts;
    parts.body = content.text();
    parts.footnotes = content.footnotes;
    parts.endnotes = content.endnotes;
    // The master pages' headers and footers, each different one once.
    if (styles) {
        // styles.xml is read again as a story only for its master pages' headers and footers; any
        // other text in it is ignored.
        OdtStory pages(lists, bound);
        // Unless the bound stopped, a damaged styles.xml still gives the headers and footers read
        // before the damage.
        if (!pages.read(*styles) && bound.stop() != Bound::Stop::None)
            return std::nullopt;
        for (const QString &header : pages.headers)
            if (!parts.headers.contains(header))
                parts.headers.append(header);
        for (const QString &footer : pages.footers)
            if (!parts.footers.contains(footer))
                parts.footers.append(footer);
    }
    return laidOut(parts);
}

} // namespace DocText
