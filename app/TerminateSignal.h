// Ending the program the orderly way when the system asks it to end.
//
// SIGTERM (a logout, `kill`, a service manager) and SIGHUP (the terminal
// went away) close every window as the Exit button does: further windows
// first, the main window last, each saving the settings on its way out. Without
// this, the default action would end the program at once and the session's
// settings would be lost. The signal handler only writes one byte to a pipe;
// the closing runs on the UI thread when the event loop reads it. After the
// first signal the default action is back, so a second one ends the program
// even while a box waits for an answer.
//
// Call once from main, after the QApplication is made.
#pragma once

void CloseWindowsOnTerminate();
