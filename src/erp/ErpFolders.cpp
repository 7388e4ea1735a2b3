/*
 * Finds clients' folders and files under WorkPaths::root(). It matches a client name to a folder
 * and tells which client folder a path lies in. It also maps a path to one inside the root,
 * locates a file by name when the given path is wrong, picks the newest GSTR-2B download, and
 * finds a purchase register or bank statement by words in their paths. Every path offered is
 * resolved through WorkPaths and kept only when it stays inside the root. Walks stop at kWalkLimit
 * entries or a small count of matches. When several candidates fit, the code returns a sentence
 * listing them instead of choosing one.
 */
#include "erp/ErpTools.h"
#include "core/Characters.h"
#include "erp/WorkPaths.h"
#include "core/Globals.h"
#include "erp/ErpText.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

// A walk of the clients folder looks at no more than this many entries, so a
// huge folder cannot stall a tool call.
constexpr int kWalkLimit = 20000;

// The root itself counts as inside.
bool inRoot(const QString &path, const QString &root)
{
    return path == root || WorkPaths::inside(path, root);
}

// One of the clients folder's own standard folders ("00 Firm", "01 Inbox", …),
// by its name directly under the root, case ignored: never a client's.
bool standardFolder(const QString &name)
{
    // Each ROOT_DIRS entry is compared by its first path segment, so "01 Inbox/…" stands for "01
    // Inbox".
    return std::any_of(ROOT_DIRS.cbegin(), ROOT_DIRS.cend(), [&](const QString &standard) {
        return standard.section(QLatin1Char('/'), 0, 0).compare(name, Qt::CaseInsensitive) == 0;
    });
}

QString relativeTo(const QString &path, const QString &root)
{
    // Drops the root and the slash after it: root "/w" and path "/w/a/b" give "a/b", as does root
    // "/w/". The root itself gives an empty string.
    return path.mid(root.endsWith(QLatin1Char('/')) ? root.size() : root.size() + 1);
}

// Visits the visible entries below `folder` (symbolic links are listed, never
// followed) until `visit` answers false or the limit is reached.
void walk(const QString &folder, const std::function<bool(const QFileInfo &)> &visit)
{
    // Hidden entries are left out, since QDir::Hidden is not in the filter; without
    // FollowSymlinks, linked folders are not entered.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    int count = 0;
    while (it.hasNext()) {
        it.next();
        // The entry is counted before it is visited, so the 20001st entry stops the walk without
        // being seen.
        if (++count > kWalkLimit)
            return;
        if (!visit(it.fileInfo()))
            return;
    }
}

// The entry's path with its links resolved, when that stays in the clients
// folder: a link that leads out is never offered as a client's file.
std::optional<QString> resolvedInRoot(const QFileInfo &entry, const QString &root)
{
    // The path is cleaned, then resolved by WorkPaths, and only then tested against the root.
    const QString path = WorkPaths::resolved(QDir::cleanPath(entry.absoluteFilePath()));
    if (!inRoot(path, root))
        return std::nullopt;
    return path;
}

// The newest of the entries that `keep` accepts; an entry replaces the choice
// only when strictly newer, so of equal dates the first listed wins.
std::optional<QString> newest(const QString &folder, const QString &root,
                              const std::function<bool(const QFileInfo &)> &keep)
{
    // Only the folder's own files are listed, not its subfolders; hidden and system files are
    // included.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    std::optional<QString> best;
    QDateTime bestTime;
    for (const QFileInfo &entry : entries) {
        static const QStringList kinds{QStringLiteral("json"), QStringLiteral("zip"), QStringLiteral("xlsx")};
        // Candidates are .json, .zip or .xlsx files, in any case, whose upper-cased name contains
        // "2B".
        if (!kinds.contains(entry.suffix().toLower()) || !entry.fileName().toUpper().contains(QLatin1String("2B")))
            continue;
        if (!keep(entry))
            continue;
        const auto path = resolvedInRoot(entry, root);
        if (!path)
            continue;
        const QDateTime time = entry.lastModified();
        // The first kept entry is always taken. A later one replaces it only when its time is
        // valid and either strictly newer than the best or the best's time is invalid.
        if (!best || (time.isValid() && (!bestTime.isValid() || time > bestTime))) {
            best = path;
            bestTime = time;
        }
    }
    return best;
}

} // namespace

ErpTools::ClientFolder ErpTools::clientFolder(const QString &name)
{
    return clientFolderIn(WorkPaths::root(), name);
}

