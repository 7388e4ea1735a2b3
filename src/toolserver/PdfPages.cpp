/*
 * Reads a PDF held in a byte view just far enough to find its pages and measure how much content
 * each page would unpack to. The bytes must outlive the Document, because Impl keeps only a view
 * of them. The constructor follows the cross-reference chain back from the last startxref, through
 * classic tables, cross-reference streams and hybrids. When that fails, or leads to no page tree,
 * it scans for every object header instead. It then walks the page tree from the catalog into
 * pages_ and the matching pageDicts. Objects are parsed lazily by Impl::object and cached,
 * including those packed in object streams; contentBytes later sums a page's content streams and
 * forms up to a limit.
 */
#include "toolserver/PdfPages.h"

#include <cstring>
#include <set>
#include <unordered_map>
#include <zlib.h>

namespace PdfPages {

namespace {

// Nesting of arrays and dictionaries beyond this is read as null.
constexpr int kMaxNesting = 64;
// The deepest page tree and the deepest forms within forms walked.
constexpr int kMaxTreeDepth = 64;
constexpr int kMaxFormDepth = 8;
// The most entries of a page tree looked at, however they repeat.
constexpr qint64 kMaxVisits = 4 * 1024 * 1024;
// What a cross-reference stream or an object stream may unpack to.
constexpr qint64 kMaxIndexBytes = 64LL * 1024 * 1024;

bool isWhite(char c)
{
    // The six PDF whitespace bytes: NUL, tab, line feed, form feed, carriage return and space.
    return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

bool isDelimiter(char c)
{
    // NUL is ruled out first because strchr would otherwise find the string's own terminator and
    // call it a delimiter.
    return c != 0 && std::strchr("()<>[]{}/%", c) != nullptr;
}

// One parsed PDF value. Names and keywords keep their text, but strings are skipped and keep none.
// A Ref stores only its object number in num and drops the generation.
struct Value {
    enum class Kind { Null, Number, Name, String, Array, Dict, Ref, Keyword };
    Kind kind = Kind::Null;
    double number = 0;
    QByteArray text; // a name, a string or a keyword
    // An array's items, or a dictionary's values with their keys beside
    // them (a pair holding a Value could not be declared inside Value).
    std::vector<Value> items;
    std::vector<QByteArray> keys;
    int num = 0;

    // A linear search in insertion order; with a duplicate key, the first one wins.
    const Value *get(QByteArrayView key) const
    {
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key)
                return &items[i];
        return nullptr;
    }
    // The items of an array; a dictionary given where an array belongs has none.
    const std::vector<Value> &array() const
    {
        // A function-local static, so the empty vector returned stays valid after the call.
        static const std::vector<Value> none;
        return kind == Kind::Array ? items : none;
    }
    void put(QByteArray key, Value value)
    {
        keys.push_back(std::move(key));
        items.push_back(std::move(value));
    }
    bool isName(QByteArrayView name) const { return kind == Kind::Name && text == name; }
    bool isKeyword(QByteArrayView word) const { return kind == Kind::Keyword && text == word; }
    // Truncates toward zero, so 12.9 gives 12. A value that is not a number gives otherwise, which
    // is -1 unless stated.
    qint64 integer(qint64 otherwise = -1) const { return kind == Kind::Number ? qint64(number) : otherwise; }
};

// A cursor over the bytes. parse reads one value and leaves pos just after it, and callers save
// and restore pos to look ahead.
class Parser {
public:
    Parser(QByteArrayView data, qsizetype pos) : data_(data), pos_(pos) {}

    qsizetype pos() const { return pos_; }
    void setPos(qsizetype pos) { pos_ = pos; }
    bool atEnd() const { return pos_ >= data_.size(); }

    void skipSpace()
    {
        while (pos_ < data_.size()) {
            const char c = data_[pos_];
            if (isWhite(c)) {
                ++pos_;
            } else if (c == '%') {
                // A comment runs to the end of its line; the line break is then consumed as
                // whitespace on the next pass.
                while (pos_ < data_.size() && data_[pos_] != '\n' && data_[pos_] != '\r')
                    ++pos_;
            } else {
                break;
            }
        }
    }

    QByteArrayView token()
    {
        skipSpace();
        const qsizetype start = pos_;
        // A token stops at whitespace or a delimiter, so at a delimiter it is empty and pos does
        // not move.
        while (pos_ < data_.size() && !isWhite(data_[pos_]) && !isDelimiter(data_[pos_]))
            ++pos_;
        return data_.sliced(start, pos_ - start);
    }

