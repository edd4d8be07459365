// The restart take-over timed by bench/instance-restart.sh: one process of the desktop program's
// single instance, as the program starts it, saying on standard output
//   PRIMARY <restart>   it is the primary (1 in restart mode)
//   LISTENING <us>      its listener is up, since this wall-clock microsecond
// and running until SIGTERM (or SIGKILL). Started again with "-restart" while the first one
// runs, it takes the lock over when the first one lets it go.
#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include "gui/platform/AppInstance.h"
#include "gui/platform/QuitSignals.h"

int main(int argc, char** argv) {
  CatchQuitSignals();
  QCoreApplication app(argc, argv);
  QuitOnSignals(app);
  StartSingleInstance(QCoreApplication::arguments());
  TAppInstance* instance = CurrentAppInstance();
  if (!instance->IsPrimary()) {
    EndSingleInstance();
    return 3;
  }
  std::printf("PRIMARY %d\n", HasRestartSwitch(QCoreApplication::arguments()) ? 1 : 0);
  std::fflush(stdout);
  auto* poll = new QTimer(&app);
  QObject::connect(poll, &QTimer::timeout, &app, [instance, poll] {
    if (!instance->IsListening()) return;
    std::printf("LISTENING %lld\n", static_cast<long long>(instance->ListeningSinceUs()));
    std::fflush(stdout);
    poll->stop();
  });
  poll->start(1);
  const int rc = QCoreApplication::exec();
  EndSingleInstance();
  return rc;
}
