// One program per program file and user: the hand-over of a second start between real
// processes (a stand-in program that starts the single instance like palinxgui), restart mode,
// and refusal of other users, each in a private runtime folder.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <cstring>

#include "gui/platform/AppInstance.h"
#include "gui/platform/OSUtil.h"

namespace {

const QString kProbe = QString::fromUtf8(PNX_INSTANCE_PROBE);

// One probe process with its output gathered line by line.
class TProbe {
 public:
  TProbe(const QString& runtime, const QStringList& args, const QString& workDir = {}, int runMs = 8000) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("PROBE_RUN_MS", QString::number(runMs));
    process_.setProcessEnvironment(env);
    if (!workDir.isEmpty()) process_.setWorkingDirectory(workDir);
    process_.setProgram(kProbe);
    process_.setArguments(args);
    process_.start();
  }
  ~TProbe() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }
  // Waits for a line that begins with prefix; the whole line, or empty after the time-out. The
  // limits given only end the wait for a line that never comes: a loaded machine may take seconds.
  QString WaitFor(const QString& prefix, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    for (;;) {
      Gather();
      for (const QString& l : lines_) {
        if (l.startsWith(prefix)) return l;
      }
      if (t.elapsed() > ms) return {};
      process_.waitForReadyRead(20);
    }
  }
  QStringList Lines() {
    Gather();
    return lines_;
  }
  QProcess& Process() { return process_; }

 private:
  void Gather() {
    partial_ += process_.readAllStandardOutput();
    qsizetype nl;
    while ((nl = partial_.indexOf('\n')) >= 0) {
      lines_ << QString::fromUtf8(partial_.left(nl));
      partial_.remove(0, nl + 1);
    }
  }
  QProcess process_;
  QByteArray partial_;
  QStringList lines_;
};

class SingleInstance : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime_.isValid());
    QFile::setPermissions(runtime_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  QString Runtime() const { return runtime_.path(); }
  QString SocketPath() const {
    const QString program = QFileInfo(kProbe).canonicalFilePath();
    return Runtime() + "/palinor-" + QString::fromStdString(InstanceId(program.toStdString())) + ".sock";
  }
  QTemporaryDir runtime_;
};

QString Md5Of(const QStringList& list) {
  return QString::fromLatin1(QCryptographicHash::hash(EncodeArgList(list), QCryptographicHash::Md5).toHex());
}

TEST_F(SingleInstance, ASecondStartHandsOverAbsolutePathsAndEnds) {
  TProbe primary(Runtime(), {});
  ASSERT_EQ(primary.WaitFor("PRIMARY"), "PRIMARY 0");
  ASSERT_FALSE(primary.WaitFor("LISTENING").isEmpty());

  QTemporaryDir work;
  const QString cwd = QFileInfo(work.path()).canonicalFilePath();
  TProbe second(Runtime(), {"rel/x.img", "/abs/ü y.img", "-switch", "", "../up.vhdx"}, cwd);
  ASSERT_TRUE(second.Process().waitForFinished(10000));
  EXPECT_EQ(second.Process().exitCode(), 3);
  // From its start to the hand-over done (process creation aside, which a loaded machine running
  // sanitised builds can stretch on its own): tens of milliseconds idle. A hand-over that is never
  // answered waits out the sender's 5 s for the answer, twice the bound.
  const QStringList said = second.Lines();
  ASSERT_EQ(said.size(), 1);
  ASSERT_TRUE(said[0].startsWith("SENT ")) << said[0].toStdString();
  EXPECT_LT(said[0].mid(5).toInt(), 2500);

  ASSERT_EQ(primary.WaitFor("MSG", 30000).section(' ', 1, 1), "6");
  const QStringList args = primary.Lines().filter(QRegularExpression("^ARG"));
  ASSERT_EQ(args.size(), 6);
  EXPECT_EQ(QFileInfo(args[0].mid(4)).canonicalFilePath(), QFileInfo(kProbe).canonicalFilePath());
  EXPECT_EQ(args[1], "ARG " + cwd + "/rel/x.img");
  EXPECT_EQ(args[2], "ARG /abs/ü y.img");
  EXPECT_EQ(args[3], "ARG -switch");
  EXPECT_EQ(args[4], "ARG ");
  EXPECT_EQ(args[5], "ARG " + QFileInfo(cwd).path() + "/up.vhdx");
}