    Value parse(int depth = 0)
    {
        Value v;
        skipSpace();
        if (atEnd())
            return v;
        const char c = data_[pos_];
        if (c == '/') {
            ++pos_;
            const qsizetype start = pos_;
            while (pos_ < data_.size() && !isWhite(data_[pos_]) && !isDelimiter(data_[pos_]))
                ++pos_;
            v.kind = Value::Kind::Name;
            v.text = data_.sliced(start, pos_ - start).toByteArray();
            return v;
        }
        // Strings are skipped by balance: the first '(' counts 1 and the matching ')' ends the
        // string. A backslash skips the next byte, so an escaped parenthesis is not counted.
        if (c == '(') {
            v.kind = Value::Kind::String;
            int open = 0;
            while (pos_ < data_.size()) {
                const char s = data_[pos_++];
                if (s == '\\')
                    ++pos_;
                else if (s == '(')
                    ++open;
                else if (s == ')' && --open == 0)
                    break;
            }
            // An escape as the last byte can step past the end; this brings pos back inside.
            pos_ = std::min(pos_, data_.size());
            return v;
        }
        if (c == '<' && pos_ + 1 < data_.size() && data_[pos_ + 1] == '<') {
            pos_ += 2;
            v.kind = Value::Kind::Dict;
            // Once the nesting cap is reached, the dictionary comes back empty and its inner bytes
            // are left at pos.
            if (depth >= kMaxNesting)
                return v;
            for (;;) {
                skipSpace();
                if (atEnd())
                    break;
                if (data_[pos_] == '>') {
                    // A lone '>' also ends the dictionary, consuming one byte.
                    pos_ += pos_ + 1 < data_.size() && data_[pos_ + 1] == '>' ? 2 : 1;
                    break;
                }
                Value key = parse(depth + 1);
                // A value in a key's place is dropped and the next value is tried as a key. So
                // <</A 1 2 /B 3>> keeps A=1 and B=3, and the stray 2 is skipped.
                if (key.kind != Value::Kind::Name)
                    continue; // not a key: skipped
                Value value = parse(depth + 1);
                v.put(std::move(key.text), std::move(value));
            }
            return v;
        }
        // A hex string is skipped up to the next '>' without decoding it.
        if (c == '<') {
            v.kind = Value::Kind::String;
            while (pos_ < data_.size() && data_[pos_] != '>')
                ++pos_;
            pos_ = std::min(pos_ + 1, data_.size());
            return v;
        }
        if (c == '[') {
            ++pos_;
            v.kind = Value::Kind::Array;
            if (depth >= kMaxNesting)
                return v;
            for (;;) {
                skipSpace();
                if (atEnd())
                    break;
                if (data_[pos_] == ']') {
                    ++pos_;
                    break;
                }
                v.items.push_back(parse(depth + 1));
            }
            return v;
        }
        // One byte is always consumed here, so the dictionary and array loops above always
        // advance.
        if (isDelimiter(c)) {
            // A stray ')', '>', ']', '{' or '}'.
            ++pos_;
            v.kind = Value::Kind::Keyword;
            v.text = QByteArray(1, c);
            return v;
        }
        const QByteArrayView word = token();
        bool isNumber = false;
        // Anything that reads as a double is a number; other words such as true, obj or R become
        // keywords.
        const double number = word.toDouble(&isNumber);
        if (!isNumber) {
            v.kind = word == "null" ? Value::Kind::Null : Value::Kind::Keyword;
            v.text = word.toByteArray();
            return v;
        }
        v.kind = Value::Kind::Number;
        v.number = number;
        // "12 0 R" is a reference.
        const qsizetype after = pos_;
        bool generation = false;
        (void)token().toInt(&generation);
        if (generation && token() == "R") {
            v.kind = Value::Kind::Ref;
            v.num = int(number);
        } else {
            pos_ = after;
        }
        return v;
    }

private:
    QByteArrayView data_;
    qsizetype pos_;
};

// Unpacks a zlib (or bare deflate) stream. Keeps the bytes in *out when out
// is given; stops once more than limit bytes have come out. Answers how many
// came out; a damaged stream counts as far as it unpacks.
qint64 inflate(QByteArrayView in, qint64 limit, QByteArray *out)
{
    qint64 total = 0;
    // First tries 15+32, which lets zlib detect a zlib or gzip header. It retries with -15 for raw
    // deflate only when that first attempt fails before giving any byte.
    for (const int window : {15 + 32, -15}) {
        z_stream z{};
        if (inflateInit2(&z, window) != Z_OK)
            return 0;
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
        // Input is capped at 1 GiB so its size fits zlib's uInt; only that much of a longer input
        // is read.
        z.avail_in = uInt(std::min<qsizetype>(in.size(), 1 << 30));
        char chunk[64 * 1024];
        total = 0;
        int rc = Z_OK;
        // Runs while zlib reports progress and the count is still within limit. Stream end, an
        // error or passing the limit ends the loop.
        while (rc == Z_OK && total <= limit) {
            z.next_out = reinterpret_cast<Bytef *>(chunk);
            z.avail_out = sizeof chunk;
            rc = ::inflate(&z, Z_NO_FLUSH);
            const qint64 n = qint64(sizeof chunk - z.avail_out);
            // At most limit+1 bytes are kept in all. With limit 100 and a first chunk of 150, 101
            // are kept, total becomes 150, and the caller sees total > limit.
            if (out && total <= limit)
                out->append(chunk, qsizetype(std::min(n, limit + 1 - total)));
            total += n;
            // No output together with Z_BUF_ERROR means the input ran out mid-stream; the count so
            // far stands.
            if (n == 0 && rc == Z_BUF_ERROR)
                break;
        }
        // Only a header rejected before any output leads to the second attempt. A stream that
        // breaks later keeps what it gave.
        const bool badHeader = rc == Z_DATA_ERROR && z.total_out == 0;
        inflateEnd(&z);
        if (!badHeader)
            break;
    }
    return total;
}

// Undoes the PNG row predictors of a cross-reference stream.
QByteArray unpredict(const QByteArray &data, int columns)
{
    QByteArray out;
    // A cross-reference row is a few bytes wide.
    if (columns <= 0 || columns > 1024)
        return out;
    QByteArray previous(columns, '\0');
    // Each row is one filter-type byte followed by columns data bytes; a short trailing row is
    // dropped.
    for (qsizetype row = 0; row + columns + 1 <= data.size(); row += columns + 1) {
        const uchar filter = uchar(data[row]);
        QByteArray line = data.mid(row + 1, columns);
        for (int i = 0; i < columns; ++i) {
            // Bytes left of the row start, and the row above the first row, count as zero.
            const int left = i > 0 ? uchar(line[i - 1]) : 0;
            const int up = uchar(previous[i]);
            const int upLeft = i > 0 ? uchar(previous[i - 1]) : 0;
            int add = 0;
            switch (filter) {
            case 1: add = left; break;
            case 2: add = up; break;
            case 3: add = (left + up) / 2; break;
            // Paeth: picks whichever of left, up and upLeft is nearest to left+up-upLeft, with
            // ties going to left, then up.
            case 4: {
                const int p = left + up - upLeft;
                const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
                add = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
                break;
            }
            // Filter 0 and unknown types leave the row as it is.
            default: break;
            }
            // The sum wraps modulo 256 through the char cast, as PNG prediction needs.
            line[i] = char(uchar(line[i]) + add);
        }
        out += line;
        previous = line;
    }
    return out;
}

} // namespace

struct Document::Impl {
    struct Object {
        Value value;
        // -1 marks an object that has no stream.
        qsizetype streamStart = -1;
        qsizetype streamLength = 0;
    };
    struct Entry {
        int type = 0;       // 0 free, 1 at an offset, 2 inside an object stream
        qint64 where = 0;   // the offset, or the object stream's number
        int index = 0;      // the place inside the object stream
    };

