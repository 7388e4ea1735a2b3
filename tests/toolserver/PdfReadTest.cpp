// PDFs built to mislead or exhaust a reader: page trees that claim pages
// they lack or name one page many times, content that unpacks to a
// gigabyte, a long document, and a reader process that dies or never ends.
#include "DocSamples.h"
#include "ToolFixture.h"

#include "toolserver/DocText.h"
#include "toolserver/PdfPages.h"

#include <QFile>
#include <csignal>
#include <zlib.h>

using namespace McpTest;
using namespace TestKit;

namespace {

const QString kSmaller = " Ask the CA for a smaller copy or only the pages that matter.";

QByteArray stream(const QByteArray &data, const QByteArray &more = {})
{
    return "<< /Length " + QByteArray::number(data.size()) + more + " >>\nstream\n" + data + "\nendstream";
}

QByteArray showText(const QByteArray &text)
{
    return "BT /F1 10 Tf 20 700 Td (" + text + ") Tj ET";
}

// Object 1 the catalog, 2 the page tree with the kids and count given, 3 the
// font; then each page (4, 6, 8, …) and its content ("Page A", "Page B", …);
// then the extra objects.
QByteArray tree(const QByteArray &kids, qint64 count, int pages, const QList<QByteArray> &extra = {})
{
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                 "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(count) + " >>",
                                 "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    for (int i = 0; i < pages; ++i) {
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                       "/Contents " +
                       QByteArray::number(5 + 2 * i) + " 0 R >>");
        objects.append(stream(showText("Page " + QByteArray(1, char('A' + i)))));
    }
    return DocSamples::pdfObjects(objects + extra);
}

QByteArray deflate(const QByteArray &data)
{
    QByteArray out(int(compressBound(uLong(data.size()))), Qt::Uninitialized);
    uLongf size = uLongf(out.size());
    compress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.constData()),
             uLong(data.size()));
    out.truncate(qsizetype(size));
    return out;
}

// The same three pages as tree("4 0 R 6 0 R 8 0 R", 3, 3), written the
// newer way: the catalog and the page tree inside an object stream, and a
// cross-reference stream in place of the table.
QByteArray compressedTree()
{
    QByteArray out = "%PDF-1.5\n";
    QList<qint64> offsets(12, 0);
    auto direct = [&](int num, const QByteArray &body) {
        offsets[num] = out.size();
        out += QByteArray::number(num) + " 0 obj\n" + body + "\nendobj\n";
    };
    direct(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    direct(5, stream(deflate(showText("Page A")), " /Filter /FlateDecode"));
    direct(7, stream(deflate(showText("Page B")), " /Filter /FlateDecode"));
    // Objects 1, 2, 4, 6 and 8 inside object stream 9; the third page's
    // content is 10.
    const QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
                            ">> >> /Contents ";
    const QList<QByteArray> bodies = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [4 0 R 6 0 R 8 0 R] /Count 3 >>", page + "5 0 R >>",
                                      page + "7 0 R >>", page + "10 0 R >>"};
    const QList<int> numbers = {1, 2, 4, 6, 8};
    QByteArray header, objects;
    for (int i = 0; i < numbers.size(); ++i) {
        header += QByteArray::number(numbers[i]) + " " + QByteArray::number(objects.size()) + " ";
        objects += bodies[i] + "\n";
    }
    offsets[10] = out.size();
    out += "10 0 obj\n" + stream(deflate(showText("Page C")), " /Filter /FlateDecode") + "\nendobj\n";
    offsets[9] = out.size();
    out += "9 0 obj\n" +
           stream(deflate(header + objects), " /Type /ObjStm /N 5 /First " + QByteArray::number(header.size()) +
                                                 " /Filter /FlateDecode") +
           "\nendobj\n";
    // The cross-reference stream, object 11: type, offset or stream, index.
    offsets[11] = out.size();
    QByteArray rows;
    auto row = [&](int type, qint64 field, int index) {
        rows += char(type);
        for (int b = 3; b >= 0; --b)
            rows += char((field >> (8 * b)) & 0xFF);
        rows += char(index >> 8);
        rows += char(index & 0xFF);
    };
    row(0, 0, 0);
    for (int num = 1; num <= 11; ++num) {
        const int at = int(numbers.indexOf(num));
        if (at >= 0)
            row(2, 9, at);
        else
            row(1, offsets[num], 0);
    }
    out += "11 0 obj\n" + stream(rows, " /Type /XRef /Size 12 /W [1 4 2] /Root 1 0 R") + "\nendobj\n";
    out += "startxref\n" + QByteArray::number(offsets[11]) + "\n%%EOF\n";
    return out;
}