ErpTools::ClientFolder ErpTools::clientFolderIn(const QString &root, const QString &name)
{
    const QString given = Characters::trimSpacesTabs(name);
    const QString wanted = given.toLower();
    // A name that is empty after trimming yields neither a path nor a refusal.
    if (wanted.isEmpty())
        return {};
    const QFileInfoList folders = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    // An exact name match, case ignored, wins outright and is checked before the standard-folder
    // rule.
    for (const QFileInfo &folder : folders)
        if (folder.fileName().toLower() == wanted)
            return {folder.absoluteFilePath(), QString()};
    // A name only begins like a standard folder ("01", "00 Firm Solutions"):
    // that is never the client meant.
    QList<QFileInfo> fits;
    for (const QFileInfo &folder : folders) {
        const QString have = folder.fileName().toLower();
        if (standardFolder(folder.fileName()))
            continue;
        // Either name may begin the other: "acme" fits "Acme Traders", and "acme traders ltd" also
        // fits "Acme Traders".
        if (wanted.startsWith(have) || have.startsWith(wanted))
            fits.append(folder);
    }
    if (fits.size() == 1)
        return {fits.first().absoluteFilePath(), QString()};
    if (fits.isEmpty())
        return {};
    // The listing order is the disk's, not the CA's: never let it choose.
    QStringList names;
    for (const QFileInfo &folder : fits)
        names.append(folder.fileName());
    // Names are sorted case-insensitively, with ties broken by the exact comparison, so the list
    // is the same on every disk. With three fits the sentence reads "'acme' could be A, B or C —
    // say which."
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    const QString last = names.takeLast();
    return {std::nullopt, QLatin1Char('\'') + given + QStringLiteral("' could be ") + names.join(QStringLiteral(", "))
                              + QStringLiteral(" or ") + last + QStringLiteral(" \u2014 say which.")};
}

std::optional<QString> ErpTools::clientHolding(const QString &path)
{
    const QString root = WorkPaths::root();
    const QString resolved = WorkPaths::resolved(WorkPaths::standard(path, root));
    if (!WorkPaths::inside(resolved, root))
        return std::nullopt;
    // The first segment below the root is the client's folder: root/Acme/Q1/x.csv gives "Acme".
    // The root itself gives an empty segment and a dot-folder is skipped; neither is a client.
    const QString first = relativeTo(resolved, root).section(QLatin1Char('/'), 0, 0);
    // A file lying directly in the clients folder belongs to no client.
    if (first.isEmpty() || first == relativeTo(resolved, root) || first.startsWith(QLatin1Char('.')))
        return std::nullopt;
    if (standardFolder(first))
        return std::nullopt;
    return first;
}

std::optional<QString> ErpTools::inWork(const QString &path)
{
    const QString root = WorkPaths::root();
    const QString resolved = WorkPaths::resolved(WorkPaths::standard(path, root));
    // Unlike clientHolding(), this accepts the root itself.
    if (!inRoot(resolved, root))
        return std::nullopt;
    return resolved;
}

ErpTools::Found ErpTools::locate(const QString &path)
{
    // A path that resolves inside the root and exists is used as is, with no note.
    if (const auto there = inWork(path); there && QFileInfo::exists(*there))
        return {there, QString()};
    // Otherwise only its file name, case ignored, is searched for through the whole clients
    // folder.
    const QString name = QFileInfo(QDir::cleanPath(path)).fileName().toLower();
    if (name.isEmpty())
        return {};
    const QString root = WorkPaths::root();
    QList<QString> matches;
    walk(root, [&](const QFileInfo &entry) {
        if (entry.fileName().toLower() != name)
            return true;
        if (const auto resolved = resolvedInRoot(entry, root))
            matches.append(*resolved);
        // The walk stops at six matches, enough to show the choice. A match whose link leads out
        // of the root is skipped, but the walk goes on.
        return matches.size() < 6;
    });
    // One match is used, with a note telling the model the path was substituted; several matches
    // are listed for the model to choose from.
    if (matches.size() == 1)
        return {matches.first(), QStringLiteral("(") + path + QStringLiteral(" was not there \u2014 used ")
                                     + relativeTo(matches.first(), root)
                                     + QStringLiteral(", the only file of that name in the clients folder.)\n")};
    if (matches.isEmpty())
        return {};
    QStringList relative;
    for (const QString &m : matches)
        relative.append(relativeTo(m, root));
    return {std::nullopt, QStringLiteral(" Files of that name: ") + relative.join(QStringLiteral("; "))
                              + QStringLiteral(" \u2014 call again with the right one.")};
}