TEST_F(SingleInstance, ALongArgumentListArrivesWhole) {
  TProbe primary(Runtime(), {});
  ASSERT_FALSE(primary.WaitFor("LISTENING").isEmpty());
  QStringList args;
  for (int i = 0; i < 1000; ++i) args << QString("/images/%1/").arg(i, 4, 10, QChar('0')) + QString(90, QChar('x'));
  TProbe second(Runtime(), args);
  ASSERT_TRUE(second.Process().waitForFinished(10000));
  EXPECT_EQ(second.Process().exitCode(), 3);
  const QString msg = primary.WaitFor("MSG", 30000);
  QStringList expected = QStringList{QFileInfo(kProbe).canonicalFilePath()} + args;
  EXPECT_GE(EncodeArgList(expected).size(), 100 * 1024);
  EXPECT_EQ(msg, QString("MSG 1001 %1").arg(Md5Of(expected)));
}

TEST_F(SingleInstance, AConnectionThatBringsNothingDoesNotStopTheListener) {
  TProbe primary(Runtime(), {});
  ASSERT_FALSE(primary.WaitFor("LISTENING").isEmpty());
  for (int i = 0; i < 3; ++i) {
    QLocalSocket s;
    s.connectToServer(SocketPath());
    ASSERT_TRUE(s.waitForConnected(1000));
    s.disconnectFromServer();
  }
  TProbe second(Runtime(), {"/a.img"});
  ASSERT_TRUE(second.Process().waitForFinished(10000));
  EXPECT_EQ(primary.WaitFor("MSG", 30000).section(' ', 1, 1), "2");
  EXPECT_EQ(primary.Lines().filter("MSG").size(), 1);
}

TEST_F(SingleInstance, RestartModeTakesOverAsSoonAsTheOldProcessEnds) {
  for (int sig : {SIGTERM, SIGKILL}) {
    TProbe old(Runtime(), {});
    ASSERT_FALSE(old.WaitFor("LISTENING").isEmpty());
    TProbe restarted(Runtime(), {"-restart", "/x.img"});
    ASSERT_EQ(restarted.WaitFor("PRIMARY"), "PRIMARY 1");
    QThread::msleep(200);
    EXPECT_TRUE(restarted.WaitFor("LISTENING", 0).isEmpty()) << "took the lock while the old process held it";
    ::kill(static_cast<pid_t>(old.Process().processId()), sig);
    ASSERT_TRUE(old.Process().waitForFinished(10000));
    const qint64 ended = QDateTime::currentMSecsSinceEpoch();
    const QString listening = restarted.WaitFor("LISTENING", 30000);
    ASSERT_FALSE(listening.isEmpty());
    // The goal is 100 ms (one 50 ms retry and the listener's start), measured by
    // bench/instance-restart.sh; here the figure is only recorded. A restart whose retry is broken
    // never takes over (it waits for ever), which the bound tells from a working one however
    // loaded the machine is: two cores busy with sanitised builds stretched a working takeover
    // past a second.
    const qint64 took = listening.section(' ', 1, 1).toLongLong() - ended;
    RecordProperty(sig == SIGKILL ? "takeover_after_kill_ms" : "takeover_after_term_ms", static_cast<int>(took));
    EXPECT_LT(took, 20000) << "signal " << sig;
    // From now on it receives the hand-overs; the restart start itself sent nothing.
    EXPECT_TRUE(old.Lines().filter("MSG").isEmpty());
    TProbe later(Runtime(), {"/later.img"});
    ASSERT_TRUE(later.Process().waitForFinished(10000));
    EXPECT_EQ(later.Process().exitCode(), 3);
    EXPECT_FALSE(restarted.WaitFor("ARG /later.img", 30000).isEmpty());
    restarted.Process().kill();
    restarted.Process().waitForFinished(10000);
  }
}