QString block(int page, int of, const QString &text)
{
    return QStringLiteral("\n--- page %1 of %2 ---\n%3\n").arg(page).arg(of).arg(text);
}

class PdfReadTest : public ToolTest {
protected:
    void TearDown() override
    {
        DocText::setPdfReader({});
        DocText::pdfMemoryBytes = 1024LL * 1024 * 1024;
        DocText::timeLimitMs = 20000;
        ToolTest::TearDown();
    }

    ToolAnswer read(const QString &path, const QJsonObject &more = {})
    {
        QJsonObject args = more;
        args.insert("path", path);
        return run("doc_text", args, 60000);
    }

    // A stand-in reader: a shell script that writes its process id to
    // `pid` and then runs body.
    QString standIn(const QByteArray &body)
    {
        const QString script = home->write("reader.sh", "#!/bin/sh\necho $$ > \"" + home->file("pid").toUtf8() +
                                                            "\"\n" + body + "\n");
        QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
        return script;
    }

    pid_t readerPid() const
    {
        QFile f(home->file("pid"));
        return f.open(QIODevice::ReadOnly) ? pid_t(f.readAll().trimmed().toInt()) : 0;
    }
};

// The pages counted are those the tree really holds, each once, in the
// tree's order, whatever count it claims; the pages past its end are not
// there to read.
TEST_F(PdfReadTest, PagesAreThoseThatExistEachOnce)
{
    const QByteArray claims = tree("4 0 R", 1000000, 1);
    EXPECT_LT(claims.size(), 700) << "a small file claiming a million pages";
    put("claims.pdf", claims);
    put("repeated.pdf", tree(QByteArray("4 0 R ").repeated(1000000), 1000000, 1));
    // A, then B through a subtree, then A and the subtree again, then C,
    // then B once more; the subtree is object 10.
    put("mixed.pdf", tree("4 0 R 10 0 R 4 0 R 10 0 R 8 0 R 6 0 R", 6, 3,
                          {"<< /Type /Pages /Parent 2 0 R /Kids [6 0 R] /Count 1 >>"}));
    put("compressed.pdf", compressedTree());
    // A cross-reference that points nowhere: the objects are found by a
    // look through the file.
    QByteArray lost = tree("4 0 R 6 0 R", 2, 2);
    lost.replace(lost.lastIndexOf("startxref\n") + 10, 1, "9");
    put("lost-xref.pdf", lost);

    const QString one = "1 pages, pages 1-1 read from the text layer.\n" + block(1, 1, "Page A");
    const QString three = "3 pages, pages 1-3 read from the text layer.\n" + block(1, 3, "Page A") +
                          block(2, 3, "Page B") + block(3, 3, "Page C");
    struct Case {
        const char *file;
        QJsonObject args;
        QString text;
        bool isError;
    };
    for (const Case &c : std::vector<Case>{
             {"claims.pdf", {}, "claims.pdf: PDF, " + one, false},
             {"claims.pdf", {{"from_page", 999990}}, "claims.pdf has 1 pages; the range 999990-0 is outside it.", true},
             {"claims.pdf", {{"from_page", 999990}, {"to_page", 1000000}},
              "claims.pdf has 1 pages; the range 999990-1000000 is outside it.", true},
             {"repeated.pdf", {}, "repeated.pdf: PDF, " + one, false},
             {"mixed.pdf", {}, "mixed.pdf: PDF, " + three, false},
             {"mixed.pdf", {{"from_page", 3}}, "mixed.pdf: PDF, 3 pages, pages 3-3 read from the text layer.\n" +
                                                   block(3, 3, "Page C"),
              false},
             {"compressed.pdf", {}, "compressed.pdf: PDF, " + three, false},
             {"lost-xref.pdf", {}, "lost-xref.pdf: PDF, 2 pages, pages 1-2 read from the text layer.\n" +
                                       block(1, 2, "Page A") + block(2, 2, "Page B"),
              false},
         }) {
        const ToolAnswer a = read(c.file, c.args);
        EXPECT_EQ(a.text.toStdString(), c.text.toStdString()) << c.file;
        EXPECT_EQ(a.isError, c.isError) << c.file;
    }
}

