// The desktop program. "--help" prints the usage and ends. Only the first start for a program file goes on: a later one
// hands its command line to it and ends without loading settings or showing a window. The first loads its settings and
// language, turns dark when the desktop is, keeps its windows on the screen, creates the main window (which starts the
// job runner and adds the command line's paths) and runs the application loop until the window closes or the session
// asks the program to end (SIGINT, SIGTERM, SIGHUP).
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/app/App.Settings.h"
#include "engine/core/Core.Version.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "gui/GUI.Common.h"
#include "gui/GUI.FileDialogs.h"
#include "gui/GUI.Lang.h"
#include "gui/GUI.MainView.h"
#include "gui/GUI.MessageBox.h"
#include "gui/GUI.Settings.h"
#include "gui/GUI.ToolkitTexts.h"
#include "gui/platform/AppInstance.h"
#include "gui/platform/QuitSignals.h"
#include "gui/platform/ToolkitFolders.h"
#include "platform/Platform.File.h"

namespace {

// Every event goes through here: an exception that escapes a handler is reported, and the
// program goes on.
class TPalinxApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    bool result = false;
    RunGuarded([&] { result = QApplication::notify(receiver, event); });
    return result;
  }
};

struct TInstanceEnd {
  ~TInstanceEnd() { EndSingleInstance(); }
};

const char* const kUsage =
    "Usage: palinxgui [PATH]...\n"
    "Opens the Palinor window, which finds the blocks of virtual-disk images that no file system\n"
    "inside uses and trims them. Each PATH is an image, or a folder whose images are listed.\n"
    "When the program is running already, this start hands the paths to its window, each made\n"
    "full from the folder it was started in, and ends.\n"
    "  --help  print this text and end\n";

// "--help" (or "-h") anywhere on the command line: the usage is printed and the program ends
// before it looks for a display or a running window.
bool AsksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (AsksForHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Before anything looks in the home folder (ToolkitFolders.h).
  const bool homeStopped = !KeepStartOffStoppedHome().empty();
  TPalinxApplication app(argc, argv);
  QApplication::setApplicationName("Palinor");
  QApplication::setApplicationDisplayName(ProductName);
  QApplication::setQuitOnLastWindowClosed(true);
  QuitOnSignals(app);
  StartSingleInstance(QApplication::arguments());
  TInstanceEnd instanceEnd;
  if (!CurrentAppInstance()->IsPrimary()) return 0;
  // Before any window: Qt looks in these folders on the window's thread (ToolkitFolders.h).
  KeepToolkitLookupsOnSteadyDrives();
  TInstallMarkers markers;
  RegisterContainerFormats();
  RegisterVolumeReaders();
  OsRaiseOpenFileLimit();
  try {
    // Fixed here, while the working folder is still the one a relative PALINX_CONFIG_DIR was
    // named from: the settings and the record of trims in place are read and written there.
    const std::string settingsFolder = FixSettingsFolder();
    // Settings kept in a home that did not answer (their folder now under the home taken
    // instead) are neither read nor written: they are the user's, and this run knows nothing of
    // them (the window says so). A folder named elsewhere is read and written as ever.
    if (homeStopped && settingsFolder.rfind(std::string(kNoHome) + "/", 0) == 0)
      Settings().Unsaved = true;
    else
      Settings().Load();
    if (!Settings().Language.empty()) Language().Select(Settings().Language);
    InstallToolkitTranslations(Language().CurrentName());
    // What Qt's file dialogs remember stays apart from the other Qt programs' (GUI.FileDialogs.h).
    KeepFileDialogMemoryIn(settingsFolder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "palinxgui: %s\n", e.what());
    return 2;
  }
  SwitchToDarkMode();
  InstallMessageBoxes();
  KeepWindowsOnScreen();
  // The command line's paths are made full before the program leaves the folder it was started in.
  auto window = std::make_unique<TfmMainView>(LeaveWorkingFolder(QApplication::arguments()));
  // A window that has begun to close takes no hand-over: a start then waits for this program to
  // end and opens a window of its own.
  window->OnQuitting = [] { CurrentAppInstance()->BeginQuitting(); };
  CurrentAppInstance()->OnMessage = [w = window.get()](TAppInstance*, const QStringList& args) {
    RunGuarded([w, &args] { w->OnSecondInstance(args); });
  };
  window->show();
  const int rc = QApplication::exec();
  CurrentAppInstance()->OnMessage = nullptr;
  // A thread of the runner stuck in a call to a drive that does not answer is not waited for, nor
  // is the listing thread of a file dialog (freeing a dialog waits for it, and it may sleep on
  // such a drive): the settings were saved as the window closed, the runner's jobs have ended, and
  // the program ends here, with those calls.
  if (!window->EndJobs() || FileDialogsMade()) {
    EndSingleInstance();
    std::fflush(nullptr);
    std::_Exit(rc);
  }
  window.reset();
  return rc;
}
