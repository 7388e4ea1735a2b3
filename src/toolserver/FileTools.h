#pragma once
#include "platform/Files.h"
#include "toolserver/BrowserMCP.h"

#include <functional>

namespace FileTools {

// browser_downloads: lists this run's downloads or, with move_to, files one
// into the clients folder, waiting for one still running.
void browserDownloads(QObject &pane, const QJsonObject &args, const BrowserMCP::Done &done);

// The newest downloads, newest first, one line each.
QString downloadList();

// Renames a file into place only when nothing is there; tests stand in a
// move across devices. Called off the main thread.
inline std::function<bool(const QString &from, const QString &to)> renameNoReplace = &Files::renameNoReplace;

} // namespace FileTools