    QByteArrayView data;
    // Filled from the newest section first with try_emplace, so each number keeps its newest
    // entry. scan is the exception: it assigns, so the last header in the file wins.
    std::unordered_map<int, Entry> entries;
    std::unordered_map<int, std::unique_ptr<Object>> objects;
    // Each object stream's decoded bytes, together with the offset of each member within those
    // bytes.
    std::unordered_map<int, std::pair<QByteArray, std::unordered_map<int, qsizetype>>> objectStreams;
    // Numbers being loaded right now. Meeting one of them again yields null, and no load starts
    // once more than 16 are in progress.
    std::set<int> resolving;
    Value trailer;
    // Point into Values that objects holds through unique_ptr, so they do not move when the map
    // grows. Entry i belongs to pages_[i].
    std::vector<const Value *> pageDicts;

    explicit Impl(QByteArrayView bytes) : data(bytes) {}

    // The object at an offset ("12 0 obj ..."), with its stream if it has one.
    std::unique_ptr<Object> parseAt(qsizetype offset, int expect)
    {
        if (offset < 0 || offset >= data.size())
            return nullptr;
        Parser p(data, offset);
        bool isNumber = false;
        const int num = p.token().toInt(&isNumber);
        // expect -1 accepts any number. Otherwise the header must carry the number looked up,
        // which rejects an offset that points at the wrong object.
        if (!isNumber || (expect >= 0 && num != expect))
            return nullptr;
        p.token();
        if (p.token() != "obj")
            return nullptr;
        auto object = std::make_unique<Object>();
        object->value = p.parse();
        // Only a dictionary can carry a stream.
        if (object->value.kind != Value::Kind::Dict)
            return object;
        const qsizetype afterValue = p.pos();
        if (p.token() != "stream") {
            p.setPos(afterValue);
            return object;
        }
        qsizetype start = p.pos();
        // One CR, LF or CRLF after "stream" is not part of the data.
        if (start < data.size() && data[start] == '\r')
            ++start;
        if (start < data.size() && data[start] == '\n')
            ++start;
        object->streamStart = start;
        qint64 length = -1;
        if (const Value *l = object->value.get("Length"))
            length = resolved(*l).integer();
        const auto ends = [&](qint64 at) {
            Parser after(data, qsizetype(at));
            return after.token() == "endstream";
        };
        // A Length that is missing, too long or not followed by endstream is replaced by the
        // distance to the next "endstream", or to the end of the data.
        if (length < 0 || length > data.size() - start || !ends(start + length)) {
            const qsizetype end = data.indexOf("endstream", start);
            length = end < 0 ? data.size() - start : end - start;
        }
        object->streamLength = qsizetype(length);
        return object;
    }

