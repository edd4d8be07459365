// The program's main window: a tool bar, the image list, menus and an HTML status line with the
// savings meter and the current activity. It owns the job runner, which analyses and trims on its
// worker thread; a 250 ms timer polls the runner on the main thread and brings the list, the
// status line and the commands' enabled states up to date. The window never waits for the engine.
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/app/App.Jobs.h"
#include "gui/GUI.Texts.h"

class QAction;
class QMenu;
class QTimer;
class TCommonStringTree;
class TImageList;
class TGuiHtmlView;
class TfmManual;

class TfmMainView : public QMainWindow {
 public:
  explicit TfmMainView(const QStringList& arguments);
  ~TfmMainView() override;

  void RefreshView();
  // What the empty list says: how to list images, or the folder being looked in and whether its
  // drive answers.
  static std::string EmptyListText(const TActivity& activity);
  void UpdateActions();
  void AddPath(const std::string& path);
  void OnSecondInstance(const QStringList& arguments);
  void CollectTrimmableSelection(std::vector<TImageItem*>& items);
  void PollTimer();
  // The next refresh rebuilds the list from the runner's items, as when the runner counts a change.
  void MarkListStale() { lastChangeCounter_ = -1; }

  // Called once the window has agreed to close, before its settings are saved: from then on the
  // program is quitting.
  std::function<void()> OnQuitting;

  TJobRunner& Runner() { return *runner_; }
  // Ends the runner's threads before the window goes, waiting a moment at most: false when one is
  // still in a call to a drive that does not answer. The window must then not be freed (that
  // would wait for the call); the program ends instead.
  bool EndJobs();
  TImageList& List() { return *list_; }
  TGuiHtmlView* StatusView() { return status_; }

  // The commands.
  void AddFiles();
  void AddFolder();
  void SaveReport();
  void Trim();
  void Stop();
  void Remove();
  void RemoveAll();
  void ShowInFolder();
  void About();
  // Puts the disks of the selected rows that show an interrupted trim's leftover in order, the
  // way the console's recover does, and analyses them again.
  void CleanUp();
  void ShowManual();
  // The list's pop-up menu, from the keyboard.
  void ShowListMenu();

  QAction *acAddFiles, *acAddFolder, *acSaveReport, *acExit, *acTrim, *acStop, *acRemove, *acRemoveAll, *acShowInFolder,
      *acUserManual, *acWebSite, *acAbout;
  QAction* acCleanUp = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateActions();
  void CreateMenus();
  void BuildLanguageMenu();
  // Clean Up goes below Remove All in the Image menu and the list's pop-up menu.
  void AddCleanUpCommand();
  std::vector<TImageItem*> LeftoverSelection();
  void LanguageItemClick(QAction* item);
  void UpdateStatusLine(const std::string& activityLine);
  bool CanPrompt() const;
  void CheckPortableLocation();
  void PromptInterruptedTrim();
  // The images a trim in place was under way in when the program last ended (TrimsInPlace of the
  // settings) are listed again when a leftover of it is beside them, so that Clean Up is offered;
  // looked at on the runner's looking thread.
  void ListInterruptedTrims();
  // Kept in the settings before their trims start, the images a trim in place is for; forgotten
  // once no trim is queued or running in them and no leftover is beside them (or they left the
  // list).
  void RememberTrimsInPlace(const TTrimTargetArray& targets);
  // Queues the trim dialog's targets, all or none: false, and none queued, when one of their
  // images can no longer be trimmed (another program took it since the dialog's last check).
  bool QueueTargets(const TTrimTargetArray& targets);
  void ForgetEndedTrims();
  void SaveWindowSettings();
  // Removes the items from the list but the image of the running job, which stays with a word
  // of why.
  void RemoveItems(const std::vector<TImageItem*>& items);
  // Removes those of the items still listed; the one the runner keeps (its job runs), or null.
  TImageItem* RemoveListed(const std::vector<TImageItem*>& items);
  // The images with a trim running or waiting.
  std::vector<const TImageItem*> PendingTrims();
  // Asks what closing the window does to the trims pending, and does it; true when the window may
  // close now. A trim in place past its last stop (replacing its image) is let finish: the window
  // closes by itself once it is done.
  bool AskToExit();
  // The question about the trims that exiting asks now: eqNone when none are pending, eqRunning
  // while the running one can be stopped, eqReplacing once one replaces its image.
  enum TExitQuestion : int32_t { eqNone, eqRunning, eqReplacing };
  TExitQuestion ExitQuestionNow();
  // Asks the exit question of that kind (ask shows it), noting it as shown meanwhile; the answer.
  bool AskExitQuestion(TExitQuestion kind, const std::function<bool()>& ask);
  // At each poll while an exit question is shown: one that no longer fits the trims (the trim
  // passed its last stop, or ended) is closed, and AskToExit asks what fits them now.
  void FollowExitQuestion();
  // The name of the image a trim in place is replacing (past its last stop), or empty.
  std::string ReplacingImage();
  // Stops every job, unless a trim is replacing its image: false then, and nothing is stopped.
  bool StopUnlessReplacing();
  // After "Stop and Exit" stopped every job: waits for the worker, and tells of each of the pending
  // images that a trim finishing in the meantime replaced.
  void StopTrimsForExit(const std::vector<const TImageItem*>& pending);
  void LogStates();

  std::unique_ptr<TJobRunner> runner_;
  int32_t lastChangeCounter_ = -1;  // the runner's change count the list was last rebuilt at
  std::unique_ptr<TCommonStringTree> tree_;
  std::unique_ptr<TImageList> list_;
  TGuiHtmlView* status_ = nullptr;
  QTimer* pollTimer_ = nullptr;
  QMenu* languageMenu_ = nullptr;
  TfmManual* manual_ = nullptr;  // made at the first F1, owned by the window
  TRateState rateState_;
  bool portableCheckPending_ = false;
  bool shown_ = false;
  bool exitWhenDone_ = false;                             // "Exit When Done": the window closes once the runner is idle
  TExitQuestion exitQuestion_ = eqNone;                   // the exit question shown now
  bool exitQuestionMoved_ = false;                        // it was closed as the trims moved on
  std::shared_ptr<std::atomic<bool>> interruptedLooked_;  // ListInterruptedTrims' look has ended
  QWidget* listWidget_ = nullptr;                         // the list's widget, whose menu key this window handles
  std::string emptyText_;                                 // what the empty list says (EmptyListText)
  std::string emptyLogged_;                               // the empty list's text last written to the state log
  std::string statusLogged_;                              // the idle status line last written there
  std::vector<TImageItem*> lastUnanswered_;               // the images whose look could not be made at the last refresh
  std::string lastStatusHtml_;
  bool lastStatusDark_ = false;
  TRunnerTotals totals_;
  // With PALINX_GUI_LOG set, every change of a row's status or savings is appended there as
  // "name<TAB>status<TAB>savings in bytes (-1 none)", so that scripts driving the window can wait
  // for states and read what the list promises; "(window)<TAB>Quitting" once the window has agreed
  // to close, and "(exit question)<TAB>running" or "replacing" as such a question is shown.
  std::FILE* log_ = nullptr;
  std::map<const TImageItem*, std::string> logged_;
};

// Runs a handler of a window event; an exception that escapes it is reported in an error box
// (after the handler has returned) and never ends the program.
void RunGuarded(const std::function<void()>& handler);
