#pragma once
#include <QString>
#include <functional>

// One copy of Velto per user: a second launch (a double click on the
// launcher) asks the running copy to bring its window forward and leaves, so
// there is one engine, one tool server entry in the engine's configuration,
// one routine runner and one start-up clean-up.
namespace OneCopy {

// Claims the one copy for the Velto home `home`, with a lock file and a local
// socket in the user's runtime folder. True: this process is the one copy
// (until it exits). False: another copy runs; it has been asked to come
// forward (bounded: a copy that does not answer is left alone).
// Main thread, once the application object exists.
bool claim(const QString &home);

// The lock file of the claim for the Velto home `home`.
QString lockFile(const QString &home);

// Called in the copy that holds the claim when another launch asks for it.
inline std::function<void()> onAnotherLaunch;

// Where the lock and the socket are: the user's runtime folder (else the
// temporary folder). Tests point it elsewhere.
QString defaultRuntimeFolder();
inline std::function<QString()> runtimeFolder = &defaultRuntimeFolder;

} // namespace OneCopy