    const Object *object(int num)
    {
        if (const auto found = objects.find(num); found != objects.end())
            return found->second.get();
        const auto entry = entries.find(num);
        // Free entries, unknown numbers, cycles and nesting past 16 give null. Failures are not
        // cached, so a later call tries again.
        if (entry == entries.end() || entry->second.type == 0 || resolving.size() > 16 ||
            !resolving.insert(num).second)
            return nullptr;
        std::unique_ptr<Object> made;
        if (entry->second.type == 1) {
            made = parseAt(qsizetype(entry->second.where), num);
        } else if (const auto *stream = objectStream(int(entry->second.where))) {
            if (const auto at = stream->second.find(num); at != stream->second.end()) {
                made = std::make_unique<Object>();
                // Members of an object stream have no obj header; their value is parsed at the
                // offset from the stream's own header table.
                Parser p(QByteArrayView(stream->first), at->second);
                made->value = p.parse();
            }
        }
        // Erased before returning, so a later lookup of the same number is not mistaken for a
        // cycle.
        resolving.erase(num);
        if (!made)
            return nullptr;
        return objects.emplace(num, std::move(made)).first->second.get();
    }

    // A reference followed to its value; any other value as it is.
    const Value &resolved(const Value &v)
    {
        if (v.kind != Value::Kind::Ref)
            return v;
        const Object *o = object(v.num);
        return o ? o->value : null();
    }

    static const Value &null()
    {
        static const Value none;
        return none;
    }

    // A dictionary's entry, followed to its value; null when absent.
    const Value &field(const Value &dict, QByteArrayView key)
    {
        const Value *v = dict.get(key);
        return v ? resolved(*v) : null();
    }

    QByteArrayView streamData(const Object &o) const
    {
        // Only meaningful when streamStart is 0 or more; the callers check that first.
        return data.sliced(o.streamStart, o.streamLength);
    }

    // The stream's filter: true when it has none or only Flate.
    bool isFlate(const Value &dict, bool *plain)
    {
        // *plain is set for no filter or an empty filter array, so a caller can tell unfiltered
        // data from some other filter. "Fl" is the abbreviated form of the name.
        const Value &filter = field(dict, "Filter");
        *plain = filter.kind == Value::Kind::Null || (filter.kind == Value::Kind::Array && filter.items.empty());
        if (filter.isName("FlateDecode") || filter.isName("Fl"))
            return true;
        // A one-item array holding Flate also counts; a chain of several filters does not.
        return filter.kind == Value::Kind::Array && filter.items.size() == 1 &&
               (resolved(filter.items[0]).isName("FlateDecode") || resolved(filter.items[0]).isName("Fl"));
    }

