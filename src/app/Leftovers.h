#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>

// What a program that stopped mid-write leaves in its own folders, put right
// at start-up: the atomic writer's temporary files (one may hold an old
// token), a skill swap stopped between its two renames, and a copy into a
// client folder cut short. One copy of the program runs at a time, so
// everything older than this run is a leftover, whatever its age.
namespace Leftovers {

struct Outcome {
    QStringList removed;  // temporary files taken away
    QStringList restored; // skills put back in place
    QStringList copies;   // unfinished copies taken out of client folders
};

// Settles the skill swaps at once (one folder), then removes the temporary
// files under `home` (every level) last changed before `startedAt`: a write
// of this run is never taken from under it.
Outcome clean(const QString &home, const QString &skillsDir, const QDateTime &startedAt);

// clean() of VELTO_HOME and its skills folder: the skill swaps now, the
// unfinished copies and the walk of the folders in the background.
void cleanAtStart();

} // namespace Leftovers
