// The folders Qt looks in on the window's thread of its own accord: the icon themes (a file dialog
// or a message box looks its icons up there, and loads them from there), the file-type database
// (the file dialogs ask it about the files they list, and every few seconds it looks whether its
// folders changed), the cursor library's themes (a cursor shape is looked up as the pointer first
// takes it) and the keyboard's compose table (read at the first key a text field takes). Several are in the home folder
// (~/.icons, ~/.local/share/icons,
// ~/.local/share/mime, ~/.XCompose), and a home on a network share or a FUSE volume may stop answering, before
// the program starts or while it runs: the window's thread would then wait in such a look for as
// long as the drive does not answer.
//
// So each of those folders is asked once, as the program starts, on a thread of its own, and
// stays only when it answered within kLookupWaitMs and lies on a drive that does not stop answering
// on its own: not a FUSE volume nor a network file system (WritersUnseen tells them). Qt then looks
// in the folders that stay, and in no other, for the whole run; a folder left out is asked again
// at the next start. (A folder that answers at the start but lies on such a drive is left out all
// the same: Qt would look in it later, when the drive may have stopped.) On Windows nothing
// changes.
#pragma once

#include <QProcessEnvironment>
#include <cstdint>
#include <string>
#include <vector>

// As long as the file dialogs wait for a folder before they say that its drive does not answer.
constexpr int32_t kLookupWaitMs = 750;
// How long the start waits for the home folder: an automounted home is mounted at the first look
// at it, which may take a second or two; one that does not answer waits for ever.
constexpr int32_t kHomeWaitMs = 3000;

// The folders (in the order given) that answer within waitMs and lie on drives that do not stop
// answering on their own, each asked on a thread of its own. A folder that is not there counts by
// the nearest folder above it that is (Qt only looks whether it is there, and that look waits on
// the drive too).
std::vector<std::string> FoldersThatStay(const std::vector<std::string>& folders, int32_t waitMs = kLookupWaitMs);

// Gives Qt only the folders that stay: its icon theme and fallback search paths, the data folders
// its file-type database reads (XDG_DATA_HOME and XDG_DATA_DIRS, set in this process) and the
// cursor library's path (XCURSOR_PATH); where the user's compose tables do not stay, the
// locale's system table (XCOMPOSEFILE). Call once the application object is made, before any
// window is.
void KeepToolkitLookupsOnSteadyDrives();

// Asks whether the home folder (HOME) answers, before anything else of the program or of the
// libraries it loads looks there: Qt its logging rules and settings, fontconfig its user
// configuration and fonts (~/.fonts.conf, ~/.fonts), Xlib the user's resources (~/.Xdefaults) and
// the X server's cookie (~/.Xauthority), the program its settings and GTK's; a home on a drive that
// has stopped answering before the program starts would hold the start there, before any window.
// The home is asked on a thread of its own whether it is there and how much room its drive has (a
// question no cache answers). Where that has not answered within waitMs, this process takes
// "/nonexistent" for its home, as a user without one has, and forgets the variables that name
// folders or files under the home (XDG_CONFIG_HOME, XAUTHORITY...): what they name is then looked
// for where nothing is found, at once, and nothing is written there. Programs this one starts get
// the variables as they were (StartedProgramEnvironment). Call first thing in main, before the
// application object is made. Returns the home that did not answer; empty where it did, or where
// no home is set (and on Windows).
std::string KeepStartOffStoppedHome(int32_t waitMs = kHomeWaitMs);
// The home this process takes for one that did not answer.
constexpr const char* kNoHome = "/nonexistent";

// The home folder that did not answer at the start (KeepStartOffStoppedHome); empty when none.
std::string StoppedHome();

// Whether the home folder stayed (true until KeepToolkitLookupsOnSteadyDrives asked): Qt's file
// dialog looks it up on the window's thread as it is made, to put it in its side bar.
bool HomeOnSteadyDrive();

// The environment for a program this one starts: the variables KeepToolkitLookupsOnSteadyDrives
// changed are as they were.
QProcessEnvironment StartedProgramEnvironment();