    // A stream's bytes unpacked, when it is plain or Flate and not longer than limit.
    std::optional<QByteArray> decoded(const Object &o, qint64 limit)
    {
        bool plain = false;
        if (o.streamStart < 0)
            return std::nullopt;
        if (!isFlate(o.value, &plain)) {
            // A filter other than Flate, or unfiltered data over the limit, gives nullopt.
            if (!plain || o.streamLength > limit)
                return std::nullopt;
            return streamData(o).toByteArray();
        }
        QByteArray out;
        // inflate reports more than limit once the output passed it, so an oversize stream is
        // refused rather than cut short.
        if (inflate(streamData(o), limit, &out) > limit)
            return std::nullopt;
        const Value *parms = o.value.get("DecodeParms");
        if (parms) {
            const Value &p = resolved(*parms);
            // DecodeParms may be a dictionary or a one-item array holding one, matching the filter
            // forms accepted above.
            const Value &dict = p.kind == Value::Kind::Array && p.items.size() == 1 ? resolved(p.items[0]) : p;
            const Value *predictor = dict.get("Predictor");
            // Predictors 10 and up are the PNG kinds, and Columns defaults to 1. With Columns 5,
            // each encoded row is 6 bytes long.
            if (predictor && resolved(*predictor).integer(1) >= 10) {
                const Value *columns = dict.get("Columns");
                return unpredict(out, int(columns ? resolved(*columns).integer(1) : 1));
            }
        }
        return out;
    }

    const std::pair<QByteArray, std::unordered_map<int, qsizetype>> *objectStream(int num)
    {
        if (const auto found = objectStreams.find(num); found != objectStreams.end())
            return &found->second;
        const Object *o = object(num);
        // Only an object of Type ObjStm is unpacked; a failure is not cached.
        if (!o || !o->value.get("Type") || !o->value.get("Type")->isName("ObjStm"))
            return nullptr;
        auto bytes = decoded(*o, kMaxIndexBytes);
        if (!bytes)
            return nullptr;
        // The header holds N pairs of object number and offset, with offsets counted from First.
        // First 20 and offset 15 put the member at byte 35.
        const qint64 count = field(o->value, "N").integer(0);
        const qint64 first = field(o->value, "First").integer(0);
        std::unordered_map<int, qsizetype> offsets;
        Parser p(QByteArrayView(*bytes), 0);
        for (qint64 i = 0; i < count && !p.atEnd(); ++i) {
            bool a = false, b = false;
            const int objectNum = p.token().toInt(&a);
            const qint64 offset = p.token().toLongLong(&b);
            // A non-numeric pair ends the table early; members already read stay.
            if (!a || !b)
                break;
            offsets.emplace(objectNum, qsizetype(first + offset));
        }
        auto &slot = objectStreams[num];
        slot.first = std::move(*bytes);
        slot.second = std::move(offsets);
        return &slot;
    }

    // A classic cross-reference table after "xref"; answers the trailer.
    Value readTable(Parser &p)
    {
        // Reads subsections of the form "start count", each followed by count entries of "offset
        // generation n|f".
        for (;;) {
            const qsizetype at = p.pos();
            const QByteArrayView word = p.token();
            bool isNumber = false;
            const qint64 start = word.toLongLong(&isNumber);
            // The first word that is not a number, normally trailer, ends the subsections, and pos
            // is put back on it.
            if (!isNumber) {
                p.setPos(at);
                break;
            }
            const qint64 count = p.token().toLongLong(&isNumber);
            if (!isNumber || count < 0)
                break;
            for (qint64 i = 0; i < count && !p.atEnd(); ++i) {
                bool isOffset = false;
                const qint64 offset = p.token().toLongLong(&isOffset);
                if (!isOffset)
                    break;
                p.token();
                const QByteArrayView kind = p.token();
                // An n entry is in use at its offset; f or any other word is free. With start 1,
                // "0000000017 00000 n" gives object 1 at offset 17.
                entries.try_emplace(int(start + i), Entry{kind == "n" ? 1 : 0, offset, 0});
            }
        }
        // A section with no trailer keyword answers a Null value, which readXref takes as the end
        // of the chain.
        if (p.token() != "trailer")
            return {};
        return p.parse();
    }

