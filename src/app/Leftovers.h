#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>

// What a program that stopped mid-write leaves, put right at start-up: the
// atomic writer's temporary files (one may hold an old token), a skill swap
// stopped between its two renames, and the files under way outside the
// program's home that the journal names (a copy into a client folder, a
// write there). One copy of the program runs at a time, so everything older
// than this run is a leftover, whatever its age.
namespace Leftovers {

struct Outcome {
    QStringList removed;    // temporary files taken away
    QStringList restored;   // skills put back in place
    QStringList unfinished; // files an earlier run left under way outside its home
};

// Settles the skill swaps at once (one folder), then removes the temporary
// files under `home` (every level) last changed before `startedAt`: a write
// of this run is never taken from under it.
Outcome clean(const QString &home, const QString &skillsDir, const QDateTime &startedAt);

// The journal of files under way, in VELTO_HOME.
QString journal();

// Starts the journal, then clean() of VELTO_HOME and its skills folder: the
// skill swaps now; the walk of the folders and what earlier runs left under
// way (Files::removeLeftUnderWay) in the background.
void cleanAtStart();

} // namespace Leftovers
