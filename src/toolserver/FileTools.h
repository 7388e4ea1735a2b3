#pragma once
#include "toolserver/BrowserMCP.h"

namespace FileTools {

// browser_downloads: lists this run's downloads or, with move_to, files one
// into the clients folder, waiting for one still running.
void browserDownloads(QObject &pane, const QJsonObject &args, const BrowserMCP::Done &done);

// The newest downloads, newest first, one line each.
QString downloadList();

// A copy into a client folder that a crash cut short leaves a hidden
// ".NAME.part-XXXXXXXX" beside its destination; every copy under way is
// noted in VELTO_HOME, and this removes what the notes name (only such
// files) and clears them. At start-up, before any filing; any thread.
QStringList removeUnfinishedCopies();

} // namespace FileTools
