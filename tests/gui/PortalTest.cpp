// The desktop portal's colour scheme as the dark decision reads it, from a stand-in portal
// (tests/gui/portal-responder.py) on a private dbus-daemon: dark, light, no preference, an
// older portal that knows only Read, a portal without the setting, and no portal at all.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include "gui/platform/OSUtil.h"

namespace {

const QString kResponder = QString::fromUtf8(PNX_SOURCE_DIR "/tests/gui/portal-responder.py");
const QString kPython = "/usr/bin/python3";  // Debian's, which has python3-dbus and python3-gi

// A session bus of its own, ended with the test.
class TPrivateBus {
 public:
  TPrivateBus() {
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    if (!daemon_.waitForStarted(5000)) return;
    QElapsedTimer t;
    t.start();
    while (!daemon_.canReadLine() && t.elapsed() < 10000) daemon_.waitForReadyRead(100);
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~TPrivateBus() {
    QDBusConnection::disconnectFromBus("palinor-portal-test");
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  const QString& Address() const { return address_; }

 private:
  QProcess daemon_;
  QString address_;
};

// One stand-in portal on the bus; answers once it says READY.
class TPortal {
 public:
  TPortal(const QString& address, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", address);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(kPython, QStringList{kResponder} + args);
    QElapsedTimer t;
    t.start();
    while (!ready_ && t.elapsed() < 20000 && process_.state() != QProcess::NotRunning) {
      process_.waitForReadyRead(100);
      ready_ = process_.readAll().contains("READY");
    }
  }
  ~TPortal() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  bool Ready() const { return ready_; }

 private:
  QProcess process_;
  bool ready_ = false;
};

TEST(Portal, ColourSchemeFromTheDesktopPortal) {
  if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
    GTEST_SKIP() << "dbus-daemon is missing (scripts/setup.sh)";
  TPrivateBus bus;
  ASSERT_TRUE(bus.Address().startsWith("unix:")) << bus.Address().toStdString();
  const QDBusConnection connection = QDBusConnection::connectToBus(bus.Address(), "palinor-portal-test");
  ASSERT_TRUE(connection.isConnected());

  // No portal on the bus: no answer, without waiting for a time-out. The bus answers at once that
  // nobody owns the name, a few milliseconds even on two loaded cores. The calls here wait up to
  // 20 s each, so that a lookup that waited for its time-outs instead (ReadOne, then Read) takes
  // 40 s, far past the bound of 5 s.
  const int32_t longTimeoutMs = 20000;
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(PortalColorScheme(connection, longTimeoutMs), -1);
  EXPECT_LT(t.elapsed(), 5000);

  struct Case {
    QStringList Args;
    int32_t Expected;
  } cases[] = {
      {{"1"}, 1},         // prefers dark
      {{"2"}, 0},         // prefers light
      {{"0"}, -1},        // no preference: the next source decides
      {{"1", "old"}, 1},  // Read only, the value wrapped twice
      {{"2", "old"}, 0},  //
      {{"missing"}, -1},  // a portal without the appearance settings
  };
  for (const Case& c : cases) {
    TPortal portal(bus.Address(), c.Args);
    ASSERT_TRUE(portal.Ready()) << c.Args.join(' ').toStdString();
    EXPECT_EQ(PortalColorScheme(connection, longTimeoutMs), c.Expected) << c.Args.join(' ').toStdString();
  }
}

}  // namespace