    void readXrefStream(const Object &o)
    {
        const auto bytes = decoded(o, kMaxIndexBytes);
        const Value *w = o.value.get("W");
        if (!bytes || !w || resolved(*w).array().size() != 3)
            return;
        int widths[3];
        for (int i = 0; i < 3; ++i)
            widths[i] = int(std::clamp<qint64>(resolved(resolved(*w).array()[i]).integer(0), 0, 8));
        const int row = widths[0] + widths[1] + widths[2];
        if (row == 0)
            return;
        std::vector<qint64> index;
        // Index holds start/count pairs. Without it, there is a single run from 0 covering Size
        // objects.
        if (const Value *i = o.value.get("Index"); i && resolved(*i).kind == Value::Kind::Array) {
            for (const Value &n : resolved(*i).items)
                index.push_back(resolved(n).integer(0));
        } else {
            index = {0, field(o.value, "Size").integer(0)};
        }
        qsizetype at = 0;
        for (size_t s = 0; s + 1 < index.size(); s += 2) {
            // Rows stop wherever the decoded data runs out.
            for (qint64 i = 0; i < index[s + 1] && at + row <= bytes->size(); ++i) {
                // A field of width 0 keeps its default, so a missing type field means type 1.
                qint64 fields[3] = {1, 0, 0};
                for (int f = 0; f < 3; ++f) {
                    if (widths[f] == 0)
                        continue;
                    qint64 v = 0;
                    for (int b = 0; b < widths[f]; ++b)
                        v = (v << 8) | uchar((*bytes)[at++]);
                    fields[f] = v;
                }
                // Any type other than 1 or 2 is stored as free.
                const int type = fields[0] == 1 || fields[0] == 2 ? int(fields[0]) : 0;
                entries.try_emplace(int(index[s] + i), Entry{type, fields[1], int(fields[2])});
            }
        }
    }

    // The cross-reference sections from the last one back; false when
    // there are none to be found.
    bool readXref()
    {
        const qsizetype tail = std::max<qsizetype>(0, data.size() - 2048);
        const qsizetype mark = data.lastIndexOf("startxref");
        // startxref counts only within the last 2048 bytes. When it is absent, lastIndexOf gives
        // -1, which is below any tail.
        if (mark < tail)
            return false;
        Parser start(data, mark + 9);
        bool isNumber = false;
        qint64 offset = start.token().toLongLong(&isNumber);
        std::set<qint64> seen;
        bool any = false;
        // Follows Prev from newest to oldest, stopping at a repeated offset, after 256 sections,
        // or at an offset outside the data.
        while (isNumber && offset >= 0 && offset < data.size() && seen.size() < 256 && seen.insert(offset).second) {
            Parser p(data, qsizetype(offset));
            Value section;
            if (p.token() == "xref") {
                section = readTable(p);
                // In a hybrid file the table is read before the stream named by XRefStm, so the
                // table's entries take precedence through try_emplace.
                if (const Value *hybrid = section.get("XRefStm")) {
                    if (auto o = parseAt(qsizetype(hybrid->integer()), -1))
                        readXrefStream(*o);
                }
            } else {
                auto o = parseAt(qsizetype(offset), -1);
                // An offset leading to neither a table nor a cross-reference stream ends the walk;
                // sections already read stay.
                if (!o || !o->value.get("Type") || !o->value.get("Type")->isName("XRef"))
                    break;
                readXrefStream(*o);
                section = o->value;
            }
            if (section.kind != Value::Kind::Dict)
                break;
            any = true;
            // The newest section's dictionary serves as the trailer.
            if (trailer.kind == Value::Kind::Null)
                trailer = section;
            const Value *prev = section.get("Prev");
            isNumber = prev && prev->kind == Value::Kind::Number;
            offset = isNumber ? prev->integer() : -1;
        }
        return any;
    }

