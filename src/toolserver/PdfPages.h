#pragma once
// The page tree of a PDF as it really is, read from the file's own objects:
// which pages exist (a tree may claim a million pages and hold one, or name
// one page a million times) and how far a page's content unpacks. Used by the
// PDF reader process before it asks the PDF library for any page's text.
#include <QByteArray>
#include <QByteArrayView>
#include <memory>
#include <vector>

namespace PdfPages {

// The most leaves of a page tree walked; more is no document a CA keeps.
inline constexpr int maxLeaves = 1048575;

class Document {
public:
    // data must outlive the Document.
    explicit Document(QByteArrayView data);
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    // False when the page tree could not be found (a damaged or unusual
    // file); pages() is then empty.
    bool ok() const { return ok_; }

    struct Page {
        int leaf;     // its place among the tree's leaves, duplicates counted
        int number;   // its object number (0 for a page written inside its parent)
    };
    // Every page once, in the tree's order; a page named again later counts
    // only where it first appears.
    const std::vector<Page> &pages() const { return pages_; }

    // How many bytes page i's content (its content streams and the forms it
    // draws) unpacks to, counting no further than just past limit. A stream
    // in a filter this reader does not unpack counts as its stored length;
    // an encrypted or damaged one as what unpacks of it.
    qint64 contentBytes(int i, qint64 limit);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
    bool ok_ = false;
    std::vector<Page> pages_;
};

} // namespace PdfPages