// The tree as the reader process sees it, and what a page's content
// unpacks to, counted no further than the limit.
TEST(PdfPages, TreeAndUnpackedContent)
{
    const QByteArray mixed = tree("4 0 R 10 0 R 4 0 R 10 0 R 8 0 R 6 0 R", 6, 3,
                                  {"<< /Type /Pages /Parent 2 0 R /Kids [6 0 R] /Count 1 >>"});
    PdfPages::Document doc(mixed);
    ASSERT_TRUE(doc.ok());
    std::vector<std::pair<int, int>> pages;
    for (const auto &p : doc.pages())
        pages.emplace_back(p.leaf, p.number);
    // Leaves counted as the PDF library counts them, a subtree named
    // twice included: A 0, B 1, (A 2, B 3), C 4, (B 5).
    EXPECT_EQ(pages, (std::vector<std::pair<int, int>>{{0, 4}, {1, 6}, {4, 8}}));

    // A tree that holds itself ends; one with no pages is not read.
    EXPECT_EQ(PdfPages::Document(tree("2 0 R 4 0 R 2 0 R", 2, 1)).pages().size(), 1u);
    EXPECT_FALSE(PdfPages::Document(tree("", 0, 0)).ok());
    EXPECT_FALSE(PdfPages::Document(QByteArray("%PDF-1.4 not really")).ok());

    const qint64 mb = 1 << 20;
    const QByteArray twice = tree("4 0 R", 1, 0,
                                  {"<< /Type /Page /Parent 2 0 R /Contents [5 0 R 5 0 R] >>",
                                   stream(DocSamples::deflatedSpaces(3), " /Filter /FlateDecode")});
    PdfPages::Document spaces(twice);
    ASSERT_EQ(spaces.pages().size(), 1u);
    EXPECT_EQ(spaces.contentBytes(0, 100 * mb), 6 * mb) << "both streams of the page, each 3 MB";
    const qint64 capped = spaces.contentBytes(0, mb);
    EXPECT_GT(capped, mb);
    EXPECT_LT(capped, 2 * mb) << "counting stops just past the limit";
}

