// doc_text: every format, PDF pages and ranges, the length limit, and the
// clients folder as the fence.
#include "DocSamples.h"
#include "Resident.h"
#include "ToolFixture.h"

#include "platform/Dispatch.h"
#include "skills/SkillText.h"
#include "toolserver/DocText.h"

#include <QFile>
#include <QPainter>
#include <QDir>
#include <QPdfWriter>
#include <sys/stat.h>

using namespace McpTest;
using namespace TestKit;

namespace {

class DocTextTest : public ToolTest {
protected:
    // The path is inserted after the extra arguments, so a path given in more is replaced.
    ToolAnswer read(const QString &path, const QJsonObject &more = {})
    {
        QJsonObject args = more;
        args.insert("path", path);
        return run("doc_text", args);
    }

    // The three-page notice: text on pages 1 and 3, page 2 a scan.
    void putNotice(const QString &rel = "Quenby/notice.pdf")
    {
        // Page 2 has an empty content stream, so the answers below report it as having no text.
        put(rel, DocSamples::pdf({{"Show cause notice", "GSTIN 24AAQFK5512M1Z8"}, {}, {"Reply within 30 days"}}));
    }
};

QString block(int page, int of, const QString &text)
{
    // Each page block starts and ends with a newline, so an empty page gives its marker line
    // followed by a blank line.
    return QStringLiteral("\n--- page %1 of %2 ---\n%3\n").arg(page).arg(of).arg(text);
}

TEST_F(DocTextTest, PdfPagesAndRanges)
{
    putNotice();
    // The two lines drawn with T* come back joined by "\r\n".
    const QString p1 = "Show cause notice\r\nGSTIN 24AAQFK5512M1Z8";
    const QString p3 = "Reply within 30 days";
    const QString scan = " No text on page(s) 2; those are probably scans and must be read as images.";
    const QString head = "notice.pdf: PDF, 3 pages, pages ";

    struct Case {
        QJsonValue from, to;
        QString text;
        bool isError;
    };
    // The whole-range answer is the header sentence, the scan sentence, a newline and all three
    // blocks; the block's own leading newline leaves a blank line after the header.
    const QString all = head + "1-3 read from the text layer." + scan + "\n" + block(1, 3, p1) + block(2, 3, "") +
                        block(3, 3, p3);
    // A to_page past the end is clamped (3 to 10 reads 3-3), zero or negative values mean the
    // whole document, fractions are cut down (1.9 and 1.2 read page 1), strings count as absent,
    // and true reads as 1. An absent to_page shows as 0 in the error for from_page 4, and a
    // reversed range is an error.
    const std::vector<Case> cases = {
        {QJsonValue(), QJsonValue(), all, false},
        {2, 2, head + "2-2 read from the text layer." + scan + "\n" + block(2, 3, ""), false},
        {3, 10, head + "3-3 read from the text layer.\n" + block(3, 3, p3), false},
        {0, 0, all, false},
        {-4, -1, all, false},
        {1.9, 1.2, head + "1-1 read from the text layer.\n" + block(1, 3, p1), false},
        {"2", "2", all, false}, // not numbers: absent
        {true, true, head + "1-1 read from the text layer.\n" + block(1, 3, p1), false},
        {4, QJsonValue(), "notice.pdf has 3 pages; the range 4-0 is outside it.", true},
        {3, 2, "notice.pdf has 3 pages; the range 3-2 is outside it.", true},
    };
    for (const Case &c : cases) {
        QJsonObject args;
        // A null or undefined value leaves the argument out, so the QJsonValue() cases test
        // absence.
        if (!c.from.isUndefined() && !c.from.isNull())
            args.insert("from_page", c.from);
        if (!c.to.isUndefined() && !c.to.isNull())
            args.insert("to_page", c.to);
        const ToolAnswer a = read("Quenby/notice.pdf", args);
        // The streamed values name the failing case.
        EXPECT_EQ(a.text.toStdString(), c.text.toStdString()) << show(c.from) << " " << show(c.to);
        EXPECT_EQ(a.isError, c.isError) << show(c.from) << " " << show(c.to);
    }
}

TEST_F(DocTextTest, LongPdfStopsAfterThePageThatCrossesTheLimit)
{
    // Twelve pages of about 45,500 characters: the limit falls inside page 9.
    QList<QStringList> pages;
    // Against the 400,000-character cap used in the plain-text test, eight such pages stay below
    // it and the ninth crosses it.
    for (int p = 1; p <= 12; ++p) {
        QStringList lines;
        for (int l = 0; l < 90; ++l)
            lines.append(QString("p%1 ").arg(p, 2, 10, QLatin1Char('0')) + QString(496, QLatin1Char('x')));
        pages.append(lines);
    }
    put("big.pdf", DocSamples::pdf(pages));
    const ToolAnswer a = read("big.pdf");
    ASSERT_FALSE(a.isError) << a.text.left(300).toStdString();
    // The stop sentence names the page after the last one read as the place to resume.
    EXPECT_TRUE(a.text.startsWith("big.pdf: PDF, 12 pages, pages 1-9 read from the text layer. Stopped at page 9 for "
                                  "length; call again with from_page 10.\n\n--- page 1 of 12 ---\np01 "))
        << a.text.left(300).toStdString();
    EXPECT_FALSE(a.text.contains("--- page 10 of 12 ---"));
    // Page 9 is given whole even though it crosses the limit, and nothing of page 10 appears.
    EXPECT_TRUE(a.text.endsWith("p09 " + QString(496, QLatin1Char('x')) + "\n")) << "page 9 is whole";

    // Reading on from page 10 reaches the end: nothing more to say.
    const ToolAnswer rest = read("big.pdf", {{"from_page", 10}});
    // From page 10 only three pages remain, well under the cap, so no stop sentence follows.
    EXPECT_TRUE(rest.text.startsWith("big.pdf: PDF, 12 pages, pages 10-12 read from the text layer.\n\n--- page 10"))
        << rest.text.left(200).toStdString();

    // The limit crossed on the last page wanted adds no sentence.
    const ToolAnswer nine = read("big.pdf", {{"to_page", 9}});
    EXPECT_TRUE(nine.text.startsWith("big.pdf: PDF, 12 pages, pages 1-9 read from the text layer.\n\n"))
        << nine.text.left(200).toStdString();
}

TEST_F(DocTextTest, PdfFromAWriterAndPdfFailures)
{
    {
        // The inner scope destroys the painter and then the writer, which finishes the PDF on disk
        // before it is read; the upper-case .PDF checks that extensions are matched regardless of
        // case.
        QPdfWriter writer(put("Firm/letter.PDF", ""));
        QPainter painter(&writer);
        painter.setFont(QFont("DejaVu Sans", 12));
        painter.drawText(QPointF(200, 400), "Engagement letter");
        writer.newPage();
        painter.drawText(QPointF(200, 400), "Fees: 25000");
    }
    const ToolAnswer letter = read("Firm/letter.PDF");
    // Both pages of the writer's output have text, so there is no scan sentence.
    EXPECT_EQ(letter.text, "letter.PDF: PDF, 2 pages, pages 1-2 read from the text layer.\n" +
                               block(1, 2, "Engagement letter") + block(2, 2, "Fees: 25000"));
    EXPECT_FALSE(letter.isError);

    // The locked file has random keys, so no empty password opens it; the broken one has only a
    // PDF header line; the empty one has zero pages, which reads as the range 0-0 outside it.
    put("locked.pdf", DocSamples::lockedPdf());
    put("broken.pdf", "%PDF-1.4 this is not a PDF");
    put("empty.pdf", DocSamples::pdf({}));
    struct Case {
        const char *file;
        const char *text;
    };
    for (const Case &c : std::vector<Case>{
             {"locked.pdf", "locked.pdf is password-protected. Ask the CA for an unlocked copy."},
             {"broken.pdf", "broken.pdf could not be opened as a PDF. It may be damaged."},
             {"empty.pdf", "empty.pdf has 0 pages; the range 0-0 is outside it."},
         }) {
        const ToolAnswer a = read(c.file);
        EXPECT_EQ(a.text.toStdString(), std::string(c.text));
        // All three failures are reported as errors.
        EXPECT_TRUE(a.isError) << c.file;
    }
}

TEST_F(DocTextTest, PdfIsReadOffTheMainThreadAndAnsweredOnIt)
{
    putNotice();
    bool answeredOnMain = false;
    bool answered = false;
    // The callback records whether it ran and on which thread.
    server->call("doc_text", {{"path", "Quenby/notice.pdf"}}, [&](const QJsonObject &) {
        answeredOnMain = Dispatch::isMainThread();
        answered = true;
    });
    // call returns before the callback runs, which shows the PDF is read asynchronously.
    EXPECT_FALSE(answered) << "the call returns before the PDF is read";
    // waitFor polls until the answer arrives or the 20000 limit passes; the answer must then have
    // come on the main thread.
    ASSERT_TRUE(waitFor([&] { return answered; }, 20000));
    EXPECT_TRUE(answeredOnMain);
}

// The word-processor formats, each with the marks its reader must turn into
// plain text.
TEST_F(DocTextTest, EveryOtherFormat)
{
    // In this docx, the tab stop in pPr adds nothing, w:tab and w:br become a tab and a line
    // break, the deleted run is dropped, and the AlternateContent text appears once although both
    // Choice and Fallback hold it.
    const QByteArray docx =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"
 xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006">
<w:body>
<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr>
 <w:r><w:t xml:space="preserve">Order under </w:t></w:r><w:r><w:t>section 74</w:t></w:r></w:p>
<w:p><w:r><w:t>Demand</w:t><w:tab/><w:t>₹ 1,20,000</w:t><w:br/><w:t>ब्याज सहित</w:t></w:r>
 <w:del><w:r><w:delText>withdrawn</w:delText></w:r></w:del></w:p>
<w:p><w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:t>Box text</w:t></mc:Choice>
 <mc:Fallback><w:t>Box text</w:t></mc:Fallback></mc:AlternateContent></w:r></w:p>
<w:tbl><w:tr><w:tc><w:p><w:r><w:t>Cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>
</w:body></w:document>)";
    // zip writes the archive over the empty file whose path put returns.
    ASSERT_TRUE(DocSamples::zip(put("order.docx", ""), {{"[Content_Types].xml", "<Types/>"},
                                                        {"word/document.xml", docx}}));

