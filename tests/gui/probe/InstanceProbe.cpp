// A stand-in for the desktop program in the single-instance tests: it starts the single
// instance like the program and reports on standard output what happened, one line each:
//   SENT <ms>                 a later start that handed its arguments over (exit 3), with the
//                             milliseconds from its start to the end of the hand-over
//   PRIMARY <restart>         the primary (restart 1 in restart mode)
//   LISTENING <ms>            the listener is up, since this wall-clock millisecond
//   MSG <count> <md5>         a hand-over: its element count and the MD5 of its encoding
//   ARG <text>                its elements, when there are at most 20
//   QUITTING                  the primary began to quit (its loop ended) and takes
//                             PROBE_QUIT_MS milliseconds more to end, as a window's end does
// It ends after PROBE_RUN_MS milliseconds (default 5000) or on SIGTERM; with PROBE_RUN_MS 0 it runs
// until its standard input ends (the test that started it closes it, or is gone). With
// PROBE_STALL_MS a primary never runs its loop: its main thread sleeps that long once it listens
// (with 0, until its standard input ends) and it ends, as a program that quits before it takes a
// list its listener read.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "gui/platform/AppInstance.h"
#include "gui/platform/QuitSignals.h"

namespace {

void Say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer started;
  started.start();
  QCoreApplication app(argc, argv);
  QuitOnSignals(app);
  StartSingleInstance(QCoreApplication::arguments());
  TAppInstance* instance = CurrentAppInstance();
  if (!instance->IsPrimary()) {
    Say(QString("SENT %1").arg(started.elapsed()));
    EndSingleInstance();
    return 3;
  }
  const bool restart = HasRestartSwitch(QCoreApplication::arguments());
  Say(QString("PRIMARY %1").arg(restart ? 1 : 0));
  instance->OnMessage = [](TAppInstance*, const QStringList& list) {
    const QByteArray md5 = QCryptographicHash::hash(EncodeArgList(list), QCryptographicHash::Md5).toHex();
    Say(QString("MSG %1 %2").arg(list.size()).arg(QString::fromLatin1(md5)));
    if (list.size() <= 20) {
      for (const QString& s : list) Say("ARG " + s);
    }
  };
  const char* stallMs = std::getenv("PROBE_STALL_MS");
  if (stallMs) {
    Say(QString("LISTENING %1").arg(instance->ListeningSince()));
    if (const int ms = std::atoi(stallMs); ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else {
      while (std::fgetc(stdin) != EOF) {
      }
    }
    EndSingleInstance();
    return 0;
  }
  auto* poll = new QTimer(&app);
  QObject::connect(poll, &QTimer::timeout, &app, [instance, poll] {
    if (!instance->IsListening()) return;
    Say(QString("LISTENING %1").arg(instance->ListeningSince()));
    poll->stop();
  });
  poll->start(2);
  const char* runMs = std::getenv("PROBE_RUN_MS");
  const int lifeMs = runMs ? std::atoi(runMs) : 5000;
  if (lifeMs > 0) {
    QTimer::singleShot(lifeMs, &app, &QCoreApplication::quit);
  } else {
    // The reader is left blocked when the program ends otherwise; the system ends it with the process.
    std::thread([&app] {
      while (std::fgetc(stdin) != EOF) {
      }
      QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    }).detach();
  }
  const int rc = QCoreApplication::exec();
  if (const char* quitMs = std::getenv("PROBE_QUIT_MS")) {
    Say("QUITTING");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(quitMs)));
  }
  EndSingleInstance();
  return rc;
}
