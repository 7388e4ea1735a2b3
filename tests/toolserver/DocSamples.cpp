/*
 * Builds sample documents as bytes for the doc_text tests: PDFs, a zlib stream that expands to
 * many megabytes of spaces, zip archives written through libzip, and Word 97 files inside a
 * compound file. Each PDF builder makes a list of object bodies and hands it to assemble, which
 * numbers them from 1, records their byte offsets and appends the cross-reference table and
 * trailer. Both word97 overloads fill a Word stream and a table stream, store each table-stream
 * structure's offset and length in the Word stream's offset pairs at 154 + 8 × index, and pass
 * both streams to compoundFile, which places them in fixed sectors. Calls share no state beyond
 * the global random generator that lockedPdf draws from.
 */
#include "DocSamples.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QtEndian>
#include <zip.h>
#include <zlib.h>

namespace DocSamples {

namespace {

// Makes a PDF literal string: the text goes through toLatin1, and each parenthesis or backslash
// gets a backslash before it, so "a(b" becomes "(a\(b)". Characters outside Latin-1 do not survive
// the conversion.
QByteArray pdfString(const QString &text)
{
    QByteArray out = "(";
    for (char c : text.toLatin1()) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + ")";
}

// Numbers the objects and writes the cross-reference table.
QByteArray assemble(const QList<QByteArray> &objects, const QByteArray &trailerExtra = {})
{
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Each offset is taken before its object is appended, so it points at the "N 0 obj" line;
        // the first object always sits at offset 9, right after the 9-byte header line.
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // Entry 0 is the head of the free list, which is why /Size is the object count plus one; each
    // in-use entry is a 10-digit zero-padded offset, so 9 becomes "0000000009 00000 n".
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype o : offsets)
        out += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    // /Root always names object 1, so callers must put the catalog first; trailerExtra is spliced
    // in as raw dictionary entries, as lockedPdf does with /Encrypt and /ID, and startxref gives
    // the offset of the "xref" keyword.
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R " + trailerExtra +
           " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

} // namespace

QByteArray pdf(const QList<QStringList> &pages, double fontSize)
{
    // 1 catalog, 2 page tree, 3 font, then a page and its content per page.
    QList<QByteArray> objects(3);
    QByteArray kids;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        // Page i is object 4 + 2i and its content stream is the next object, so three pages use
        // objects 4/5, 6/7 and 8/9, matching the Kids list built here.
        const int pageObj = int(4 + 2 * i);
        kids += QByteArray::number(pageObj) + " 0 R ";
        // Big enough for every line, so that no glyph overlaps another.
        qsizetype longest = 0;
        for (const QString &line : pages[i])
            longest = std::max(longest, line.size());
        // The width allows 0.7 × font size per character plus a 40-point margin, never below 612:
        // a 500-character line at size 10 gives 3540.
        const int width = std::max(612, int(longest * fontSize * 0.7) + 40);
        // The height allows 1.5 × font size per line plus 40, never below 792: 90 lines at size 10
        // give 1390.
        const int height = std::max(792, int(pages[i].size() * fontSize * 1.5) + 40);
        QByteArray content;
        // A page with no lines keeps an empty content stream with /Length 0, so it has no text
        // layer at all.
        if (!pages[i].isEmpty()) {
            // Text starts 20 points in from the left and 20 below the top; TL sets the leading to
            // 1.5 × font size, the same step the height allows, so each T* moves one line down.
            content = "BT /F1 " + QByteArray::number(fontSize) + " Tf 20 " + QByteArray::number(height - 20) +
                      " Td " + QByteArray::number(fontSize * 1.5) + " TL\n";
            for (const QString &line : pages[i])
                content += pdfString(line) + " Tj T*\n";
            content += "ET";
        }
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(width) + " " +
                       QByteArray::number(height) + "] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                       QByteArray::number(pageObj + 1) + " 0 R >>");
        // /Length counts only the content bytes, not the newlines that separate them from the
        // stream keywords.
        objects.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
                       "\nendstream");
    }
    // The first three objects are filled only now because the Kids array is complete only after
    // the loop.
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>";
    objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    return assemble(objects);
}