    // Runs of spaces inside text:p collapse to one, text:s with c="3" adds three more ("met
    // at"), the note's body moves to a footnotes section behind a [1] marker, and the automatic
    // styles add no text.
    const QByteArray odt =
        R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0">
<office:automatic-styles><style/></office:automatic-styles>
<office:body><office:text>
<text:h text:outline-level="1">Minutes</text:h>
<text:p>  Board   met <text:s text:c="3"/>at<text:tab/>10<text:line-break/>in Surat
 <text:note><text:note-body><text:p>a footnote</text:p></text:note-body></text:note></text:p>
<text:p>गुजरात</text:p>
</office:text></office:body></office:document-content>)";
    ASSERT_TRUE(DocSamples::zip(put("minutes.odt", ""), {{"mimetype", "application/vnd.oasis.opendocument.text"},
                                                         {"content.xml", odt}}));

    put("reply.rtf", R"({\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0 Arial;}}{\colortbl;\red0\green0\blue0;})"
                     R"({\*\generator Writer;}{\info{\title Draft}}\f0 Notice \'96 GST\par Amount: \u8377?5,000\tab )"
                     R"(Due\line next {\field{\*\fldinst HYPERLINK "https://x"}{\fldrslt link}}\par {\pict\pngblip )"
                     R"(89504e47}\uc2\u2360\'3f\'3fok \{1\}\par})");

    // The first piece is 8-bit and the second UTF-16; the field's instruction between 0x13 and
    // 0x14 is dropped and its result kept, the 0x07 marks come out as tabs, and the extra piece
    // past the main text does not appear.
    put("old.doc", DocSamples::word97({{QString("Notice u/s 73\r") + QChar(0x13) + " HYPERLINK \"x\" " + QChar(0x14) +
                                            "see portal" + QChar(0x15) + "\rTotal: € 5,000\r",
                                        true},
                                       {QString("सूचना") + QChar(0x07) + "राशि" + QChar(0x07) + "\r", false}},
                                      "footnote text\r"));

    // The head's title and style give no text, &amp; is decoded, and the sup text joins the line.
    put("page.html", "<html><head><title>T</title><style>p{color:red}</style></head>"
                     "<body><h1>Order</h1><p>Pay &amp; file by 20<sup>th</sup></p></body></html>");
    // As an office program saves a page: Windows-1252, with hidden text.
    put("saved.htm", "<html><head><meta http-equiv=Content-Type content=\"text/html; charset=windows-1252\">"
                     "</head><body><p>Fee \x80 5,000 \x96 na\xEFve</p><p style='display:none;mso-hide:all'>"
                     "internal note</p></body></html>");
    // The leading UTF-8 byte-order mark is neither shown nor counted: 23 characters.
    put("notes.md", "\xEF\xBB\xBF# Checklist\n- GSTR-1 ✓\n");
    put("Notes.TXT", "plain\ttext\n");

    struct Case {
        const char *file;
        QString answer;
    };
    // Each answer starts with "name: FORMAT, N characters." and a blank line; saved.htm's bytes
    // follow the charset named in its meta tag, and its hidden paragraph is left out.
    const std::vector<Case> cases = {
        {"order.docx", "order.docx: DOCX, 61 characters.\n\nOrder under section 74\nDemand\t₹ 1,20,000\nब्याज सहित\n"
                       "Box text\nCell"},
        {"minutes.odt", "minutes.odt: ODT, 78 characters.\n\nMinutes\nBoard met    at\t10\nin Surat [1]\nगुजरात\n\n"
                        "--- footnotes ---\n[1] a footnote"},
        {"reply.rtf", "reply.rtf: RTF, 50 characters.\n\nNotice – GST\nAmount: ₹5,000\tDue\nnext link\nसok {1}\n"},
        {"old.doc", "old.doc: DOC, 47 characters.\n\nNotice u/s 73\nsee portal\nTotal: € 5,000\nसूचना\tराशि\t"},
        {"page.html", "page.html: HTML, 24 characters.\n\nOrder\nPay & file by 20th"},
        {"saved.htm", "saved.htm: HTM, 19 characters.\n\nFee € 5,000 – naïve"},
        {"notes.md", "notes.md: MD, 23 characters.\n\n# Checklist\n- GSTR-1 ✓\n"},
        {"Notes.TXT", "Notes.TXT: TXT, 11 characters.\n\nplain\ttext\n"},
    };
    for (const Case &c : cases) {
        const ToolAnswer a = read(c.file);
        EXPECT_EQ(a.text.toStdString(), c.answer.toStdString());
        EXPECT_FALSE(a.isError) << c.file;
    }
}

