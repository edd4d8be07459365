// The desktop program's Windows services: the single instance between real processes over the
// named pipe (a stand-in program that starts it like palinxgui), the install mutexes, the
// registry's theme, the restart switch and the shell's helpers.
#include <gtest/gtest.h>
#include <windows.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include "gui/platform/AppInstance.h"
#include "gui/platform/OSUtil.h"

namespace {

// The build gives a Linux path; Wine shows the Linux root as drive Z:.
QString Probe() {
  const QString p = QString::fromUtf8(PNX_INSTANCE_PROBE);
  return p.startsWith('/') ? "Z:" + p : p;
}

// One probe process with its output gathered line by line. It runs until the test ends it (the
// destructor, or its standard input closing with the test), so no step of a test, however long
// Wine takes on busy cores, can outlast a primary and take its pipe away; each step has its own
// limit instead. extra: more of its environment.
class TProbe {
 public:
  explicit TProbe(const QStringList& args, const QString& workDir = {},
                  const QProcessEnvironment& extra = QProcessEnvironment()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PROBE_RUN_MS", "0");
    env.insert(extra);
    process_.setProcessEnvironment(env);
    if (!workDir.isEmpty()) process_.setWorkingDirectory(workDir);
    process_.start(Probe(), args);
  }
  ~TProbe() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }
  // Waits for a line that begins with prefix; the whole line, or empty after the time-out. The
  // limits given only end the wait for a line that never comes: a loaded machine may take seconds.
  QString WaitFor(const QString& prefix, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    for (;;) {
      for (const QString& l : Lines()) {
        if (l.startsWith(prefix)) return l;
      }
      if (t.elapsed() > ms) return {};
      process_.waitForReadyRead(20);
    }
  }
  QStringList Lines() {
    partial_ += process_.readAllStandardOutput();
    qsizetype nl;
    while ((nl = partial_.indexOf('\n')) >= 0) {
      lines_ << QString::fromUtf8(partial_.left(nl)).trimmed();
      partial_.remove(0, nl + 1);
    }
    return lines_;
  }
  QProcess& Process() { return process_; }

 private:
  QProcess process_;
  QByteArray partial_;
  QStringList lines_;
};

QString PipeOfProbe() {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  const QString program = QFileInfo(Probe()).canonicalFilePath();
  return QString("\\\\.\\pipe\\AppInstance-%1-%2")
      .arg(session)
      .arg(QString::fromStdString(InstanceId(program.toStdString())));
}

TEST(SingleInstance, ASecondStartHandsOverAbsolutePathsAndEnds) {
  TProbe primary({});
  ASSERT_EQ(primary.WaitFor("PRIMARY"), "PRIMARY 0");
  ASSERT_FALSE(primary.WaitFor("LISTENING").isEmpty());

  QTemporaryDir work;
  const QString cwd = QFileInfo(work.path()).canonicalFilePath();
  TProbe second({"rel/x.img", "C:/abs/ü y.img", "-switch", "", "../up.vhdx"}, cwd);
  ASSERT_TRUE(second.Process().waitForFinished(20000));
  EXPECT_EQ(second.Process().exitCode(), 3);
  ASSERT_EQ(primary.WaitFor("MSG", 30000).section(' ', 1, 1), "6");
  const QStringList args = primary.Lines().filter(QRegularExpression("^ARG"));
  ASSERT_EQ(args.size(), 6);
  EXPECT_EQ(QFileInfo(args[0].mid(4)).canonicalFilePath(), QFileInfo(Probe()).canonicalFilePath());
  EXPECT_EQ(args[1], "ARG " + cwd + "/rel/x.img");
  EXPECT_EQ(args[2], "ARG C:/abs/ü y.img");
  EXPECT_EQ(args[3], "ARG -switch");
  EXPECT_EQ(args[4], "ARG");  // an empty element (the line is trimmed)
  EXPECT_EQ(args[5], "ARG " + QFileInfo(cwd).path() + "/up.vhdx");
}

// Windows caps a command line at 32,767 characters, so the longest list a second start can bring
// is about that long; it arrives whole, however the pipe splits it.
TEST(SingleInstance, AListAsLongAsACommandLineAllowsArrivesWhole) {
  TProbe primary({});
  ASSERT_FALSE(primary.WaitFor("LISTENING").isEmpty());
  QStringList args;
  for (int i = 0; i < 280; ++i) args << QString("C:/images/%1/").arg(i, 4, 10, QChar('0')) + QString(90, QChar('x'));
  TProbe second(args);
  ASSERT_TRUE(second.Process().waitForFinished(20000));
  EXPECT_EQ(second.Process().exitCode(), 3);
  const QString msg = primary.WaitFor("MSG", 30000);
  ASSERT_FALSE(msg.isEmpty());
  EXPECT_EQ(msg.section(' ', 1, 1), "281");
}