// A start while the primary quits is not handed to it: the primary's window would never take the
// list. The start waits for the primary to end and becomes the primary itself, with its own list.
// Two ways a primary quits: its loop has ended and it takes a while more to end (as a window
// saving its settings), and a primary whose listener read the list but whose main thread ends
// before it takes it.
TEST_F(SingleInstance, AStartWhileThePrimaryQuitsWaitsForItAndBecomesThePrimary) {
  struct Case {
    const char* Name;
    const char* Variable;
    bool Terminate;
  } cases[] = {{"quitting", "PROBE_QUIT_MS", true}, {"ending before it takes the list", "PROBE_STALL_MS", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    qputenv(c.Variable, "3000");
    TProbe old(Runtime(), {});
    qunsetenv(c.Variable);
    ASSERT_FALSE(old.WaitFor("LISTENING").isEmpty());
    if (c.Terminate) {
      ::kill(static_cast<pid_t>(old.Process().processId()), SIGTERM);
      ASSERT_FALSE(old.WaitFor("QUITTING").isEmpty());
    }
    // The later start waits out the old primary's 3 s and its end, which two loaded cores running
    // sanitised builds stretch by seconds; the limits only end the wait for a line or an end that
    // never comes.
    TProbe later(Runtime(), {"/later.img"});
    ASSERT_EQ(later.WaitFor("PRIMARY", 30000), "PRIMARY 0") << later.Lines().join('|').toStdString();
    ASSERT_TRUE(old.Process().waitForFinished(30000));
    EXPECT_TRUE(old.Lines().filter("MSG").isEmpty()) << "the quitting primary took the list";
    ASSERT_FALSE(later.WaitFor("LISTENING", 30000).isEmpty());
    TProbe third(Runtime(), {"/third.img"});
    ASSERT_TRUE(third.Process().waitForFinished(30000));
    EXPECT_EQ(third.Process().exitCode(), 3);
    EXPECT_FALSE(later.WaitFor("ARG /third.img", 30000).isEmpty());
    later.Process().kill();
    later.Process().waitForFinished(10000);
  }
}

// Connects as another user from a forked child and writes a hand-over; 0 when it was written.
int ConnectAs(uid_t uid, const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(10);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(11);
    // The primary may close the connection before the hand-over is written: a refused write
    // must not end the child by SIGPIPE.
    const char msg[] = "x\r\n/evil.img\r\n";
    if (send(fd, msg, sizeof msg - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof msg - 1)) _exit(12);
    close(fd);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SingleInstance, AnotherUsersConnectionIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  TProbe primary(Runtime(), {});
  ASSERT_FALSE(primary.WaitFor("LISTENING").isEmpty());
  // As set up, the folder and the socket keep the other user out altogether.
  EXPECT_EQ(ConnectAs(nobody->pw_uid, SocketPath().toStdString()), 11);
  // Opened up, the connection gets through, and the primary refuses it unread (on a busy
  // machine it may close before the child has written: 12).
  ASSERT_EQ(chmod(Runtime().toLocal8Bit().constData(), 0755), 0);
  ASSERT_EQ(chmod(SocketPath().toLocal8Bit().constData(), 0777), 0);
  const int opened = ConnectAs(nobody->pw_uid, SocketPath().toStdString());
  EXPECT_TRUE(opened == 0 || opened == 12) << opened;
  ASSERT_EQ(chmod(Runtime().toLocal8Bit().constData(), 0700), 0);
  TProbe second(Runtime(), {"/mine.img"});
  ASSERT_TRUE(second.Process().waitForFinished(10000));
  EXPECT_FALSE(primary.WaitFor("ARG /mine.img", 30000).isEmpty());
  EXPECT_TRUE(primary.Lines().filter("evil").isEmpty());
  EXPECT_EQ(primary.Lines().filter("MSG").size(), 1);
}

TEST(SingleInstanceParts, OneLockPerProgramAndFolder) {
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString();
  TAppInstance first("abc", folder), second("abc", folder), other("def", folder);
  EXPECT_TRUE(first.TryListen());
  EXPECT_TRUE(first.IsPrimary());
  EXPECT_FALSE(second.TryListen());
  EXPECT_FALSE(second.IsPrimary());
  EXPECT_TRUE(other.TryListen());
  first.StopListening();
  EXPECT_TRUE(second.TryListen());
  TAppInstance none("abc", "");
  EXPECT_FALSE(none.TryListen());
  EXPECT_EQ(none.SendToPrimary({"x"}), THandOver::Unreached);
}

TEST(SingleInstanceParts, WireEncodingSwitchesAndIds) {
  EXPECT_EQ(InstanceId("/usr/bin/palinxgui"), "f5d6ec8f71b5ee7b5962d2b36b4461b7");
  EXPECT_EQ(EncodeArgList({"/p", "", "ä b"}), QByteArray("/p\r\n\r\n\xC3\xA4 b\r\n"));
  EXPECT_EQ(EncodeArgList({}), QByteArray());
  struct Case {
    QByteArray Bytes;
    QStringList List;
  } cases[] = {{"", {}},
               {"a\r\n", {"a"}},
               {"a", {"a"}},
               {"a\r\n\r\nb\r\n", {"a", "", "b"}},
               {"a\rb\nc\r\n", {"a", "b", "c"}},
               {"a\n\n", {"a", ""}}};
  for (const Case& c : cases) EXPECT_EQ(DecodeArgList(c.Bytes), c.List) << c.Bytes.toStdString();
  EXPECT_TRUE(HasRestartSwitch({"p", "/x", "-restart"}));
  for (const char* s : {"/restart", "-Restart", "--restart", "restart", "-restart "}) {
    EXPECT_FALSE(HasRestartSwitch({"p", s})) << s;
  }
  EXPECT_FALSE(HasRestartSwitch({"-restart"}));  // argument 0 is the program
  EXPECT_EQ(RestartArguments({"p", "-RESTART", "/a b.img", "-restart", "/restart"}),
            (QStringList{"-restart", "/a b.img", "/restart"}));
}

TEST(SingleInstanceParts, InstallMarkersAreSeenByOthersWhileHeld) {
  const std::string user = TInstallMarkers::UserMarkerPath();
  ASSERT_FALSE(user.empty());
  {
    TInstallMarkers markers;
    TInstallMarkers second;  // a second copy shares them
    EXPECT_TRUE(IsProductRunning(user));
    EXPECT_TRUE(IsProductRunning(TInstallMarkers::GlobalMarkerPath()));
  }
  EXPECT_FALSE(IsProductRunning(user));
  EXPECT_FALSE(IsProductRunning(user + ".missing"));
}

TEST(SingleInstanceParts, RuntimeFolderMustBeOursAndPrivate) {
  QTemporaryDir dir;
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  ASSERT_EQ(chmod(dir.path().toLocal8Bit().constData(), 0700), 0);
  qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
  EXPECT_EQ(RuntimeFolder(), dir.path().toStdString());
  ASSERT_EQ(chmod(dir.path().toLocal8Bit().constData(), 0755), 0);
  const std::string fallback = "/tmp/palinor-" + std::to_string(geteuid());
  EXPECT_EQ(RuntimeFolder(), fallback);
  qputenv("XDG_RUNTIME_DIR", saved);
}

}  // namespace
