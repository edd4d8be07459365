// The program's file dialogs (Add Files, Add Folder, Save Report and the trim dialog's folder for
// copies), made so that no drive ties the window to it.
//
// Qt's own file dialog lists a folder on a thread of the dialog's own, and that thread sleeps in a
// call to a drive that does not answer: a folder that merely holds the mount point of such a drive
// is enough (a home folder holding a network share). Deleting the dialog waits for that thread, so
// no file dialog is deleted while the program runs: each kind is made once and kept, hidden, and
// one whose listing has not answered when it is wanted again is set aside (kept as well) and
// another made. A program that made any ends without freeing them (FileDialogsMade).
//
// The dialog itself looks at the folder it is shown on the window's thread: so the folder a dialog
// starts in is first asked of the runner's looking threads (StartFolder), and one that does not
// answer now is passed over for one that does. As it is made, a dialog's model also looks at the
// program's working folder on that thread (the model starts in "."): the program therefore leaves
// the folder it was started in once its command line is resolved (LeaveWorkingFolder), and offers
// that folder to the dialogs as one to start in, asked like the others.
//
// What the user steers a dialog to is asked of the looking threads first too: each path typed or
// pasted into the name field before the dialog completes it, selects it, sets its OK button by it
// or accepts it (until they answer, the dialog waits and the window answers; OK waiting on a drive
// says that it does not answer), and the folder Back, Forward, a double-click, the "Look in" list,
// the side bar, Parent, Backspace, the home key or New Folder goes into or makes a folder in (one
// that does not answer in kFolderWaitMs is not gone into, and the dialog says its drive does not
// answer; Back and Forward keep it in the dialog's history, to be gone into once it answers).
// The dialog's model adds no change watch to the folders it lists (that is done on the window's
// thread, and waits on such a drive): a dialog shown again lists its folder afresh.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QFileDialog;
class QWidget;
class TJobRunner;

enum TFileDialogKind : int32_t { fdAddFiles, fdAddFolder, fdSaveReport, fdCopiesFolder, fdKindCount };

// How long the folder a dialog prefers may take to answer before the next that answers is taken,
// and how long the choice waits at most before it takes the system's root folder (and a step into
// a folder, or OK, before the dialog says that the folder's drive does not answer).
constexpr int32_t kFolderPatienceMs = 250;
constexpr int32_t kFolderWaitMs = 750;

// Whether a path is a folder: asked on a looking thread (the default asks the file system, and
// its drive a question no cache answers, as a cache may answer for a drive that does not).
using TFolderTest = std::function<bool(const std::string& path)>;

// The first of the folders (in the order given) that is a folder and answers now, each asked on
// the runner's looking threads while the caller waits: one that has not answered within
// kFolderPatienceMs gives way to a later one that has, and one whose earlier question has still not
// answered is not asked again (it would take another looking thread). Paths that are not full
// are left out. The system's root folder when none answers within kFolderWaitMs. (The times may be
// set: a test on a loaded machine gives the looking threads longer to answer.)
std::string StartFolder(TJobRunner& runner, const std::vector<std::string>& folders, const TFolderTest& isFolder = {},
                        int32_t patienceMs = kFolderPatienceMs, int32_t waitMs = kFolderWaitMs);

// What a dialog of a kind is set to each time it opens, once it shows its start folder: its
// caption, mode, filters and the name it suggests.
using TFileDialogSetup = std::function<void(QFileDialog&)>;

// Shows the kept dialog of the kind modally over owner and returns the files chosen (empty when
// cancelled). It starts in the first folder of `wanted`, the folder it was left in last time
// (kept in the settings, TSettings::DialogFolders), the folder the program was started in and the
// home folder that answers now (StartFolder). A suggested name is put in that folder, so that the
// dialog never looks it up relative to a working folder. The folder it is left in is saved in the
// settings as it closes: the program may end without freeing it (FileDialogsMade).
QStringList RunFileDialog(TJobRunner& runner, QWidget* owner, TFileDialogKind kind,
                          const std::vector<std::string>& wanted, const TFileDialogSetup& setup,
                          const QString& suggestedName = {});

// Makes the paths among the arguments full (those that are not switches, beginning with "-"),
// keeps the working folder as one the dialogs may start in, and moves the program's working
// folder to the system's root folder, which answers while the program runs: a drive holding the
// folder it was started in may stop answering, and Qt's dialogs look at the working folder on the
// window's thread. Returns the arguments with their paths made full.
QStringList LeaveWorkingFolder(const QStringList& arguments);

// Whether the program made a file dialog: it must then end without freeing it (and without waiting
// for the threads of the dialogs set aside), once what it saves is saved.
bool FileDialogsMade();
// How many dialogs are set aside now: their listing had not answered when wanted again, and has
// not answered since they were last passed over.
int32_t FileDialogsSetAside();

// Keeps what Qt's file dialogs remember (the folder visited last, the history of folders, the
// side bar's places) in the given folder, not in the file that every Qt program of the user
// shares: a dialog looks at a remembered folder on the window's thread as it is made, and the place
// another program visited last may be on a drive that does not answer. Call before the first
// dialog is made.
void KeepFileDialogMemoryIn(const std::string& folder);