// What a word-processor document shows beyond its paragraphs, as doc_text
// gives it in every format: list numbers, table rows, notes, headers and
// footers.
const QString kLaidOut = "1 License and Credits\n1.1 Scope\n1.2 Terms\n2 Fees\n• GST extra\na) first\nb) second\n"
                         "a) again\nFee is due[1] within 30 days[2].[i]\nName\tAmount\tNote\n"
                         "Audit\t25,000\ttwo lines\nAfter\n\n"
                         "--- footnotes ---\n[1] Payable by cheque.\n[2] Or by transfer.\n\n"
                         "--- endnotes ---\n[i] See engagement letter.\n\n"
                         "--- header ---\nQuenby & Co\n\n--- footer ---\nPage 1";

TEST_F(DocTextTest, DocxListsTablesNotesHeadersAndFooters)
{
    const QByteArray w = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
                         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
    // para wraps the text in one run and adds a pPr only when properties are given.
    auto para = [](const QByteArray &text, const QByteArray &props = {}) {
        return "<w:p>" + (props.isEmpty() ? QByteArray() : "<w:pPr>" + props + "</w:pPr>") + "<w:r><w:t>" + text +
               "</w:t></w:r></w:p>";
    };
    // listed gives a paragraph a numPr with its level and numbering instance.
    auto listed = [&](const QByteArray &text, int num, int level) {
        return para(text, "<w:numPr><w:ilvl w:val=\"" + QByteArray::number(level) + "\"/><w:numId w:val=\"" +
                              QByteArray::number(num) + "\"/></w:numPr>");
    };
    const QByteArray heading = "<w:pStyle w:val=\"Heading1\"/>";
    // The headings take their numbers from the Heading1 style's numId 1, and "Scope" and "Terms"
    // use level 1 of the same instance, so they read 1.1 and 1.2.
    const QByteArray body =
        para("License and Credits", heading) + listed("Scope", 1, 1) + listed("Terms", 1, 1) + para("Fees", heading) +
        listed("GST extra", 2, 0) + listed("first", 3, 0) + listed("second", 3, 0) + listed("again", 4, 0) +
        // An old numbering kept as a tracked change is not the paragraph's.
        "<w:p><w:pPr><w:pPrChange><w:pPr><w:numPr><w:numId w:val=\"3\"/></w:numPr></w:pPr></w:pPrChange></w:pPr>"
        "<w:r><w:t>Fee is due</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r><w:r><w:t xml:space=\"preserve\">"
        " within 30 days</w:t></w:r><w:r><w:footnoteReference w:id=\"2\"/></w:r><w:r><w:t>.</w:t></w:r>"
        "<w:r><w:endnoteReference w:id=\"1\"/></w:r></w:p>"
        "<w:tbl><w:tblPr/><w:tr><w:tc>" + para("Name") + "</w:tc><w:tc>" + para("Amount") + "</w:tc><w:tc>" +
        para("Note") + "</w:tc></w:tr><w:tr><w:tc>" + para("Audit") + "</w:tc><w:tc>" + para("25,000") +
        "</w:tc><w:tc>" + para("two") + para("lines") + "</w:tc></w:tr></w:tbl>" +
        // Two sections: the first gives its first page a header of its own;
        // the second names a first page's header and an even page's footer
        // that do not show.
        para("After", "<w:sectPr><w:headerReference w:type=\"first\" r:id=\"rH3\"/><w:titlePg/></w:sectPr>") +
        "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rH1\"/><w:headerReference w:type=\"first\" "
        "r:id=\"rH2\"/><w:footerReference w:type=\"default\" r:id=\"rF1\"/><w:footerReference w:type=\"even\" "
        "r:id=\"rF2\"/></w:sectPr>";
    const QByteArray document = "<w:document " + w + "><w:body>" + body + "</w:body></w:document>";
    // Heading1 carries numId 1 in its own pPr, and the numbering style Letters points at numId 5.
    const QByteArray styles = "<w:styles " + w +
                              "><w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"/>"
                              "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:basedOn w:val=\"Normal\"/>"
                              "<w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr></w:style>"
                              "<w:style w:type=\"numbering\" w:styleId=\"Letters\"><w:pPr><w:numPr><w:numId "
                              "w:val=\"5\"/></w:numPr></w:pPr></w:style></w:styles>";
    // One level with start 1, a format, a suffix that is a space unless given, and the level text.
    auto level = [](int l, const char *format, const QByteArray &text, const char *suffix = "space") {
        return "<w:lvl w:ilvl=\"" + QByteArray::number(l) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" + format +
               "\"/><w:suff w:val=\"" + suffix + "\"/><w:lvlText w:val=\"" + text + "\"/></w:lvl>";
    };
    // Instance 3 reaches its levels through abstract 12, whose numStyleLink names Letters, whose
    // numId 5 points at abstract 13 with the "%1)" level, so "first" and "second" read a) and b);
    // instance 4 shares that abstract with a start override, so "again" restarts at a). Level 1's
    // tab suffix still shows as one space in the expected text.
    const QByteArray numbering =
        "<w:numbering " + w + "><w:abstractNum w:abstractNumId=\"10\">" + level(0, "decimal", "%1") +
        level(1, "decimal", "%1.%2", "tab") + "</w:abstractNum><w:abstractNum w:abstractNumId=\"11\">" +
        level(0, "bullet", "-") + "</w:abstractNum>"
        // A list defined through a list style takes the style's levels.
        "<w:abstractNum w:abstractNumId=\"12\"><w:numStyleLink w:val=\"Letters\"/></w:abstractNum>"
        "<w:abstractNum w:abstractNumId=\"13\"><w:styleLink w:val=\"Letters\"/>" +
        level(0, "lowerLetter", "%1)") + "</w:abstractNum><w:num w:numId=\"5\"><w:abstractNumId w:val=\"13\"/></w:num>"
        "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"10\"/></w:num>"
        // The bullet list's one level is given anew by its instance.
        "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"11\"/><w:lvlOverride w:ilvl=\"0\">" +
        level(0, "bullet", "\xEF\x82\xB7") + "</w:lvlOverride></w:num>"
        "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"12\"/></w:num>"
        "<w:num w:numId=\"4\"><w:abstractNumId w:val=\"12\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride "
        "w:val=\"1\"/></w:lvlOverride></w:num></w:numbering>";
    // The separator (-1) and continuation separator (0) notes hold "_____", which never appears in
    // the answer; real notes get ids from 1 and start with their reference mark.
    auto notes = [&](const char *kind, const QList<QByteArray> &texts) {
        QByteArray xml = "<w:" + QByteArray(kind) + "s " + w + "><w:" + kind + " w:type=\"separator\" w:id=\"-1\">" +
                         para("_____") + "</w:" + kind + "><w:" + kind +
                         " w:type=\"continuationSeparator\" w:id=\"0\">" + para("_____") + "</w:" + kind + ">";
        for (int i = 0; i < texts.size(); ++i)
            xml += "<w:" + QByteArray(kind) + " w:id=\"" + QByteArray::number(i + 1) + "\"><w:p><w:r><w:" + kind +
                   "Ref/></w:r><w:r><w:t xml:space=\"preserve\"> " + texts[i] + "</w:t></w:r></w:p></w:" + kind + ">";
        return xml + "</w:" + kind + "s>";
    };
    // Maps the r:id values in the sectPr elements to the header and footer parts.
    const QByteArray rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rH1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
        "Target=\"header1.xml\"/><Relationship Id=\"rH2\" Type=\"x/header\" Target=\"header2.xml\"/>"
        "<Relationship Id=\"rH3\" Type=\"x/header\" Target=\"header3.xml\"/>"
        "<Relationship Id=\"rF1\" Type=\"x/footer\" Target=\"footer1.xml\"/>"
        "<Relationship Id=\"rF2\" Type=\"x/footer\" Target=\"footer2.xml\"/></Relationships>";
    const QByteArray header = "<w:hdr " + w + ">" + para("Quenby &amp; Co") + "</w:hdr>";
    // The expected text holds the firm's name once, although header1 and header3 both contain it,
    // while "Private" (header2) and "Even page" (footer2) are left out.
    ASSERT_TRUE(DocSamples::zip(put("engagement.docx", ""),
                                {{"[Content_Types].xml", "<Types/>"},
                                 {"word/document.xml", document},
                                 {"word/styles.xml", styles},
                                 {"word/numbering.xml", numbering},
                                 {"word/footnotes.xml", notes("footnote", {"Payable by cheque.", "Or by transfer."})},
                                 {"word/endnotes.xml", notes("endnote", {"See engagement letter."})},
                                 {"word/_rels/document.xml.rels", rels},
                                 {"word/header1.xml", header},
                                 {"word/header2.xml", "<w:hdr " + w + ">" + para("Private") + "</w:hdr>"},
                                 {"word/header3.xml", header},
                                 {"word/footer1.xml", "<w:ftr " + w + ">" + para("Page 1") + "</w:ftr>"},
                                 {"word/footer2.xml", "<w:ftr " + w + ">" + para("Even page") + "</w:ftr>"}}));
    const ToolAnswer a = read("engagement.docx");
    // kLaidOut is the one expected layout for the DOCX, ODT and DOC versions: numbered headings
    // and list items, table rows with cells joined by tabs and a cell's paragraphs joined by a
    // space, note markers in the text, then footnote, endnote, header and footer sections. The
    // count comes from SkillText::characterCount, so the header's number follows that function.
    EXPECT_EQ(a.text.toStdString(), ("engagement.docx: DOCX, " + QString::number(SkillText::characterCount(kLaidOut)) +
                                     " characters.\n\n" + kLaidOut)
                                        .toStdString());
    EXPECT_FALSE(a.isError);
}

