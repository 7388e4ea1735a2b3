#pragma once
// The bound on the way out. Quitting (the menu, closing the window, SIGTERM,
// the demo and snapshot hooks) can meet work that does not end by itself: a
// read in the background that the pool waits for, an engine that ignores its
// signal, a web page that never unloads. Once a quit has begun, a thread of
// its own ends the process when the bound passes, whatever the main thread is
// doing: the engine's process groups get SIGKILL, then the process exits
// with status 0 (1 when it cut a recording's video short).
//
// Only the program itself installs the guard (at entry); without it begin()
// does nothing, so test programs quit on their own terms.
#include <QList>
#include <QString>
#include <QtGlobal>

namespace Shutdown {

// The whole way out, from the first quit request to the process's end.
inline constexpr double kBoundSeconds = 9;

// Starts the guard thread, which waits at no cost until begin(), and has the
// recorder tell it of every recording from its start (see holdForRecording).
// Once.
void install();
bool installed();

// The countdown starts (or shortens to) `seconds` from now. Safe in a
// signal handler and on any thread.
void begin(double seconds = kBoundSeconds);

// The engine process groups the guard ends at the bound: the running
// engine's and those of engines still in their grace after a stop. Any thread.
void addEngineGroup(qint64 pid);
// Forgets the group `pid` leads: an engine that has ended leaves nothing
// behind whose id could be reused by another program.
void forgetEngineGroup(qint64 pid);
QList<qint64> engineGroups();

// A recording under way in `folder`, from its start until its files are
// written: whatever ends the app (a quit, SIGTERM, a main thread that never
// returns), the way out waits for it up to kRecordingBoundSeconds past the
// first quit request (and the usual bound after that). If the process must
// end while it is still held, the guard writes kIncompleteName into the
// folder, says so on standard error and exits with status 1. Released during
// a quit, the rest of the way out gets the usual bound from then on.
inline constexpr double kRecordingBoundSeconds = 30;
inline constexpr const char *kIncompleteName = "INCOMPLETE.txt";
void holdForRecording(const QString &folder);
void releaseRecording();
// Writes the marker into `folder` (also used by the app when it gives up
// waiting itself). Any thread; no allocation.
void markIncomplete(const char *folder);

// For tests: moves the guard's clock on by `seconds` and waits up to waitMs
// until the guard has looked at the time since; false when it has not.
bool moveClockOn(double seconds, int waitMs = 10000);

} // namespace Shutdown