QByteArray pdfObjects(const QList<QByteArray> &objects)
{
    // No trailer extra is added; the first body must be the catalog, since the trailer's /Root
    // always names object 1.
    return assemble(objects);
}

QByteArray deflatedSpaces(int megabytes)
{
    const QByteArray mb(1 << 20, ' ');
    z_stream z{};
    // Level 9 with the zlib wrapper, so the output carries a zlib header and an Adler-32 trailer.
    deflateInit(&z, 9);
    auto step = [&](const QByteArray &in, int flush) {
        // The buffer is sized from deflateBound plus slack so that one deflate call consumes all
        // the input; truncating by avail_out keeps only the bytes written.
        QByteArray out(int(deflateBound(&z, uLong(in.size()))) + 64, Qt::Uninitialized);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
        z.avail_in = uInt(in.size());
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, flush);
        out.truncate(out.size() - z.avail_out);
        return out;
    };
    // After a full flush the compressor starts afresh, so every later
    // megabyte comes out the same.
    QByteArray out = step(mb, Z_FULL_FLUSH);
    const QByteArray again = step(mb, Z_FULL_FLUSH);
    // The first chunk carries the zlib header and so differs; only the second is repeated,
    // megabytes − 1 times. A value of 1 or less still yields the one megabyte in the first chunk.
    for (int i = 1; i < megabytes; ++i)
        out += again;
    // Z_FINISH with no input ends the stream; its trailer checksum covers only the two megabytes
    // the compressor saw, so it is overwritten below.
    QByteArray end = step({}, Z_FINISH);
    deflateEnd(&z);
    // The checksum of the whole.
    const uLong one = adler32(1, reinterpret_cast<const Bytef *>(mb.constData()), uInt(mb.size()));
    uLong sum = one;
    // adler32_combine folds one more megabyte into the running sum on each pass, giving the
    // checksum of megabytes × 1 MiB of spaces without hashing them all.
    for (int i = 1; i < megabytes; ++i)
        sum = adler32_combine(sum, one, z_off_t(mb.size()));
    // The checksum replaces the last four bytes, most significant byte first.
    for (int i = 0; i < 4; ++i)
        end[end.size() - 4 + i] = char((sum >> (24 - 8 * i)) & 0xFF);
    return out + end;
}

QByteArray lockedPdf()
{
    // The standard security handler with owner and user keys that no empty
    // password opens.
    auto hex = [](int bytes) {
        QByteArray b(bytes, Qt::Uninitialized);
        // Fresh random bytes on each call, so the keys and IDs differ between runs; hex(32) gives
        // 32 bytes as 64 hex digits in angle brackets.
        for (char &c : b)
            c = char(QRandomGenerator::global()->bounded(256));
        return "<" + b.toHex() + ">";
    };
    QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        "<< /Filter /Standard /V 1 /R 2 /O " + hex(32) + " /U " + hex(32) + " /P -44 >>",
    };
    // The trailer's /Encrypt names object 4, the security handler dictionary; the page itself has
    // no /Contents.
    return assemble(objects, "/Encrypt 4 0 R /ID [" + hex(16) + " " + hex(16) + "]");
}