TEST_F(DocTextTest, OdtListsTablesNotesHeadersAndFooters)
{
    const QByteArray ns = R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
                          R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
                          R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
                          R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")";
    // Builds a text:note with the given class, citation and body.
    auto note = [](const char *kind, const char *citation, const char *text) {
        return QByteArray("<text:note text:note-class=\"") + kind + "\"><text:note-citation>" + citation +
               "</text:note-citation><text:note-body><text:p>" + text + "</text:p></text:note-body></text:note>";
    };
    auto item = [](const char *text) { return QByteArray("<text:list-item><text:p>") + text + "</text:p></text:list-item>"; };
    // The first heading's text:number of 1 is not printed twice, the two L2 lists are numbered
    // separately so "again" is a) again, and the header rows read like any other row.
    const QByteArray content =
        "<office:document-content " + ns +
        "><office:automatic-styles><text:list-style style:name=\"L1\"><text:list-level-style-bullet text:level=\"1\" "
        "text:bullet-char=\"•\"/></text:list-style><text:list-style style:name=\"L2\"><text:list-level-style-number "
        "text:level=\"1\" style:num-format=\"a\" style:num-suffix=\")\"/></text:list-style></office:automatic-styles>"
        "<office:body><office:text>"
        "<text:h text:outline-level=\"1\"><text:number>1</text:number>License and Credits</text:h>"
        "<text:h text:outline-level=\"2\">Scope</text:h><text:h text:outline-level=\"2\">Terms</text:h>"
        "<text:h text:outline-level=\"1\">Fees</text:h>"
        "<text:list text:style-name=\"L1\">" + item("GST extra") + "</text:list>"
        "<text:list text:style-name=\"L2\">" + item("first") + item("second") + "</text:list>"
        "<text:list text:style-name=\"L2\">" + item("again") + "</text:list>"
        "<text:p>Fee is due" + note("footnote", "1", "Payable by cheque.") + " within 30 days" +
        note("footnote", "2", "Or by transfer.") + "." + note("endnote", "i", "See engagement letter.") + "</text:p>"
        "<table:table><table:table-column table:number-columns-repeated=\"3\"/><table:table-header-rows>"
        "<table:table-row><table:table-cell><text:p>Name</text:p></table:table-cell><table:table-cell><text:p>Amount"
        "</text:p></table:table-cell><table:table-cell><text:p>Note</text:p></table:table-cell></table:table-row>"
        "</table:table-header-rows><table:table-row><table:table-cell><text:p>Audit</text:p></table:table-cell>"
        "<table:table-cell><text:p>25,000</text:p></table:table-cell><table:table-cell><text:p>two</text:p><text:p>"
        "lines</text:p></table:table-cell></table:table-row></table:table>"
        "<text:p>After</text:p></office:text></office:body></office:document-content>";
    // Level 1 displays one number and level 2 displays two, giving "1" and "1.1".
    auto outline = [](int level, int display) {
        return "<text:outline-level-style text:level=\"" + QByteArray::number(level) +
               "\" style:num-format=\"1\" text:display-levels=\"" + QByteArray::number(display) + "\"/>";
    };
    // The footer's page-number field reads as its text, 1.
    const QByteArray page = "<style:header><text:p>Quenby &amp; Co</text:p></style:header><style:footer><text:p>"
                            "Page <text:page-number text:select-page=\"current\">1</text:page-number></text:p>"
                            "</style:footer>";
    // The left header is hidden by style:display="false", and the header and footer shared by both
    // master pages appear once.
    const QByteArray styles = "<office:document-styles " + ns + "><office:styles><text:outline-style style:name=\"O\">" +
                              outline(1, 1) + outline(2, 2) + "</text:outline-style></office:styles>"
                              "<office:master-styles><style:master-page style:name=\"Standard\">" + page +
                              "<style:header-left style:display=\"false\"><text:p>Left</text:p></style:header-left>" +
                              "</style:master-page><style:master-page style:name=\"First\">" + page +
                              "</style:master-page></office:master-styles></office:document-styles>";
    ASSERT_TRUE(DocSamples::zip(put("engagement.odt", ""), {{"mimetype", "application/vnd.oasis.opendocument.text"},
                                                            {"content.xml", content},
                                                            {"styles.xml", styles}}));
    const ToolAnswer a = read("engagement.odt");
    EXPECT_EQ(a.text.toStdString(), ("engagement.odt: ODT, " + QString::number(SkillText::characterCount(kLaidOut)) +
                                     " characters.\n\n" + kLaidOut)
                                        .toStdString());
    EXPECT_FALSE(a.isError);
}

