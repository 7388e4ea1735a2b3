// The PDF reader process. doc_text starts it for every PDF, with its address
// space capped, and kills it at the read's deadline or at quit, so that a
// hostile file can cost neither the app's memory nor its quit.
//
//   velto-pdf-text FILE FROM TO MAX_UNPACKED_BYTES MAX_PAGE_CHARACTERS
//
// FROM and TO are the first and last page wanted (0 or less: not given).
// It writes to its standard output, in this order:
//   "pages N\n"                 the number of pages that really exist
//   "page P BYTES[ cut]\n" TEXT  for each page wanted, its text in UTF-8
//                               ("cut": only its first MAX_PAGE_CHARACTERS)
// or, in place of what is left, one of
//   "error password\n"  "error damaged\n"
//   "error unpacks P\n"  page P's content unpacks past MAX_UNPACKED_BYTES
#include "toolserver/PdfPages.h"

#include <QFile>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QSizeF>
#include <cstdio>
#include <unistd.h>

namespace {

bool put(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

int fail(const char *what)
{
    put(QByteArray("error ") + what + "\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6)
        return 2;
    const QString path = QFile::decodeName(argv[1]);
    const int from = QByteArray(argv[2]).toInt();
    const int to = QByteArray(argv[3]).toInt();
    const qint64 maxUnpacked = QByteArray(argv[4]).toLongLong();
    const qsizetype maxCharacters = QByteArray(argv[5]).toLongLong();

    QPdfDocument document;
    const QPdfDocument::Error error = document.load(path);
    if (error == QPdfDocument::Error::IncorrectPassword || error == QPdfDocument::Error::UnsupportedSecurityScheme)
        return fail("password");
    if (error != QPdfDocument::Error::None)
        return fail("damaged");

    // The pages as the file's own tree holds them: each once, none past
    // its end, whatever count the tree claims.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail("damaged");
    const uchar *bytes = file.size() > 0 ? file.map(0, file.size()) : nullptr;
    PdfPages::Document tree(bytes ? QByteArrayView(bytes, file.size()) : QByteArrayView());
    const int claimed = document.pageCount();
    std::vector<int> indexes; // the library's index of each page
    if (tree.ok()) {
        for (const PdfPages::Document::Page &page : tree.pages())
            if (page.leaf < claimed)
                indexes.push_back(page.leaf);
    } else {
        // A tree this reader cannot follow: the pages the library can open,
        // up to the first it cannot.
        for (int i = 0; i < claimed && document.pagePointSize(i).isValid(); ++i)
            indexes.push_back(i);
    }
    const int n = int(indexes.size());
    if (!put("pages " + QByteArray::number(n) + "\n"))
        return 0;

    const int first = from > 1 ? from : 1;
    const int last = std::min(to > 0 ? to : n, n);
    for (int p = first; p <= last; ++p) {
        if (tree.ok() && tree.contentBytes(p - 1, maxUnpacked) > maxUnpacked)
            return fail(QByteArray("unpacks " + QByteArray::number(p)).constData());
        QString text = document.getAllText(indexes[size_t(p - 1)]).text();
        const bool cut = text.size() > maxCharacters;
        if (cut) {
            text.truncate(maxCharacters);
            if (!text.isEmpty() && text.back().isHighSurrogate())
                text.chop(1);
        }
        const QByteArray utf8 = text.toUtf8();
        if (!put("page " + QByteArray::number(p) + " " + QByteArray::number(utf8.size()) + (cut ? " cut\n" : "\n") +
                 utf8))
            return 0;
    }
    return 0;
}