    // For a file whose cross-reference is missing or wrong: every "N G obj"
    // in the file, the last of each number counting; the catalog is the
    // trailer's, or else the last object that says it is one.
    void scan()
    {
        // Everything learned so far is dropped, since a cross-reference that failed may have
        // filled in wrong entries.
        entries.clear();
        objects.clear();
        objectStreams.clear();
        trailer = {};
        qsizetype at = 0;
        while ((at = data.indexOf("obj", at)) >= 0) {
            const qsizetype end = at + 3;
            qsizetype b = at;
            at = end;
            // "obj" must be followed by whitespace, a delimiter or the end of the data, which
            // rejects longer words that start with obj.
            if (end < data.size() && !isWhite(data[end]) && !isDelimiter(data[end]))
                continue;
            // Moves b left over bytes that accept takes, and answers whether it moved at all.
            auto skipBack = [&](auto accept) {
                const qsizetype before = b;
                while (b > 0 && accept(data[b - 1]))
                    --b;
                return b < before;
            };
            auto digit = [](char c) { return c >= '0' && c <= '9'; };
            // Working back from obj, it needs whitespace, the generation digits, whitespace, then
            // the number digits, as in "12 0 obj". "endobj" fails because no whitespace comes
            // before its obj.
            if (!skipBack(isWhite) || !skipBack(digit) || !skipBack(isWhite))
                continue;
            const qsizetype numEnd = b;
            if (!skipBack(digit))
                continue;
            bool ok = false;
            const int num = data.sliced(b, numEnd - b).toInt(&ok);
            if (ok)
                entries[num] = Entry{1, b, 0};
        }
        const qsizetype mark = data.lastIndexOf("trailer");
        if (mark >= 0) {
            Parser p(data, mark + 7);
            // The last trailer keyword's dictionary is tried first, because it may name the
            // catalog.
            trailer = p.parse();
        }
        if (trailer.get("Root"))
            return;
        // No trailer: the objects hold the catalog, some perhaps inside
        // object streams.
        std::vector<int> numbers;
        // The numbers are copied first because the loop below adds entries to the map it would
        // otherwise be iterating.
        for (const auto &[num, entry] : entries)
            numbers.push_back(num);
        for (int num : numbers) {
            const Object *o = object(num);
            if (!o || !o->value.get("Type"))
                continue;
            if (o->value.get("Type")->isName("ObjStm")) {
                // A member of an object stream is entered only when no header of its own was
                // found.
                if (const auto *stream = objectStream(num))
                    for (const auto &[inner, offset] : stream->second)
                        entries.try_emplace(inner, Entry{2, num, 0});
            } else if (o->value.get("Type")->isName("Catalog")) {
                // Builds a trailer whose only content is a Root reference to this catalog.
                trailer = Value();
                trailer.kind = Value::Kind::Dict;
                Value root;
                root.kind = Value::Kind::Ref;
                root.num = num;
                trailer.put("Root", root);
            }
        }
    }

    const Value *pagesRoot()
    {
        // Follows the trailer's Root to the catalog and then to its Pages. The result is null
        // unless it is a dictionary.
        const Value *root = trailer.get("Root");
        if (!root)
            return nullptr;
        const Value &catalog = resolved(*root);
        const Value *pages = catalog.get("Pages");
        if (!pages)
            return nullptr;
        const Value &tree = resolved(*pages);
        return tree.kind == Value::Kind::Dict ? &tree : nullptr;
    }

    // Leaves are counted as the PDF library counts them when it looks a
    // page up: a subtree named twice counts twice, one that holds itself
    // is not entered again.
    void walk(const Value &node, int depth, std::set<int> &path, std::set<int> &named, int &leaves, qint64 &visits,
              std::vector<Page> &pages)
    {
        const Value *kids = node.get("Kids");
        if (!kids)
            return;
        const Value &list = resolved(*kids);
        for (const Value &kid : list.array()) {
            // Walking stops entirely once leaves reaches maxLeaves or the visit budget is spent.
            if (leaves >= maxLeaves || ++visits > kMaxVisits)
                return;
            // A direct kid, one that is not a reference, gets 0, which is never recorded in path
            // or named.
            const int num = kid.kind == Value::Kind::Ref ? kid.num : 0;
            const Value &dict = resolved(kid);
            // A kid that resolves to its own parent is skipped.
            if (dict.kind != Value::Kind::Dict || &dict == &node)
                continue;
            // A node with Kids is entered unless it declares itself a Page, so a page carrying a
            // stray Kids stays a leaf.
            if (dict.get("Kids") && !(dict.get("Type") && dict.get("Type")->isName("Page"))) {
                // path holds only the references on the current branch. Erasing after the visit
                // lets a subtree named again elsewhere be walked again, while a loop back into the
                // branch is not entered.
                if (depth < kMaxTreeDepth && (num == 0 || path.insert(num).second)) {
                    walk(dict, depth + 1, path, named, leaves, visits, pages);
                    path.erase(num);
                }
                continue;
            }
            // Every leaf takes a number, even a repeated one, but a page object already recorded
            // is not added twice. For example, Kids [5 0 R 5 0 R] gives leaves 0 and 1 and one
            // page {0, 5}.
            const int leaf = leaves++;
            if (num == 0 || named.insert(num).second) {
                pages.push_back({leaf, num});
                pageDicts.push_back(&dict);
            }
        }
    }

