#pragma once
// Sample documents made at test time: small PDFs written by hand (so their
// text layer is exactly known), zip-based office files, and a Word 97 file.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace DocSamples {

// A PDF with one page per entry; each page shows its lines in Helvetica. An
// empty entry is a page without text.
QByteArray pdf(const QList<QStringList> &pages, double fontSize = 10);

// A PDF that opens only with a password.
QByteArray lockedPdf();

// A PDF of the objects as given, numbered from 1 (object 1 is the catalog),
// with its cross-reference table.
QByteArray pdfObjects(const QList<QByteArray> &objects);

// A zlib stream that unpacks to that many megabytes of spaces, made in a
// moment however large: one compressed megabyte, repeated.
QByteArray deflatedSpaces(int megabytes);

// Writes a zip file holding the members; false when libzip fails.
bool zip(const QString &path, const QMap<QString, QByteArray> &members);

// A Word 97 document (compound file) whose main text is the pieces in
// order; a piece is stored as 8-bit text when `ansi` says so, else UTF-16.
// `extra` follows the main text (as notes do) and must not be read.
struct Piece {
    QString text;
    bool ansi;
};
QByteArray word97(const QList<Piece> &pieces, const QString &extra = {}, bool encrypted = false);

// A Word 97 document with all its parts, stored as one UTF-16 piece: the
// text of each part, the paragraph properties (the style's number in 16
// bits, then a list of property changes) of paragraphs of the main text by
// their index, structures of the table stream by their index among the
// file's offset pairs, and the sections' properties.
struct Word97Parts {
    QString main, footnotes, headers, endnotes, textBoxes;
    QMap<int, QByteArray> paragraphs;
    QMap<int, QByteArray> tables;
    // The sections' property changes, one section ending at the main text's end.
    QList<QByteArray> sections;
};
QByteArray word97(const Word97Parts &parts);

} // namespace DocSamples