TEST(SingleInstance, ClientsThatBringNothingDoNotStopTheListener) {
  // The listener is held back until the first client has connected and closed, as one may that
  // comes as soon as the pipe is made: the listener then finds the pipe already closed by its
  // client (ERROR_NO_DATA) and must go on.
  const std::wstring hold = L"PalinorTestHold-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE go = CreateEventW(nullptr, TRUE, FALSE, hold.c_str());
  ASSERT_NE(go, nullptr) << "error " << GetLastError();
  QProcessEnvironment env;
  env.insert("PNX_TEST_HOLD_LISTENER", QString::fromStdWString(hold));
  TProbe primary({}, {}, env);
  ASSERT_FALSE(primary.WaitFor("LISTENING").isEmpty());
  const std::wstring pipe = PipeOfProbe().toStdWString();
  // A listener that stopped never comes back, so a long wait hides nothing; under Wine with every
  // core busy a new pipe instance has taken more than 5 s to appear.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WaitNamedPipeW(pipe.c_str(), 20000)) << "connection " << i << ", error " << GetLastError();
    HANDLE h = CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << "connection " << i << ", error " << GetLastError();
    CloseHandle(h);
    if (i == 0) SetEvent(go);
  }
  CloseHandle(go);
  TProbe second({"C:/a.img"});
  ASSERT_TRUE(second.Process().waitForFinished(20000));
  EXPECT_EQ(primary.WaitFor("MSG", 30000).section(' ', 1, 1), "2");
  EXPECT_EQ(primary.Lines().filter("MSG").size(), 1);
}

TEST(SingleInstance, RestartModeTakesOverWhenTheOldProcessEnds) {
  TProbe old({});
  ASSERT_FALSE(old.WaitFor("LISTENING").isEmpty());
  TProbe restarted({"/restart", "C:/x.img"});
  ASSERT_EQ(restarted.WaitFor("PRIMARY"), "PRIMARY 1");
  QThread::msleep(300);
  EXPECT_TRUE(restarted.WaitFor("LISTENING", 0).isEmpty()) << "took the pipe while the old process held it";
  old.Process().kill();
  ASSERT_TRUE(old.Process().waitForFinished(10000));
  ASSERT_FALSE(restarted.WaitFor("LISTENING", 30000).isEmpty());
  EXPECT_TRUE(old.Lines().filter("MSG").isEmpty()) << "the restart start sent something";
  TProbe later({"C:/later.img"});
  ASSERT_TRUE(later.Process().waitForFinished(20000));
  EXPECT_EQ(later.Process().exitCode(), 3);
  EXPECT_FALSE(restarted.WaitFor("ARG C:/later.img", 30000).isEmpty());
}

// Waits until a client holds the probe's pipe (its one instance is taken, so that it is not there
// to wait for); false after ms.
bool PipeTaken(int ms) {
  const std::wstring pipe = PipeOfProbe().toStdWString();
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    if (!WaitNamedPipeW(pipe.c_str(), 1) && GetLastError() == ERROR_SEM_TIMEOUT) return true;
    QThread::msleep(5);
  }
  return false;
}