// Content that unpacks past the bound, in the page's own stream or in a
// form it draws, is refused with the file's name; other pages of the same
// file still read.
TEST_F(PdfReadTest, ContentThatUnpacksPastTheBoundIsRefused)
{
    const QByteArray spaces = DocSamples::deflatedSpaces(1024);
    const QByteArray bomb = stream(spaces, " /Filter /FlateDecode");
    EXPECT_LT(bomb.size(), 2 * 1024 * 1024);
    // Page A is plain; the second page's content is object 6.
    put("stream.pdf", tree("4 0 R 6 0 R", 2, 1,
                           {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R >>", bomb}));
    put("form.pdf", tree("4 0 R", 1, 0,
                         {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << "
                          "/XObject << /X1 6 0 R >> >> >>",
                          stream("/X1 Do"),
                          stream(spaces, " /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Filter /FlateDecode")}));
    const QString past = " is too large to read: the content of page %1 unpacks to more than 128 MB." + kSmaller;
    struct Case {
        const char *file;
        QJsonObject args;
        QString text;
        bool isError;
    };
    for (const Case &c : std::vector<Case>{
             {"stream.pdf", {}, "stream.pdf" + past.arg(2), true},
             {"stream.pdf", {{"to_page", 1}},
              "stream.pdf: PDF, 2 pages, pages 1-1 read from the text layer.\n" + block(1, 2, "Page A"), false},
             {"form.pdf", {}, "form.pdf" + past.arg(1), true},
         }) {
        const ToolAnswer a = read(c.file, c.args);
        EXPECT_EQ(a.text.toStdString(), c.text.toStdString()) << c.file;
        EXPECT_EQ(a.isError, c.isError) << c.file;
    }
}

// A long document is answered within the read's bound, whole; a page
// longer than the whole length limit is cut.
TEST_F(PdfReadTest, LongDocumentsAreAnswered)
{
    QList<QStringList> pages;
    for (int i = 1; i <= 5000; ++i)
        pages.append({QString("Entry %1").arg(i)});
    put("year.pdf", DocSamples::pdf(pages));
    const ToolAnswer a = read("year.pdf");
    EXPECT_FALSE(a.isError) << a.text.left(300).toStdString();
    EXPECT_TRUE(a.text.startsWith("year.pdf: PDF, 5000 pages, pages 1-5000 read from the text layer.\n" +
                                  block(1, 5000, "Entry 1")))
        << a.text.left(300).toStdString();
    EXPECT_TRUE(a.text.endsWith(block(5000, 5000, "Entry 5000")));

    // One page longer than the whole limit: the reader gives its start,
    // and the answer says so.
    DocText::setPdfReader(standIn("printf 'pages 2\\npage 1 5 cut\\nxxxxxpage 2 5\\nAfter'"));
    const ToolAnswer wide = read("year.pdf");
    EXPECT_EQ(wide.text.toStdString(),
              ("year.pdf: PDF, 2 pages, pages 1-2 read from the text layer. Page 1 alone is longer than the limit; "
               "only its first 400000 characters are given.\n" +
               block(1, 2, "xxxxx") + block(2, 2, "After"))
                  .toStdString());
    EXPECT_FALSE(wide.isError);
}

// The reader runs in a process of its own: one that dies (as at its memory
// cap) is an error naming the file, one that never ends is stopped at the
// read's deadline and at quit, and the process is gone when the answer comes.
TEST_F(PdfReadTest, TheReaderProcessIsBounded)
{
    put("notice.pdf", DocSamples::pdf({{"Reply within 30 days"}}));
    const QString failed =
        "notice.pdf could not be read: reading it went past the memory limit of %1, or the file is damaged." + kSmaller;

    // The real reader, left too little memory to start.
    DocText::pdfMemoryBytes = 1024 * 1024;
    const qint64 size = QFileInfo(home->file("Clients/notice.pdf")).size();
    ToolAnswer a = read("notice.pdf");
    EXPECT_EQ(a.text.toStdString(),
              failed.arg(QString::number(double(1024 * 1024 + size) / (1024.0 * 1024.0), 'f', 1) + " MB").toStdString());
    EXPECT_TRUE(a.isError);
    DocText::pdfMemoryBytes = 1024LL * 1024 * 1024;
    EXPECT_FALSE(read("notice.pdf").isError);

    DocText::setPdfReader(standIn("printf 'pages 1\\npage 1 20\\nReply'; kill -9 $$"));
    a = read("notice.pdf");
    EXPECT_TRUE(a.text.startsWith("notice.pdf could not be read: reading it went past the memory limit of"))
        << a.text.toStdString();
    EXPECT_TRUE(a.isError);

    DocText::setPdfReader(home->file("no-such-reader"));
    a = read("notice.pdf");
    EXPECT_TRUE(a.text.startsWith("notice.pdf was not read: the PDF reader could not start (")) << a.text.toStdString();

    // Never ends: the deadline answers, and the process is gone.
    DocText::setPdfReader(standIn("exec sleep 600"));
    DocText::timeLimitMs = 500;
    a = read("notice.pdf");
    EXPECT_EQ(a.text.toStdString(), "notice.pdf is too complex to read: reading it took longer than 0.5 seconds. Ask "
                                    "the CA for a simpler copy, such as a PDF or plain text.");
    ASSERT_GT(readerPid(), 0);
    EXPECT_NE(::kill(readerPid(), 0), 0);

    // A quit while the reader runs answers at once.
    DocText::timeLimitMs = 600000;
    QFile::remove(home->file("pid"));
    std::optional<QJsonObject> answer;
    server->call("doc_text", {{"path", "notice.pdf"}}, [&](const QJsonObject &r) { answer = r; });
    ASSERT_TRUE(waitFor([&] { return readerPid() > 0; }, 60000));
    DocText::cancelAll();
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }, 60000));
    EXPECT_EQ(answer->value("content").toArray().at(0).toObject().value("text").toString().toStdString(),
              "notice.pdf was not read: Velto is quitting.");
    EXPECT_NE(::kill(readerPid(), 0), 0);
}

} // namespace