TEST_F(DocTextTest, DocListsTablesNotesTextBoxesHeadersAndFooters)
{
    // u16 and u32 write little-endian bytes; sprm puts a 16-bit operation code before its operand.
    auto u16 = [](quint32 v) { return QByteArray(1, char(v & 0xFF)) + char((v >> 8) & 0xFF); };
    auto u32 = [&](quint32 v) { return u16(v & 0xFFFF) + u16(v >> 16); };
    auto sprm = [&](quint16 op, const QByteArray &operand) { return u16(op) + operand; };
    // listed sets a paragraph's list override index (from 1, into the four overrides built below)
    // and its level.
    auto listed = [&](int list, int level) {
        return sprm(0x460B, u16(quint32(list))) + sprm(0x260A, QByteArray(1, char(level)));
    };
    // Paragraph properties: the style, then the changes.
    const QByteArray normal = u16(0);
    const QByteArray heading = u16(1); // numbered by its style
    // cell and rowEnd add to Normal the properties that mark table cells and row ends.
    const QByteArray cell = normal + sprm(0x2416, "\x01");
    const QByteArray rowEnd = cell + sprm(0x2417, "\x01");

    DocSamples::Word97Parts doc;
    const QChar note(0x02), mark(0x07);
    // Cell paragraphs end with 0x07 and each row end is a bare 0x07; "two\r" ends a paragraph
    // inside the third cell, so "two lines" stays in one cell.
    const QList<std::pair<QString, QByteArray>> paragraphs = {
        {"License and Credits\r", heading}, {"Scope\r", normal + listed(1, 1)}, {"Terms\r", normal + listed(1, 1)},
        {"Fees\r", heading}, {"GST extra\r", normal + listed(2, 0)}, {"first\r", normal + listed(3, 0)},
        {"second\r", normal + listed(3, 0)}, {"again\r", normal + listed(4, 0)},
        {QString("Fee is due") + note + " within 30 days" + note + "." + note + "\r", {}},
        {QString("Name") + mark, cell}, {QString("Amount") + mark, cell}, {QString("Note") + mark, cell},
        {QString(mark), rowEnd},
        {QString("Audit") + mark, cell}, {QString("25,000") + mark, cell}, {"two\r", cell},
        {QString("lines") + mark, cell}, {QString(mark), rowEnd},
        {QString("After") + QChar(0x08) + "\r", {}}};
    // Properties are keyed by paragraph index; paragraphs with none get no entry in the file.
    for (int i = 0; i < paragraphs.size(); ++i) {
        doc.main += paragraphs[i].first;
        if (!paragraphs[i].second.isEmpty())
            doc.paragraphs.insert(i, paragraphs[i].second);
    }

    // The note marks: two footnotes, then an endnote.
    QList<quint32> marks;
    for (qsizetype i = 0; i < doc.main.size(); ++i)
        if (doc.main.at(i) == note)
            marks.append(quint32(i));
    // The note reference positions, then the main text's length as the closing position, then a
    // 16-bit entry per note.
    auto notes = [&](const QList<quint32> &at, quint32 end) {
        QByteArray plc;
        for (quint32 cp : at)
            plc += u32(cp);
        plc += u32(end);
        for (int i = 0; i < at.size(); ++i)
            plc += u16(1); // numbered automatically
        return plc;
    };
    // Running start positions of each text, a closing position, then entrySize zero bytes per
    // text: the two footnotes, of 21 and 18 characters, give 0, 21, 39.
    auto stories = [&](const QStringList &texts, int entrySize) {
        QByteArray plc;
        quint32 at = 0;
        for (const QString &t : texts) {
            plc += u32(at);
            at += quint32(t.size());
        }
        plc += u32(at);
        return plc + QByteArray(entrySize * texts.size(), '\0');
    };
    const QStringList footnotes = {QString(note) + " Payable by cheque.\r", QString(note) + " Or by transfer.\r"};
    const QStringList endnotes = {QString(note) + " See engagement letter.\r"};
    // The footer text is a PAGE field whose shown result is 1.
    const QString pageField = QString("Page ") + QChar(0x13) + " PAGE " + QChar(0x14) + "1" + QChar(0x15) + "\r";
    // Six stories of note separators, then each section's six: even and odd
    // pages' header and footer, then the first page's. The first section
    // gives its first page its own; no section's even pages show theirs.
    const QStringList headers = {QString(QChar(0x03)) + "\r", "", "", "", "", "",
                                 "Even page\r", "", "", pageField, "Quenby & Co\r", "",
                                 "", "Quenby & Co\r", "", "", "Private\r", ""};
    // The first section's property change gives it a first page of its own, which is why the
    // firm's name from its first-page header is shown; the second section has none, so "Private"
    // is not.
    doc.sections = {sprm(0x300A, "\x01"), {}};
    doc.footnotes = footnotes.join("");
    doc.endnotes = endnotes.join("");
    doc.headers = headers.join("");
    doc.textBoxes = "Filed with the order.\r";
    // The footnote references and texts go to entries 2 and 3, the endnote's to 46 and 47, the
    // header stories to 11 and the text box to 56 with 22-byte entries.
    doc.tables.insert(2, notes(marks.mid(0, 2), quint32(doc.main.size())));
    doc.tables.insert(3, stories(footnotes, 0));
    doc.tables.insert(46, notes(marks.mid(2), quint32(doc.main.size())));
    doc.tables.insert(47, stories(endnotes, 0));
    doc.tables.insert(11, stories(headers, 0));
    doc.tables.insert(56, stories({doc.textBoxes}, 22));

    // Three lists: "1" and "1.1" with a space after; a bullet; "a)". The
    // fourth override restarts the third list.
    auto level = [&](int nfc, const QString &text, int follow) {
        // Each level holds start 1, the number format, zeros, the follow byte, then its text as a
        // 16-bit count and UTF-16 characters; a character below 9 stands for that level's number,
        // so QChar(0) + "." + QChar(1) gives "1.1".
        QByteArray lvl = u32(1) + char(nfc) + '\0' + QByteArray(9, '\0') + char(follow) + u32(0) + u32(0) +
                         QByteArray(4, '\0');
        lvl += u16(quint32(text.size()));
        for (QChar c : text)
            lvl += u16(c.unicode());
        return lvl;
    };
    // A list head holds its id, a zero, nine 0x0FFF style slots and a flag for a one-level list.
    auto listHead = [&](quint32 id, bool simple) {
        QByteArray lstf = u32(id) + u32(0);
        for (int i = 0; i < 9; ++i)
            lstf += u16(0x0FFF);
        return lstf + char(simple ? 1 : 0) + '\0';
    };
    // List 100 has nine levels while lists 200 and 300 are one-level, which is why nine levels and
    // then two more are appended in this order.
    QByteArray lists = u16(3) + listHead(100, false) + listHead(200, true) + listHead(300, true);
    lists += level(0, QString(QChar(0)), 1) + level(0, QString(QChar(0)) + "." + QChar(1), 0);
    for (int l = 2; l < 9; ++l)
        lists += level(0, QString(QChar(l)), 0);
    lists += level(23, QString(QChar(0xF0B7)), 1) + level(4, QString(QChar(0)) + ")", 1);
    // Four overrides point at lists 100, 200, 300 and 300; only the fourth has a level override,
    // whose record follows in the second loop, so listed(4, 0) restarts the letter list.
    const QList<quint32> overridden = {100, 200, 300, 300};
    QByteArray overrides = u32(4);
    for (int i = 0; i < 4; ++i)
        overrides += u32(overridden[i]) + u32(0) + u32(0) + char(i == 3 ? 1 : 0) + QByteArray(3, '\0');
    for (int i = 0; i < 4; ++i)
        overrides += u32(0xFFFFFFFF) + (i == 3 ? u32(1) + char(0x10) + QByteArray(3, '\0') : QByteArray());
    doc.tables.insert(73, lists);

    // The style sheet: "Normal", and "heading 1" based on it, in the first list.
    auto style = [&](quint16 kindAndBase, const QString &name, const QByteArray &changes) {
        // A style entry holds header words, its name as a count, UTF-16 characters and a
        // terminator, then a paragraph block of style index and changes padded to even length,
        // then an empty character block, all prefixed by its size.
        QByteArray std = u16(0) + u16(kindAndBase) + u16(2) + u16(0) + u16(0) + u16(quint32(name.size()));
        for (QChar c : name)
            std += u16(c.unicode());
        std += u16(0);
        std += u16(quint32(2 + changes.size())) + u16(0) + changes;
        if (std.size() % 2)
            std += '\0';
        std += u16(0); // no character properties
        return u16(quint32(std.size())) + std;
    };
    // Style 1, "heading 1", carries list 1 at level 0, so paragraphs using style 1 read "1" and
    // "2".
    doc.tables.insert(1, u16(18) + u16(2) + u16(10) + QByteArray(14, '\0') + style(0xFFF1, "Normal", {}) +
                             style(0x0001, "heading 1", listed(1, 0)));
    doc.tables.insert(74, overrides);

    put("engagement.doc", DocSamples::word97(doc));
    QString expected = kLaidOut;
    // The DOC answer adds a text boxes section before the header; the rest of kLaidOut holds
    // unchanged.
    expected.insert(expected.indexOf("--- header ---"), "--- text boxes ---\nFiled with the order.\n\n");
    const ToolAnswer a = read("engagement.doc");
    EXPECT_EQ(a.text.toStdString(), ("engagement.doc: DOC, " + QString::number(SkillText::characterCount(expected)) +
                                     " characters.\n\n" + expected)
                                        .toStdString());
    EXPECT_FALSE(a.isError);
}

