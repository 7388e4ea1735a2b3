/*
 * Text helpers that count, cut and filter by grapheme cluster, so a letter with its combining
 * marks counts as one character. A fast path skips boundary finding when the code units alone
 * settle the answer.
 */
#include "core/Characters.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace Characters {

QString left(const QString &text, int n)
{
    if (n <= 0)
        return {};
    // No more code units than n: no more characters either.
    if (text.size() <= n)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // The first boundary found is the end of the first cluster. For "abc" with n 2 the boundaries
    // are 1, then 2, so the result is "ab".
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
        if (++count == n)
            return text.left(at);
    // Fewer than n clusters, even with more than n code units (e.g. surrogate pairs), gives the
    // whole text.
    return text;
}

qsizetype count(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype n = 0;
    // Empty text counts as 0.
    while (finder.toNextBoundary() >= 0)
        ++n;
    return n;
}

bool isHorizontalSpace(QChar c)
{
    // Covers tabs and every Unicode space separator, such as the no-break space, but not line
    // breaks.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimSpacesTabs(const QString &text)
{
    qsizetype start = 0, end = text.size();
    // Only ASCII space and tab are trimmed, a narrower set than isHorizontalSpace accepts.
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(start, end - start);
}

QString kebabName(const QString &typed)
{
    // Only ASCII spaces become hyphens; inner tabs are dropped later as non-letters. "Tax  Rate
    // 2!" gives "tax--rate-2".
    const QString lowered = trimSpacesTabs(typed).toLower().replace(u' ', u'-');
    // Whole characters as the CA sees them: a letter keeps its vowel signs.
    QString name;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, lowered);
    qsizetype start = 0;
    while (finder.toNextBoundary() >= 0) {
        const qsizetype end = finder.position();
        const QString cluster = lowered.mid(start, end - start);
        const char32_t first = cluster.toUcs4().value(0);
        // A cluster is judged by its first code point, so trailing marks are kept along with their
        // letter.
        if (QChar::isLetterOrNumber(first) || cluster == QStringLiteral("-"))
            name += cluster;
        start = end;
    }
    return name;
}

} // namespace Characters
