// The desktop program ends cleanly when the session asks it to (SIGINT, SIGTERM, SIGHUP): a
// signal only writes a byte to a socket pair; the application loop reads it and quits, so the
// windows are torn down on the main thread as after a normal close.
#pragma once

class QCoreApplication;

void QuitOnSignals(QCoreApplication& app);
