#include "gui/platform/QuitSignals.h"

#include <windows.h>

#include <QCoreApplication>
#include <atomic>

namespace {

std::atomic<bool> Caught{false};
std::atomic<bool> Pending{false};
std::atomic<bool> Listening{false};

void RequestQuit() {
  if (!Listening) {
    Pending = true;  // the loop has not started: QuitOnSignals sees it
    return;
  }
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
  }
}

// Runs on a thread of the system's; it only posts the request to the loop.
BOOL WINAPI OnControl(DWORD) {
  RequestQuit();
  return TRUE;
}

}  // namespace

void CatchQuitSignals() {
  if (Caught.exchange(true)) return;
  SetConsoleCtrlHandler(OnControl, TRUE);
}

void QuitOnSignals(QCoreApplication& app) {
  CatchQuitSignals();
  Listening = true;
  if (Pending) QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
}
