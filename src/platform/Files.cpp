/*
 * Writes files atomically by writing a temporary file beside the target, syncing it and renaming
 * it into place, and keeps a JSON journal of the temporary files under way so that a later run can
 * remove those a dead process left behind. keepJournal must set the journal's path first; until
 * then nothing is noted. writeAtomicAt notes each temporary name before creating it and drops the
 * note once the file is renamed or unlinked, while removeLeftUnderWay clears entries from runs
 * that are over. journalLock guards the journal's path and its file. The rest are helpers for
 * reading regular files, picking a free name and renaming without replacing.
 */
#include "platform/Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Files {

namespace {

// Loops over partial writes and retries after EINTR; any other error answers false, with part of
// the data possibly written.
bool writeFully(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// One generator per thread, seeded once, so callers need no lock.
std::mt19937_64 &rng()
{
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    return generator;
}

// A 64-bit value in base 36 is 1 to 13 characters from 0-9 and a-z, exactly what isAtomicTemp
// accepts as a suffix.
QByteArray randomSuffix()
{
    return QByteArray::number(qulonglong(rng()()), 36);
}

// The journal of files under way, and its folder. Guarded by journalLock.
QMutex journalLock;
// Empty means no journal: noteUnderWay does nothing and insideJournalFolder answers true.
QString journalPath;
QString journalFolder;

// This run, told apart from earlier ones whatever its process id.
const QString &runId()
{
    // Two 32-bit draws make 64 bits in hex; removeLeftUnderWay keeps this run's entries by this
    // id, even if an earlier process had the same pid.
    static const QString id = QString::fromLatin1(QByteArray::number(qulonglong(std::random_device{}()) << 32 |
                                                                         std::random_device{}(), 16));
    return id;
}

// The slash keeps a sibling such as /a/bc from counting as inside /a/b.
bool insideJournalFolder(const QString &folder)
{
    const QMutexLocker locker(&journalLock);
    return journalPath.isEmpty() || folder == journalFolder || folder.startsWith(journalFolder + QLatin1Char('/'));
}

// A missing or unparsable journal reads as an empty list.
QJsonArray journalEntries()
{
    return QJsonDocument::fromJson(readAll(journalPath).value_or(QByteArray())).array();
}

// Signal 0 only checks for the process; EPERM means it exists under another user. A pid of 0 or
// below would address a process group, so it counts as not running.
bool processRuns(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

bool writeAtomicAt(const QString &path, const QByteArray &data, mode_t mode, bool note);

// Called with journalLock held; writeAtomicAt gets note false, so it skips insideJournalFolder and
// never takes the lock again.
void writeJournal(const QJsonArray &entries)
{
    if (entries.isEmpty()) {
        QFile::remove(journalPath);
        return;
    }
    // The journal's folder is the program's home, there from installation.
    writeAtomicAt(journalPath, QJsonDocument(entries).toJson(QJsonDocument::Compact), 0600, false);
}

bool writeAtomicAt(const QString &path, const QByteArray &data, mode_t mode, bool note)
{
    const QFileInfo info(path);
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    // A temporary file where the start-up walk does not look is noted first,
    // so that a crash at any moment leaves nothing unknown behind.
    note = note && !insideJournalFolder(QDir::cleanPath(info.absolutePath()));

    int fd = -1;
    QByteArray tmp;
    // Up to 16 random names; O_EXCL makes a taken name fail with EEXIST, the only error that tries
    // again. Each name is noted before the open, so no crash can leave an unnoted file.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tmp = dir + "/." + QFile::encodeName(info.fileName()) + ".tmp-" + randomSuffix();
        if (note)
            noteUnderWay(QFile::decodeName(tmp), true);
        fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
        if (fd < 0) {
            const int code = errno;
            if (note)
                noteUnderWay(QFile::decodeName(tmp), false);
            if (code != EEXIST)
                return false;
        }
    }
    if (fd < 0)
        return false;

    // The umask may have narrowed the mode; set exactly what was asked.
    bool ok = ::fchmod(fd, mode & 0777) == 0 && writeFully(fd, data) && ::fsync(fd) == 0;
    // close runs even after a failed step, and its own failure also fails the write.
    ok = (::close(fd) == 0) && ok;
    // On any failure the temporary file goes and the target is left as it was.
    if (!ok || ::rename(tmp.constData(), target.constData()) != 0) {
        ::unlink(tmp.constData());
        ok = false;
    }
    if (note)
        noteUnderWay(QFile::decodeName(tmp), false);
    if (!ok)
        return false;
    // Make the rename itself durable.
    int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

} // namespace

bool writeAtomic(const QString &path, const QByteArray &data, mode_t mode)
{
    return writeAtomicAt(path, data, mode, true);
}

void keepJournal(const QString &path)
{
    const QMutexLocker locker(&journalLock);
    // Stored cleaned and absolute so that insideJournalFolder can compare folders as plain
    // strings.
    journalPath = path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    journalFolder = journalPath.isEmpty() ? QString() : QFileInfo(journalPath).absolutePath();
}

void noteUnderWay(const QString &path, bool underWay)
{
    const QMutexLocker locker(&journalLock);
    if (journalPath.isEmpty())
        return;
    QJsonArray entries = journalEntries();
    // Walking backwards keeps removeAt from skipping entries; every entry for the path goes, so
    // noting a path again replaces it.
    for (qsizetype i = entries.size() - 1; i >= 0; --i)
        if (entries.at(i).toObject().value(QStringLiteral("path")).toString() == path)
            entries.removeAt(i);
    if (underWay)
        entries.append(QJsonObject{{QStringLiteral("path"), path},
                                   {QStringLiteral("pid"), QCoreApplication::applicationPid()},
                                   {QStringLiteral("run"), runId()}});
    writeJournal(entries);
}

QStringList removeLeftUnderWay()
{
    const QMutexLocker locker(&journalLock);
    QStringList removed;
    if (journalPath.isEmpty())
        return removed;
    const QJsonArray entries = journalEntries();
    QJsonArray kept;
    // An entry stays while its run is this one or its process still runs.
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        if (entry.value(QStringLiteral("run")).toString() == runId() ||
            processRuns(qint64(entry.value(QStringLiteral("pid")).toDouble()))) {
            kept.append(entry);
            continue;
        }
        // The journal is a file like any other: only a name of ours is taken away.
        const QString path = entry.value(QStringLiteral("path")).toString();
        const QString name = QFileInfo(path).fileName();
        // A path that fails the checks or cannot be removed is dropped from the journal all the
        // same.
        if (QFileInfo(path).isAbsolute() && (isAtomicTemp(name) || isCopyPart(name)) && QFile::remove(path))
            removed << path;
    }
    if (kept.size() != entries.size())
        writeJournal(kept);
    return removed;
}

QString partBeside(const QString &path)
{
    const QFileInfo info(path);
    // Eight zero-padded hex digits, e.g. 0x3f2 gives "000003f2", the form isCopyPart matches.
    const QString suffix = QString::number(quint32(rng()()), 16).rightJustified(8, QLatin1Char('0'));
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".part-") + suffix;
}