std::optional<QString> ErpTools::find2b(const QString &folder, const QString &gstin, const QString &fp)
{
    const QString root = WorkPaths::root();
    // The client's own folder is searched first, leaving out names that start with GSTR2B_recon_.
    if (auto own = newest(folder, root, [](const QFileInfo &entry) {
            return !entry.fileName().startsWith(QLatin1String("GSTR2B_recon_"));
        }))
        return own;
    // An empty GSTIN or period would let any 2B download of any client through.
    return newest(joinPath(root, QStringLiteral("01 Inbox")), root, [&](const QFileInfo &entry) {
        // In the shared inbox, a file counts when its upper-cased name holds the GSTIN, or when
        // its name holds the period exactly as given, case kept.
        const QString name = entry.fileName();
        return (!gstin.isEmpty() && name.toUpper().contains(gstin)) || (!fp.isEmpty() && name.contains(fp));
    });
}

ErpTools::Found ErpTools::fileIn(const QString &client, const QString &words, const QString &found,
                                 const QString &none, const QString &several, const QString &pick)
{
    const QString root = WorkPaths::root();
    // A blank client is refused before any folder is looked up.
    if (Characters::trimSpacesTabs(client).isEmpty())
        return {std::nullopt, QStringLiteral(" Name the client or the file.")};
    const ClientFolder named = clientFolder(client);
    if (!named.refusal.isEmpty())
        return {std::nullopt, QStringLiteral(" ") + named.refusal};
    const std::optional<QString> folder = named.path;
    if (!folder)
        return {std::nullopt, QStringLiteral(" No folder named ") + client + QStringLiteral(" in the clients folder.")};

    // words is a regex alternation placed between non-letters or the ends of the text. It is
    // tested on the path below the client folder, so a subfolder's name counts too. "pr" matches
    // "pr-1.csv", and "sbi2.csv" matches sbi because digits act as boundaries, but "print.csv"
    // does not match pr.
    const QRegularExpression word(QStringLiteral("(^|[^a-z])(") + words + QStringLiteral(")([^a-z]|$)"),
                                  QRegularExpression::CaseInsensitiveOption);
    // Names ending in _books, _summary, _register, _recon_… or _tally before the extension, or
    // starting with GSTR, are skipped.
    static const QRegularExpression ours(QStringLiteral("_(books|summary|register|recon_.*|tally)\\.[a-z]+$|^GSTR"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QStringList kinds{QStringLiteral("csv"), QStringLiteral("xlsx"), QStringLiteral("xls")};
    QStringList kept;
    walk(*folder, [&](const QFileInfo &entry) {
        if (entry.isDir() || !kinds.contains(entry.suffix().toLower()))
            return true;
        if (ours.match(entry.fileName()).hasMatch())
            return true;
        if (!word.match(relativeTo(entry.absoluteFilePath(), *folder)).hasMatch())
            return true;
        if (const auto resolved = resolvedInRoot(entry, root))
            kept.append(*resolved);
        // The walk stops once nine files are kept.
        return kept.size() < 9;
    });

    // %@ in the messages becomes the folder's name on disk, not the name as the CA typed it.
    const QString label = QFileInfo(*folder).fileName();
    if (kept.size() == 1)
        return {kept.first(), QStringLiteral("(") + found + QStringLiteral(": ") + relativeTo(kept.first(), root)
                                  + QStringLiteral(".)\n")};
    if (kept.isEmpty()) {
        QString text = none;
        return {std::nullopt, QStringLiteral(" ") + text.replace(QLatin1String("%@"), label)};
    }
    QStringList relative;
    for (const QString &k : kept)
        relative.append(relativeTo(k, root));
    QString text = several;
    return {std::nullopt, QStringLiteral(" ") + text.replace(QLatin1String("%@"), label) + QStringLiteral(": ")
                              + relative.join(QStringLiteral("; ")) + QStringLiteral(" \u2014 call again with ") + pick
                              + QStringLiteral(" set to the one to use.")};
}

ErpTools::Found ErpTools::registerIn(const QString &client)
{
    // When several registers fit, the model is told to call again with books_file.
    return fileIn(client, QStringLiteral("purchase|purchases|register|pr|inward|expenses"),
                  QStringLiteral("Purchase register found in the client's folder"),
                  QStringLiteral("No purchase register (.csv/.xlsx) in %@/ \u2014 ask the CA for the purchase register export."),
                  QStringLiteral("Purchase registers in %@/"), QStringLiteral("books_file"));
}

ErpTools::Found ErpTools::statementIn(const QString &client)
{
    // Here the choice among several statements is made through the file argument.
    return fileIn(client,
                  QStringLiteral("bank|statement|stmt|acct|hdfc|icici|sbi|axis|kotak|pnb|bob|canara|union|idbi|"
                                 "indusind|yes|idfc|federal|rbl|au"),
                  QStringLiteral("Statement found in the client's folder"),
                  QStringLiteral("No bank statement (.csv/.xlsx/.xls) in %@/ \u2014 ask the CA for the net-banking download."),
                  QStringLiteral("Statements in %@/"), QStringLiteral("file"));
}