    // The unpacked size of a stream, counting to just past limit.
    qint64 unpackedBytes(const Object &o, qint64 limit)
    {
        if (o.streamStart < 0)
            return 0;
        bool plain = false;
        // A stream that is not Flate counts its stored length, whatever its filter.
        if (!isFlate(o.value, &plain))
            return o.streamLength;
        // Passing no buffer makes inflate only count the bytes.
        return inflate(streamData(o), limit, nullptr);
    }

    qint64 formBytes(const Value &holder, qint64 limit, int depth, std::set<int> &seen)
    {
        // Recurses into each form's own resources, down to kMaxFormDepth levels.
        const Value *resources = holder.get("Resources");
        if (!resources || depth > kMaxFormDepth)
            return 0;
        const Value *xobjects = resolved(*resources).get("XObject");
        if (!xobjects)
            return 0;
        qint64 total = 0;
        for (const Value &ref : resolved(*xobjects).items) {
            if (total > limit)
                break;
            // seen is shared across the whole page, so a form reached twice counts once, and a
            // form that holds itself ends the recursion.
            if (ref.kind != Value::Kind::Ref || !seen.insert(ref.num).second)
                continue;
            const Object *form = object(ref.num);
            // Other XObjects, such as images, are not counted.
            if (!form || !form->value.get("Subtype") || !form->value.get("Subtype")->isName("Form"))
                continue;
            total += unpackedBytes(*form, limit - total);
            total += formBytes(form->value, limit - total, depth + 1, seen);
        }
        return total;
    }
};

Document::Document(QByteArrayView data) : d(std::make_unique<Impl>(data))
{
    // Falls back to the full scan both when no cross-reference is found and when the one found
    // leads to no page tree.
    if (!d->readXref() || !d->pagesRoot())
        d->scan();
    const Value *tree = d->pagesRoot();
    if (!tree)
        return;
    std::set<int> path, named;
    int leaves = 0;
    qint64 visits = 0;
    // The Pages object itself is put on the path first, so a kid pointing back at the root is not
    // entered.
    if (const Value *root = d->trailer.get("Root"); root && root->kind == Value::Kind::Ref) {
        const Value *pages = d->resolved(*root).get("Pages");
        if (pages && pages->kind == Value::Kind::Ref)
            path.insert(pages->num);
    }
    d->walk(*tree, 0, path, named, leaves, visits, pages_);
    // The document counts as read only when at least one page was found.
    ok_ = !pages_.empty();
}

Document::~Document() = default;

qint64 Document::contentBytes(int i, qint64 limit)
{
    // i follows the order of pages_, which pageDicts parallels; an index out of range gives 0.
    if (i < 0 || size_t(i) >= d->pageDicts.size())
        return 0;
    const Value &page = *d->pageDicts[size_t(i)];
    qint64 total = 0;
    if (const Value *contents = page.get("Contents")) {
        std::vector<Value> streams;
        // Contents is either a single stream reference or an array of them, given directly or
        // through a reference.
        if (contents->kind == Value::Kind::Ref && d->object(contents->num) &&
            d->object(contents->num)->streamStart >= 0)
            streams.push_back(*contents);
        else
            streams = d->resolved(*contents).array();
        for (const Value &ref : streams) {
            // The total may end just past limit, because each part is counted to just past what
            // remained.
            if (total > limit)
                break;
            if (ref.kind != Value::Kind::Ref)
                continue;
            if (const Impl::Object *o = d->object(ref.num))
                total += d->unpackedBytes(*o, limit - total);
        }
    }
    std::set<int> seen;
    // Forms are counted only while the total is still within the limit.
    if (total <= limit)
        total += d->formBytes(page, limit - total, 0, seen);
    return total;
}

} // namespace PdfPages