bool isCopyPart(const QString &fileName)
{
    static const QRegularExpression part(QStringLiteral("^\\..+\\.part-[0-9a-f]{8}$"));
    return part.match(fileName).hasMatch();
}

bool isAtomicTemp(const QString &fileName)
{
    if (!fileName.startsWith(QLatin1Char('.')))
        return false;
    // ".tmp-abc" finds the marker at 0 and is refused; ".a.txt.tmp-k3j9" finds it at 6 with suffix
    // "k3j9".
    const qsizetype at = fileName.lastIndexOf(QLatin1String(".tmp-"));
    if (at <= 1)
        return false;
    const QStringView suffix = QStringView(fileName).mid(at + 5);
    if (suffix.isEmpty() || suffix.size() > 13)
        return false;
    for (const QChar c : suffix)
        if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))))
            return false;
    return true;
}

bool writeAtomicMakingFolder(const QString &path, const QByteArray &data, mode_t mode)
{
    // mkpath's result is not checked; a missing folder shows as writeAtomic failing.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return writeAtomic(path, data, mode);
}

std::optional<QByteArray> readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

Regular::~Regular()
{
    if (fd >= 0)
        ::close(fd);
}

void openRegular(const QString &path, Regular &out)
{
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    // The descriptor is kept even for a non-regular file so that Regular's destructor closes it;
    // O_NONBLOCK keeps the open from waiting on a FIFO.
    out.fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        out.outcome = Regular::Outcome::NotRegular;
        return;
    }
    out.outcome = Regular::Outcome::Ok;
    out.size = qint64(st.st_size);
}

ssize_t readSome(int fd, char *into, size_t most)
{
    ssize_t n;
    do
        n = ::read(fd, into, most);
    while (n < 0 && errno == EINTR);
    return n;
}

std::optional<QByteArray> readUpTo(int fd, qint64 max)
{
    constexpr qint64 chunkSize = 256 * 1024;
    QByteArray data;
    std::vector<char> chunk(chunkSize);
    while (data.size() < max) {
        // Never reads past max in total: for 600 KiB the chunks are 256, 256 and 88 KiB. End of
        // file stops early.
        const ssize_t n = readSome(fd, chunk.data(), size_t(std::min(chunkSize, max - data.size())));
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        data.append(chunk.data(), n);
    }
    return data;
}

bool taken(const QString &path)
{
    const QFileInfo info(path);
    // isSymLink also counts a dangling link, which exists() reports as absent.
    return info.exists() || info.isSymLink();
}

QString freeName(const QString &folder, const QString &name)
{
    const QString first = folder + QLatin1Char('/') + name;
    if (!taken(first))
        return first;
    // "a.tar.gz" becomes "a.tar (2).gz"; ".bashrc" (dot at 0) and "x." (dot last) count as having
    // no extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString stem = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot) : QString();
    QString candidate;
    for (int n = 2; n <= 99; ++n) {
        candidate = folder + QLatin1Char('/') + stem + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') +
                    extension;
        if (!taken(candidate))
            break;
    }
    // When names 2 to 99 are all taken, the "(99)" name is answered as it stands.
    return candidate;
}

bool renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // RENAME_NOREPLACE fails with EEXIST on an existing target; EINVAL or ENOSYS mean the file
    // system or kernel lacks it.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace rename: a hard link fails on an
    // existing name just the same, and the old name then goes.
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return true;
    }
    // EPERM or ENOTSUP mean the file system has no hard links.
    if (errno != EPERM && errno != ENOTSUP)
        return false;
    // Neither: the narrow check-then-rename is the best left.
    if (taken(to)) {
        // Set so callers see the same code as the other paths give for an existing name.
        errno = EEXIST;
        return false;
    }
    return std::rename(source.constData(), target.constData()) == 0;
}

} // namespace Files