// A font's character set decides what its \'hh bytes are.
TEST_F(DocTextTest, RtfBytesInTheCodePageOfTheirFont)
{
    // Each font's \fcharset picks the code page for its \'hh bytes, and \cpg on f4 sets it
    // directly; after \plain the default font f0 applies again, so the two \'9c bytes on the last
    // line read as different letters.
    put("scripts.rtf", R"({\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fswiss\fcharset0 Arial;})"
                       R"({\f1\fnil\fcharset222 Angsana New;}{\f2\fcharset204 Times;}{\f3\fcharset128 \'82\'6c Mincho;})"
                       R"({\f4\fcharset0\cpg1250 Plain;}})"
                       R"(Caf\'e9 {\f1 \'c0\'d2\'c9\'d5} \f2\'cd\'c4\'d1\f0  \'80\par {\f3 \'93\'fa\'96\'7b}\par )"
                       R"(\f4\'9c\plain \'9c})");
    const ToolAnswer a = read("scripts.rtf");
    EXPECT_EQ(a.text.toStdString(), "scripts.rtf: RTF, 20 characters.\n\nCafé ภาษี НДС €\n日本\nśœ");
    EXPECT_FALSE(a.isError);

    // Without a code page, the document's character set decides.
    put("mac.rtf", R"({\rtf1\mac\deff0{\fonttbl{\f0 Geneva;}}Caf\'8e \'db})");
    put("dos.rtf", R"({\rtf1\pc Caf\'82})");
    // With \mac or \pc and no font code page, the document's character set decides the bytes.
    EXPECT_EQ(read("mac.rtf").text.toStdString(), "mac.rtf: RTF, 6 characters.\n\nCafé €");
    EXPECT_EQ(read("dos.rtf").text.toStdString(), "dos.rtf: RTF, 4 characters.\n\nCafé");
}

