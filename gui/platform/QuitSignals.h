// The desktop program ends cleanly when the session asks it to (SIGINT, SIGTERM, SIGHUP): a
// signal only writes a byte to a socket pair; the application loop reads it and quits, so the
// windows are torn down on the main thread as after a normal close. On Windows the console's
// control events (Ctrl+C, Ctrl+Break, close, logoff, shutdown) do the same; the windows' own
// end-of-session messages are Qt's.
#pragma once

class QCoreApplication;

// Catches the signals at once, before the application object exists: a signal that comes
// during start-up waits in the socket pair for the loop.
void CatchQuitSignals();
// Lets the application loop read them (catches them first when that has not been done).
void QuitOnSignals(QCoreApplication& app);
