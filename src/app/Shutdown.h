#pragma once
// The bound on the way out. Quitting (the menu, closing the window, SIGTERM,
// the demo and snapshot hooks) can meet work that does not end by itself: a
// read in the background that the pool waits for, an engine that ignores its
// signal, a web page that never unloads. Once a quit has begun, a thread of
// its own ends the process when the bound passes, whatever the main thread is
// doing: the engine's process group gets SIGKILL, then the process exits
// with status 0 (1 when it cut a recording's video short).
//
// Only the program itself installs the guard (at entry); without it begin()
// does nothing, so test programs quit on their own terms.
#include <QString>
#include <QtGlobal>

namespace Shutdown {

// The whole way out, from the first quit request to the process's end.
inline constexpr double kBoundSeconds = 9;

// Starts the guard thread, which waits at no cost until begin(). Once.
void install();
bool installed();

// The countdown starts (or shortens to) `seconds` from now. Safe in a
// signal handler and on any thread.
void begin(double seconds = kBoundSeconds);

// The engine process group the guard ends at the bound (0: none). Any thread.
void setEngineGroup(qint64 pid);
// Forgets the group only if it is still `pid`'s: an engine that has ended
// leaves nothing behind whose id could be reused by another program.
void forgetEngineGroup(qint64 pid);
qint64 engineGroup();

// A recording whose video is being finished: the way out waits for it up to
// kRecordingBoundSeconds (and the usual bound after that). If the process
// must end while it is still held, the guard writes kIncompleteName into the
// recording's folder, says so on standard error and exits with status 1.
inline constexpr double kRecordingBoundSeconds = 30;
inline constexpr const char *kIncompleteName = "INCOMPLETE.txt";
void holdForRecording(const QString &folder, double seconds = kRecordingBoundSeconds + kBoundSeconds);
void releaseRecording();
// Writes the marker into `folder` (also used by the app when it gives up
// waiting itself). Any thread; no allocation.
void markIncomplete(const char *folder);

} // namespace Shutdown