// A start while the primary quits is not handed to it: the primary's window would never take the
// list. The start waits for the primary to end and becomes the primary itself, with its own list.
// Two ways a primary quits: its loop has ended (its standard input closed) and it takes a while
// more to end, as a window saving its settings (a start that Wine takes longer than that to begin
// finds it gone, and passes without testing the refusal); and a primary whose listener read the
// list but whose main thread ends before it takes it, which it does here once the start holds
// the pipe, awaiting the answer.
TEST(SingleInstance, AStartWhileThePrimaryQuitsWaitsForItAndBecomesThePrimary) {
  const struct {
    const char* name;
    const char* variable;
    const char* ms;
    bool stalls;
  } cases[] = {{"quitting", "PROBE_QUIT_MS", "10000", false},
               {"ending before it takes the list", "PROBE_STALL_MS", "0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QProcessEnvironment env;
    env.insert(c.variable, c.ms);
    TProbe old({}, {}, env);
    ASSERT_FALSE(old.WaitFor("LISTENING").isEmpty());
    if (!c.stalls) {
      old.Process().closeWriteChannel();
      ASSERT_FALSE(old.WaitFor("QUITTING").isEmpty());
    }
    TProbe later({"C:/later.img"});
    if (c.stalls) {
      ASSERT_TRUE(PipeTaken(30000)) << later.Lines().join('|').toStdString();
      old.Process().closeWriteChannel();
    }
    ASSERT_EQ(later.WaitFor("PRIMARY", 40000), "PRIMARY 0") << later.Lines().join('|').toStdString();
    ASSERT_TRUE(old.Process().waitForFinished(20000));
    EXPECT_TRUE(old.Lines().filter("MSG").isEmpty()) << "the quitting primary took the list";
    ASSERT_FALSE(later.WaitFor("LISTENING").isEmpty());
    TProbe third({"C:/third.img"});
    ASSERT_TRUE(third.Process().waitForFinished(20000));
    EXPECT_EQ(third.Process().exitCode(), 3);
    EXPECT_FALSE(later.WaitFor("ARG C:/third.img", 30000).isEmpty());
  }
}

TEST(SingleInstance, TheSwitchIsRestartAfterADashOrASlashInThisCase) {
  const struct {
    QStringList args;
    bool restart;
  } cases[] = {{{"p", "/restart"}, true},  {{"p", "-restart"}, true},   {{"p", "x", "/restart"}, true},
               {{"p", "/Restart"}, false}, {{"p", "--restart"}, false}, {{"/restart"}, false}};
  for (const auto& c : cases) EXPECT_EQ(HasRestartSwitch(c.args), c.restart) << c.args.join(' ').toStdString();
}

TEST(InstallMarkers, BothMutexesExistWhileTheMarkersLive) {
  EXPECT_FALSE(IsProductRunning("Palinor"));
  {
    TInstallMarkers markers;
    EXPECT_TRUE(IsProductRunning(TInstallMarkers::UserMarkerPath()));
    EXPECT_TRUE(IsProductRunning(TInstallMarkers::GlobalMarkerPath()));
  }
  EXPECT_FALSE(IsProductRunning("Palinor"));
  EXPECT_FALSE(IsProductRunning("Global\\Palinor"));
}

// Sets or deletes the theme value of this Wine prefix's user; restores it at the end.
class RegistryTheme : public testing::Test {
 protected:
  static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  void SetUp() override {
    DWORD size = sizeof saved_;
    hadValue_ = RegGetValueW(HKEY_CURRENT_USER, kKey, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &saved_,
                             &size) == ERROR_SUCCESS;
  }
  void TearDown() override {
    if (hadValue_) {
      Set(saved_);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"AppsUseLightTheme");
    }
  }
  static void Set(DWORD value) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"AppsUseLightTheme", REG_DWORD, &value, sizeof value),
              ERROR_SUCCESS);
  }
  bool hadValue_ = false;
  DWORD saved_ = 0;
};

TEST_F(RegistryTheme, ZeroIsDarkOneOrNoValueIsLight) {
  qunsetenv("PALINX_THEME");
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"AppsUseLightTheme");
  EXPECT_EQ(RegistryAppsTheme(), -1);
  EXPECT_FALSE(GetOSUtil().AppsUseDarkTheme());
  Set(0);
  EXPECT_EQ(RegistryAppsTheme(), 1);
  EXPECT_TRUE(GetOSUtil().AppsUseDarkTheme());
  Set(1);
  EXPECT_EQ(RegistryAppsTheme(), 0);
  EXPECT_FALSE(GetOSUtil().AppsUseDarkTheme());
  // The override of the tests and users comes first.
  qputenv("PALINX_THEME", "dark");
  EXPECT_TRUE(GetOSUtil().AppsUseDarkTheme());
  qunsetenv("PALINX_THEME");
}

TEST(OSUtilWindows, RestartDropsTheOldSwitchAndQuotesBlanks) {
  EXPECT_EQ(RestartParameters({"C:/p.exe", "/RESTART", "C:/a b.img", "x"}), L"/restart \"C:/a b.img\" x");
  EXPECT_EQ(RestartParameters({"C:/p.exe"}), L"/restart");
  EXPECT_EQ(RestartParameters({"C:/p.exe", "-restart"}), L"/restart -restart");
}

TEST(OSUtilWindows, ShellHelpers) {
  TOSUtil& os = GetOSUtil();
  qputenv("PNX_PROBE_VAR", "value");
  EXPECT_EQ(os.ExpandEnvironment("a%PNX_PROBE_VAR%b"), "avalueb");
  EXPECT_EQ(os.ExpandEnvironment("%PNX_NO_SUCH_VAR%"), "%PNX_NO_SUCH_VAR%");
  QTemporaryDir dir;
  ASSERT_TRUE(os.IsFolderWritable(dir.path().toStdString()));
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
  EXPECT_FALSE(os.IsFolderWritable((dir.path() + "/missing").toStdString()));
  int64_t freeBytes = -1, total = -1;
  EXPECT_TRUE(os.GetDiskFreeSpace(dir.path().toStdString(), freeBytes, total));
  EXPECT_GT(total, 0);
  EXPECT_FALSE(os.AppDataFolder().empty());
  EXPECT_GE(os.FirstDayOfWeek(), 1);
  EXPECT_LE(os.FirstDayOfWeek(), 7);
}

}  // namespace