TEST_F(DocTextTest, DamagedFilesAndTypesItDoesNotRead)
{
    // fake.docx is not a zip, empty.odt is a zip without content.xml, fake.doc is not a compound
    // file, locked.doc carries the encrypted flag, fake.rtf lacks the RTF header, and latin.txt
    // holds a byte that is not valid UTF-8.
    put("fake.docx", "PK not really");
    ASSERT_TRUE(DocSamples::zip(put("empty.odt", ""), {{"mimetype", "x"}}));
    put("fake.doc", "not a compound file");
    put("locked.doc", DocSamples::word97({{"secret\r", true}}, {}, true));
    put("fake.rtf", "plain words");
    put("latin.txt", "caf\xE9");
    put("sheet.xlsx", "x");
    put("scan.png", "x");
    put("README", "x");

    const QString damaged = " It may be damaged or not really that format.";
    // Other types are refused by extension alone; a file without one is shown with a bare ".".
    const QString notRead =
        " is not a type doc_text reads (PDF, DOCX, DOC, RTF, ODT, HTML, TXT, MD). For a photo or scan, read it as an "
        "image.";
    struct Case {
        const char *file;
        QString text;
    };
    for (const Case &c : std::vector<Case>{
             {"fake.docx", "fake.docx could not be read as DOCX." + damaged},
             {"empty.odt", "empty.odt could not be read as ODT." + damaged},
             {"fake.doc", "fake.doc could not be read as DOC." + damaged},
             {"locked.doc", "locked.doc could not be read as DOC." + damaged},
             {"fake.rtf", "fake.rtf could not be read as RTF." + damaged},
             {"latin.txt", "latin.txt could not be read as TXT." + damaged},
             {"sheet.xlsx", "sheet.xlsx: .xlsx" + notRead},
             {"scan.png", "scan.png: .png" + notRead},
             {"README", "README: ." + notRead},
         }) {
        const ToolAnswer a = read(c.file);
        EXPECT_EQ(a.text.toStdString(), c.text.toStdString());
        EXPECT_TRUE(a.isError) << c.file;
    }
}

TEST_F(DocTextTest, PlainTextIsCutAtTheLimitInCharactersAsSeen)
{
    // Each "é" here is two code points, one character as the CA sees it.
    const QString e = QStringLiteral("e\u0301");
    // 500,000 pairs are 1,000,000 code points but 500,000 characters, so the cut falls after
    // 400,000 pairs and never splits a pair.
    put("long.txt", e.repeated(500000).toUtf8());
    const ToolAnswer a = read("long.txt");
    EXPECT_FALSE(a.isError);
    EXPECT_EQ(a.text, "long.txt: TXT, 400000 characters.\n\n" + e.repeated(400000) +
                          "\n[stopped at 400000 characters for length]");

    // Exactly DocText::cap pairs fit, so no stop note is added.
    put("exact.txt", e.repeated(DocText::cap).toUtf8());
    EXPECT_EQ(read("exact.txt").text, "exact.txt: TXT, 400000 characters.\n\n" + e.repeated(400000))
        << "at the limit nothing is cut";
}