bool zip(const QString &path, const QMap<QString, QByteArray> &members)
{
    int error = 0;
    // ZIP_TRUNCATE replaces any file already at the path; error receives libzip's code, but only
    // the null result is checked.
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (auto it = members.begin(); it != members.end(); ++it) {
        // The last argument 0 tells libzip not to free the buffer; libzip reads the data at
        // zip_close, so it relies on members staying alive until then, which holds for the whole
        // call.
        zip_source_t *source = zip_source_buffer(archive, it.value().constData(), zip_uint64_t(it.value().size()), 0);
        // Names are stored flagged as UTF-8; QMap iteration adds the members in key order.
        if (!source || zip_file_add(archive, it.key().toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // On failure the unattached source is freed and zip_discard drops the archive without
            // writing it.
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    // Everything is written at zip_close, so a write failure surfaces here as false.
    return zip_close(archive) == 0;
}

namespace {

// Little-endian writers at a byte offset; the caller must have sized the buffer to hold the value.
void put16(QByteArray &b, qsizetype at, quint16 v) { qToLittleEndian(v, b.data() + at); }
void put32(QByteArray &b, qsizetype at, quint32 v) { qToLittleEndian(v, b.data() + at); }

// kFree and kNone share one value, used for unused allocation entries and for absent directory
// links respectively.
constexpr quint32 kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSector = 0xFFFFFFFD, kNone = 0xFFFFFFFF;

QByteArray dirEntry(const QString &name, quint8 type, quint32 left, quint32 right, quint32 child, quint32 start,
                    quint32 size)
{
    QByteArray e(128, '\0');
    for (qsizetype i = 0; i < name.size(); ++i)
        put16(e, 2 * i, name.at(i).unicode());
    // The name length is in bytes and includes the terminating zero: "Root Entry" has 10
    // characters, so it gets 22; an unused entry gets 0.
    put16(e, 0x40, quint16(name.isEmpty() ? 0 : 2 * (name.size() + 1)));
    e[0x42] = char(type);
    e[0x43] = 1;
    // The left and right siblings, then the child, start sector and stream size, each at its fixed
    // offset in the 128-byte entry.
    put32(e, 0x44, left);
    put32(e, 0x48, right);
    put32(e, 0x4C, child);
    put32(e, 0x74, start);
    put32(e, 0x78, size);
    return e;
}

// A compound file of 512-byte sectors: the Word stream in ordinary sectors,
// the small table stream in the mini stream, as Word writes them.
QByteArray compoundFile(QByteArray word, QByteArray table)
{
    // (512 − n % 512) % 512 pads to the next multiple and adds nothing when the size is already
    // aligned: 4608 bytes stay 4608, and 4700 become 5120.
    word.append(QByteArray((512 - word.size() % 512) % 512, '\0'));
    const int wordSectors = int(word.size() / 512);
    // The true size is kept for the directory entry before the table is padded to 64-byte mini
    // sectors.
    const qsizetype tableSize = table.size();
    table.append(QByteArray((64 - table.size() % 64) % 64, '\0'));
    const int miniSectors = int(table.size() / 64);
    // The mini stream is itself held in ordinary sectors, so the padded table is padded again to
    // 512.
    QByteArray mini = table;
    mini.append(QByteArray((512 - mini.size() % 512) % 512, '\0'));
    const int miniContainerSectors = int(mini.size() / 512);

    // Sector 0: allocation table, 1: directory, 2: mini allocation table,
    // then the mini stream's sectors, then the Word stream's.
    const quint32 miniStart = 3;
    const quint32 wordStart = miniStart + quint32(miniContainerSectors);
    // A single allocation-table sector holds 128 entries, so the whole layout must fit in 128
    // sectors; sectors 0, 1 and 2 each form a chain of one.
    QByteArray fat(512, '\xFF');
    put32(fat, 0, kFatSector);
    put32(fat, 4, kEnd);
    put32(fat, 8, kEnd);
    // Consecutive sectors are chained each to the next, the last ending the chain: two
    // mini-container sectors at 3 and 4 give entries 3→4 and 4→end.
    for (int i = 0; i < miniContainerSectors; ++i)
        put32(fat, 4 * (miniStart + i), i + 1 < miniContainerSectors ? miniStart + i + 1 : kEnd);
    for (int i = 0; i < wordSectors; ++i)
        put32(fat, 4 * (wordStart + i), i + 1 < wordSectors ? wordStart + i + 1 : kEnd);

    QByteArray miniFat(512, '\xFF');
    // Mini sectors are numbered from 0 inside the mini stream and chained the same way.
    for (int i = 0; i < miniSectors; ++i)
        put32(miniFat, 4 * i, i + 1 < miniSectors ? quint32(i + 1) : kEnd);

    // The root (type 5) starts the mini stream at sector 3 with its padded size and has
    // WordDocument as its child; WordDocument's right sibling is entry 2, 1Table, which starts at
    // mini sector 0 with its unpadded size. The fourth, empty entry fills the 512-byte directory
    // sector.
    QByteArray directory = dirEntry(QStringLiteral("Root Entry"), 5, kNone, kNone, 1, miniStart, quint32(table.size())) +
                           dirEntry(QStringLiteral("WordDocument"), 2, kNone, 2, kNone, wordStart, quint32(word.size())) +
                           dirEntry(QStringLiteral("1Table"), 2, kNone, kNone, kNone, 0, quint32(tableSize)) +
                           dirEntry(QString(), 0, kNone, kNone, kNone, 0, 0);

    QByteArray header(512, '\0');
    // The values written below match the layout above: one allocation-table sector, the directory
    // at sector 1, one mini allocation table sector at sector 2, 4096 as the cutoff that word97's
    // 4608-byte padding stays above, and only sector 0 in the header's list of allocation-table
    // sectors.
    header.replace(0, 8, QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    put16(header, 0x18, 0x3E);
    put16(header, 0x1A, 3);
    put16(header, 0x1C, 0xFFFE);
    put16(header, 0x1E, 9);
    put16(header, 0x20, 6);
    put32(header, 0x2C, 1);
    put32(header, 0x30, 1);
    put32(header, 0x38, 4096);
    put32(header, 0x3C, 2);
    put32(header, 0x40, 1);
    put32(header, 0x44, kEnd);
    for (int i = 0; i < 109; ++i)
        put32(header, 0x4C + 4 * i, i == 0 ? 0 : kFree);
    // The concatenation order is the sector order: after the 512-byte header come sector 0
    // (allocation table), 1 (directory), 2 (mini allocation table), then the mini stream from
    // sector 3 and the Word stream after it.
    return header + fat + directory + miniFat + mini + word;
}

} // namespace

QByteArray word97(const QList<Piece> &pieces, const QString &extra, bool encrypted)
{
    // extra is appended as a final UTF-16 piece, but the main-text length written below counts
    // only the pieces, so extra lies past the end of the main text.
    QList<Piece> all = pieces;
    if (!extra.isEmpty())
        all.append({extra, false});

    QByteArray word(1024, '\0');
    put16(word, 0, 0xA5EC);
    put16(word, 2, 0x00C1);
    // The flags word at 0x0A always carries 0x0200; encrypted adds 0x0100.
    put16(word, 0x0A, quint16(0x0200 | (encrypted ? 0x0100 : 0)));
    put16(word, 32, 14);         // 16-bit values that follow
    put16(word, 62, 22);         // 32-bit values that follow
    put16(word, 152, 93);        // offset pairs that follow
    quint32 textLength = 0;
    for (const Piece &p : pieces)
        textLength += quint32(p.text.size());
    // The fourth 32-bit value holds the main text's length in characters; word97(parts) writes the
    // same slot as the first of its part lengths.
    put32(word, 64 + 12, textLength);

    // Character positions start at 0 and grow by each piece's length: pieces of 2 and 3 characters
    // give 0, 2, 5.
    QList<quint32> cps{0};
    QList<quint32> fcs;
    for (const Piece &p : all) {
        const quint32 at = quint32(word.size());
        if (p.ansi) {
            word += QStringEncoder("windows-1252").encode(p.text);
            // An 8-bit piece's file position is stored doubled with bit 30 set: text at byte 1024
            // gives 2048 | 0x40000000.
            fcs.append((at * 2) | 0x40000000);
        } else {
            word += QByteArray(reinterpret_cast<const char *>(p.text.utf16()), p.text.size() * 2);
            fcs.append(at);
        }
        cps.append(cps.last() + quint32(p.text.size()));
    }
    // Padding to 4608 keeps the Word stream above the 4096-byte cutoff written in the header, so
    // it lands in ordinary sectors rather than the mini stream.
    word.append(QByteArray(qMax<qsizetype>(0, 4608 - word.size()), '\0'));

    // A property run first, to be skipped, then the piece table.
    QByteArray table(5, '\0');
    // The leading run has tag 1 and a 16-bit length of 2 that covers the two zero bytes after it.
    table[0] = 0x01;
    put16(table, 1, 2);
    // The piece table holds n + 1 character positions, then n 8-byte descriptors, each with its
    // file position at offset 2.
    QByteArray plc(4 * cps.size() + 8 * fcs.size(), '\0');
    for (qsizetype i = 0; i < cps.size(); ++i)
        put32(plc, 4 * i, cps[i]);
    for (qsizetype i = 0; i < fcs.size(); ++i)
        put32(plc, 4 * cps.size() + 8 * i + 2, fcs[i]);
    QByteArray pcdt(5, '\0');
    // Tag 2, then the 32-bit size of the piece table that follows.
    pcdt[0] = 0x02;
    put32(pcdt, 1, quint32(plc.size()));
    const QByteArray clx = table + pcdt + plc;
    // The clx therefore starts at table-stream offset 16, not 0.
    QByteArray tableStream(16, '\0'); // something before the piece table
    // Offset pair 33 receives the clx's offset and length in the table stream.
    put32(word, 154 + 33 * 8, quint32(tableStream.size()));
    put32(word, 154 + 33 * 8 + 4, quint32(clx.size()));
    tableStream += clx;
    return compoundFile(word, tableStream);
}

QByteArray word97(const Word97Parts &parts)
{
    // The parts follow the main text in this fixed order, the same order in which their lengths
    // are written below.
    const QString subparts = parts.footnotes + parts.headers + parts.endnotes + parts.textBoxes;
    // Any part after the main text is followed by one more paragraph mark.
    const QString text = parts.main + subparts + (subparts.isEmpty() ? QString() : QStringLiteral("\r"));
    // Every file position below is 1024 + 2 × character position, because the text is one UTF-16
    // run starting here.
    constexpr quint32 textAt = 1024;

    QByteArray word(textAt, '\0');
    put16(word, 0, 0xA5EC);
    put16(word, 2, 0x00C1);
    put16(word, 0x0A, 0x0200);
    put16(word, 32, 14);  // 16-bit values that follow
    put16(word, 62, 22);  // 32-bit values that follow
    put16(word, 152, 93); // offset pairs that follow
    // These lengths are written from the fourth 32-bit value on; the zero slots are parts this
    // builder never fills.
    const QList<qsizetype> lengths = {parts.main.size(), parts.footnotes.size(), parts.headers.size(), 0, 0,
                                      parts.endnotes.size(), parts.textBoxes.size(), 0};
    for (int i = 0; i < lengths.size(); ++i)
        put32(word, 64 + 4 * (3 + i), quint32(lengths[i]));
    word += QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);

    // The paragraphs' properties, in pages of 512 bytes holding up to 16
    // paragraphs each, past the size under which a stream would be kept
    // among the small ones.
    word.append(QByteArray(qMax<qsizetype>(0, 4608 - word.size()), '\0'));
    // After the padding past the cutoff, aligning to 512 lets each page's number be its offset
    // divided by 512.
    word.append(QByteArray((512 - word.size() % 512) % 512, '\0'));
    QList<quint32> ends; // where each paragraph ends (past its mark)
    // A paragraph ends after a '\r' or a 0x07 mark, and trailing text without either still forms a
    // last paragraph: "a\rb" gives ends 2 and 3.
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text.at(i) == QLatin1Char('\r') || text.at(i) == QChar(0x07))
            ends.append(quint32(i + 1));
    if (ends.isEmpty() || ends.last() != quint32(text.size()))
        ends.append(quint32(text.size()));
    QList<quint32> pageStarts, pageNumbers;
    quint32 start = 0;
    // Each 512-byte page holds runs + 1 file positions at its start, then one 13-byte entry per
    // run whose first byte locates its properties in 16-bit words (0 for none), and the run count
    // in byte 511.
    for (qsizetype first = 0; first < ends.size(); first += 16) {
        const int runs = int(std::min<qsizetype>(16, ends.size() - first));
        QByteArray page(512, '\0');
        page[511] = char(runs);
        qsizetype free = 511;
        quint32 runStart = start;
        for (int r = 0; r < runs; ++r) {
            put32(page, 4 * r, textAt + 2 * runStart);
            // The index counts every paragraph of the whole text, main text first.
            const QByteArray grpprl = parts.paragraphs.value(int(first + r));
            if (!grpprl.isEmpty()) {
                // An odd size is written with its count of 16-bit words,
                // an even one after a zero.
                QByteArray papx = grpprl;
                // A 3-byte list becomes a count of 2 and then the 3 bytes; a 4-byte list becomes
                // 0, 2 and then the 4 bytes.
                papx = papx.size() % 2 ? char((papx.size() + 1) / 2) + papx : QByteArray(1, '\0') + char(papx.size() / 2) + papx;
                // Properties are packed downward from byte 511 and kept on an even offset so that
                // free / 2 is exact: a 4-byte block gives 511 − 4 = 507, rounded down to 506, so
                // the entry byte is 253.
                free = (free - papx.size()) & ~qsizetype(1);
                page.replace(free, papx.size(), papx);
                // The 13-byte entries begin right after the runs + 1 positions.
                page[4 * (runs + 1) + 13 * r] = char(free / 2);
            }
            // The next run starts where this paragraph ended.
            runStart = ends[first + r];
        }
        // The closing position ends the page's last run.
        put32(page, 4 * runs, textAt + 2 * runStart);
        pageStarts.append(textAt + 2 * start);
        // The page number is recorded before the page is appended, so it is the 512-byte slot the
        // page is about to occupy.
        pageNumbers.append(quint32(word.size() / 512));
        word += page;
        start = runStart;
    }
    // The bin table holds each page's starting position, then the end of the text, then one page
    // number per page.
    QByteArray bte(4 * (pageStarts.size() + 1) + 4 * pageNumbers.size(), '\0');
    for (qsizetype i = 0; i < pageStarts.size(); ++i) {
        put32(bte, 4 * i, pageStarts[i]);
        put32(bte, 4 * (pageStarts.size() + 1) + 4 * i, pageNumbers[i]);
    }
    put32(bte, 4 * pageStarts.size(), textAt + 2 * quint32(text.size()));

    // The sections: all but the last end at once, the last with the main text.
    QMap<int, QByteArray> tables = parts.tables;
    if (!parts.sections.isEmpty()) {
        // Only the last section position is set, to the main text's length, so every earlier
        // section spans nothing and the last one covers the whole main text.
        QByteArray plc(4 * (parts.sections.size() + 1), '\0');
        put32(plc, 4 * parts.sections.size(), quint32(parts.main.size()));
        for (qsizetype i = 0; i < parts.sections.size(); ++i) {
            QByteArray sed(12, '\0');
            // Each 12-byte section descriptor holds, at offset 2, the Word-stream position of its
            // property block, which is written right after as a 16-bit size followed by the bytes.
            put32(sed, 2, quint32(word.size()));
            plc += sed;
            QByteArray sepx(2, '\0');
            put16(sepx, 0, quint16(parts.sections[i].size()));
            word += sepx + parts.sections[i];
        }
        // Inserted at index 6, replacing any caller entry there.
        tables.insert(6, plc);
    }

    // The piece table: one piece of UTF-16 text.
    QByteArray plc(4 * 2 + 8, '\0');
    // One piece runs from character 0 to the text's end, with file position 1024 and no bit 30, so
    // it reads as UTF-16.
    put32(plc, 4, quint32(text.size()));
    put32(plc, 8 + 2, textAt);
    QByteArray clx(5, '\0');
    clx[0] = 0x02;
    put32(clx, 1, quint32(plc.size()));
    clx += plc;

    // Entries 33 and 13 replace any the caller gave.
    tables.insert(33, clx);
    tables.insert(13, bte);
    QByteArray tableStream(16, '\0');
    // QMap iterates by ascending index, so the structures sit in index order after 16 zero bytes,
    // each one's offset and length stored in its pair at 154 + 8 × index.
    for (auto it = tables.cbegin(); it != tables.cend(); ++it) {
        put32(word, 154 + 8 * it.key(), quint32(tableStream.size()));
        put32(word, 154 + 8 * it.key() + 4, quint32(it.value().size()));
        tableStream += it.value();
    }
    return compoundFile(word, tableStream);
}

} // namespace DocSamples
