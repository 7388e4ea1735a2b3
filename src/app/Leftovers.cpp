#include "app/Leftovers.h"
#include "core/Globals.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "skills/SkillInstall.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace Leftovers {

namespace {

// Files' times may be kept to whole seconds (or two): a file this run wrote
// at its very start is not mistaken for an older one.
constexpr int kTimeGrainSeconds = 2;

QStringList removeStaleTemps(const QString &home, const QDateTime &startedAt)
{
    QStringList removed;
    if (home.isEmpty())
        return removed;
    const QDateTime cutoff = startedAt.toUTC();
    // Links are not followed: only the program's own folders are walked.
    QDirIterator it(home, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (!Files::isAtomicTemp(info.fileName()) || info.lastModified().toUTC() > cutoff)
            continue;
        if (QFile::remove(path))
            removed << path;
    }
    return removed;
}

void note(const Outcome &o)
{
    for (const QString &name : o.restored)
        qInfo("Put the skill %s back in place after an install that stopped midway.", qPrintable(name));
    if (!o.removed.isEmpty())
        qInfo("Removed %lld temporary file(s) left by an earlier write that stopped midway.",
              static_cast<long long>(o.removed.size()));
    if (!o.unfinished.isEmpty())
        qInfo("Removed %lld unfinished file(s) left outside Velto's folder by a write or copy that stopped midway.",
              static_cast<long long>(o.unfinished.size()));
}

} // namespace

Outcome clean(const QString &home, const QString &skillsDir, const QDateTime &startedAt)
{
    Outcome o;
    if (!skillsDir.isEmpty())
        o.restored = SkillInstall::settleSwaps(skillsDir);
    o.removed = removeStaleTemps(home, startedAt);
    return o;
}

QString journal()
{
    return joinPath(VELTO_HOME, QStringLiteral("files-under-way.json"));
}

void cleanAtStart()
{
    const QDateTime startedAt = QDateTime::currentDateTimeUtc().addSecs(-kTimeGrainSeconds);
    // From here on what this run writes outside its home is noted; the notes
    // of this run are never taken for leftovers, so writes need not wait for
    // the clean-up below.
    Files::keepJournal(journal());
    note(clean(QString(), SkillInstall::skillsDir(), startedAt));
    Dispatch::runInBackground([home = VELTO_HOME, startedAt] {
        Outcome o = clean(home, QString(), startedAt);
        o.unfinished = Files::removeLeftUnderWay();
        note(o);
    });
}

} // namespace Leftovers