TEST_F(DocTextTest, PipesAndHugeFilesDoNotHoldTheApp)
{
    // A pipe named like a text file, a link to it and a folder: refused at
    // once, without waiting for a writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/pipe.txt").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(root + "/pipe.txt", root + "/notes.md"));
    ASSERT_TRUE(QDir(root).mkdir("folder.txt"));
    const QString notOrdinary =
        " is not an ordinary file (it is a pipe, a device or a folder), so doc_text does not read it.";
    // The expected name is the file reached, so the link to the pipe is reported as pipe.txt.
    for (const auto &[asked, named] : std::vector<std::pair<QString, QString>>{
             {"pipe.txt", "pipe.txt"}, {"notes.md", "pipe.txt"}, {"folder.txt", "folder.txt"}}) {
        const ToolAnswer a = read(asked);
        EXPECT_EQ(a.text, named + notOrdinary) << asked.toStdString();
        EXPECT_TRUE(a.isError);
    }

    // 1.5 GB, sparse: text at the start, then nothing but zero bytes.
    auto sparse = [&](const QString &name, const QByteArray &start) {
        QFile f(root + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(start);
        // resize extends the file with zeros without writing them, which makes a 1.5 GB file
        // quickly.
        ASSERT_TRUE(f.resize(1536LL * 1024 * 1024));
    };
    // big.txt starts with 1,200,000 bytes of text, more than the cap needs.
    sparse("big.txt", QByteArray("Ledger line\n").repeated(100000));
    sparse("zeros.txt", {});
    sparse("big.docx", "PK");
    sparse("big.pdf", "%PDF-1.4\n");

    // Resident memory is measured around the read to show that the 1.5 GB file is never loaded
    // whole.
    const qint64 before = residentKiB();
    std::optional<QJsonObject> big;
    server->call("doc_text", {{"path", "big.txt"}}, [&](const QJsonObject &r) { big = r; });
    // The callback has not run by the time call returns.
    EXPECT_FALSE(big) << "read off the main thread";
    // Other calls are answered meanwhile.
    EXPECT_EQ(read("folder.txt").text, "folder.txt" + notOrdinary);
    ASSERT_TRUE(waitFor([&] { return big.has_value(); }, 20000));
    // The tool's text sits in content[0].text of the raw answer.
    const QString text = big->value("content").toArray().at(0).toObject().value("text").toString();
    EXPECT_TRUE(text.startsWith("big.txt: TXT, 400000 characters.\n\nLedger line\n")) << text.left(80).toStdString();
    EXPECT_TRUE(text.endsWith("\n[stopped at 400000 characters for length]"));
    EXPECT_FALSE(big->value("isError").toBool());
    const qint64 grown = residentKiB() - before;
    EXPECT_LT(grown, 64 * 1024) << "resident memory grew by " << grown << " KiB";

    struct Case {
        const char *file;
        QString text;
    };
    // zeros.txt is read and rejected as text, while big.docx and big.pdf are refused by size
    // before reading, at limits of 64 MB and 256 MB.
    for (const Case &c : std::vector<Case>{
             {"zeros.txt", "zeros.txt could not be read as TXT. It may be damaged or not really that format."},
             {"big.docx", "big.docx is 1536 MB; doc_text reads DOCX files of up to 64 MB. Ask the CA for a smaller "
                          "copy or only the part that matters."},
             {"big.pdf", "big.pdf is 1536 MB; doc_text reads PDF files of up to 256 MB. Ask the CA for a smaller "
                         "copy or only the part that matters."},
         }) {
        const ToolAnswer a = read(c.file);
        EXPECT_EQ(a.text, c.text);
        EXPECT_TRUE(a.isError) << c.file;
    }
    EXPECT_LT(residentKiB() - before, 64 * 1024);
}

TEST_F(DocTextTest, OnlyFilesInsideTheClientsFolder)
{
    put("Quenby/a.txt", "inside");
    // secret.txt lies in the home folder, outside the clients folder.
    home->write("secret.txt", "outside");
    const QString outside = QFileInfo(home->file("secret.txt")).canonicalFilePath();
    // Three links: one inside the clients folder to a file outside it, one to the home folder
    // itself, and one to a file inside.
    ASSERT_TRUE(QFile::link(home->file("secret.txt"), home->file("Clients/Quenby/link.txt")));
    ASSERT_TRUE(QFile::link(home->path(), home->file("Clients/up")));
    ASSERT_TRUE(QFile::link(root + "/Quenby/a.txt", home->file("Clients/inner.txt")));

    struct Case {
        QJsonValue path;
        QString text;
        bool isError;
    };
    const QString refused = " is outside the clients folder.";
    // Relative paths resolve against the clients folder, and links are followed before the check,
    // so refusals and the inner link's answer name the target; the folder itself is refused, and a
    // missing file is named by its full path.
    const std::vector<Case> cases = {
        {QJsonValue(), "path is required.", true},
        {"", "path is required.", true},
        {42, "path is required.", true},
        {"Quenby/a.txt", "a.txt: TXT, 6 characters.\n\ninside", false},
        {"./Quenby/../Quenby/a.txt", "a.txt: TXT, 6 characters.\n\ninside", false},
        {root + "/Quenby/a.txt", "a.txt: TXT, 6 characters.\n\ninside", false},
        {"inner.txt", "a.txt: TXT, 6 characters.\n\ninside", false}, // a link that stays inside
        {"../secret.txt", "Refused: " + outside + refused, true},
        {outside, "Refused: " + outside + refused, true},
        {"Quenby/link.txt", "Refused: " + outside + refused, true},
        {"up/secret.txt", "Refused: " + outside + refused, true},
        {"/etc/hostname", "Refused: /etc/hostname" + refused, true},
        {".", "Refused: " + root + refused, true},
        {root, "Refused: " + root + refused, true},
        {"Quenby/missing.pdf", "No file at " + root + "/Quenby/missing.pdf.", true},
    };
    for (const Case &c : cases) {
        QJsonObject args;
        if (!c.path.isUndefined() && !c.path.isNull())
            args.insert("path", c.path);
        // run is called directly so that the path can be left out or given as a non-string.
        const ToolAnswer a = run("doc_text", args);
        EXPECT_EQ(a.text.toStdString(), c.text.toStdString()) << show(c.path);
        EXPECT_EQ(a.isError, c.isError) << show(c.path);
    }

    // Without a clients folder the home folder is the fence.
    QFile::remove(WORK_ENV);
    // The same relative name now resolves against the home folder and is read.
    EXPECT_EQ(read("secret.txt").text, "secret.txt: TXT, 7 characters.\n\noutside");
}

} // namespace
