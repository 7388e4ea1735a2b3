#pragma once

class QApplication;
class AppDelegate;

// The process's application object and its delegate, set by the entry.
inline QApplication *app = nullptr;
inline AppDelegate *delegate = nullptr;

// The hooks of the lower folders that take the delegate's ways: SIGTERM and
// the updater's "Quit Velto" quit as the menu does (a recording is finished
// first), another launch's knock brings the window forward. unwire() clears
// them.
void wireDelegate(AppDelegate &delegate);
void unwireDelegate();

// The program entry: fills the globals, creates the application and its
// delegate and runs the event loop; answers the exit status.
int veltoMain(int argc, char **argv);
