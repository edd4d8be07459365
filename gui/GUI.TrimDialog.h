// The trim dialog: replace each image in place or save copies to a folder, which discardable
// files to leave out, whether copies are verified. While the choices change it plans the outputs
// with the job runner, looks for name clashes and free space, and shows the expected savings, the
// errors and the warnings as HTML notes; its Trim button is enabled only when nothing blocks.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/app/App.Jobs.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;
class QTimer;
class TGuiHtmlView;
struct TPlanAsk;
struct TPlanFound;
struct TPlanRun;

class TfmTrimDialog : public QDialog {
 public:
  explicit TfmTrimDialog(QWidget* owner);
  void Setup(TJobRunner& runner, const std::vector<TImageItem*>& items);
  // Queues the targets once Trim's checks have passed, before the dialog closes: false when an
  // image can no longer be trimmed (another program took it after the last check), and nothing
  // was queued. The dialog then stays open and names the image left out, as it does for one taken
  // before Trim was pressed. Without it the caller queues Targets() once the dialog is accepted.
  using TQueue = std::function<bool(const TTrimTargetArray& targets)>;
  void SetQueue(TQueue queue) { queue_ = std::move(queue); }
  void UpdatePlan(bool checkExisting, bool recheck);
  const TTrimTargetArray& Targets() const { return targets_; }
  // The images the plan left out because a trim with the chosen discards frees nothing in them.
  int32_t LeftOut() const { return static_cast<int32_t>(candidates_.size() - freeing_.size() - refused_.size()); }
  // The images a trim in place leaves out because it would refuse to replace them (another name
  // of the file, a folder or file that cannot be changed...); a copy may still be made of them.
  int32_t RefusedInPlace() const { return static_cast<int32_t>(refused_.size()); }
  // The images the plan left out because an interrupted trim left files beside them: a trim
  // would find them in its way, and Clean Up has to put the disk in order first.
  int32_t WithLeftovers() const { return static_cast<int32_t>(leftovers_.size()); }
  // The images whose file is no longer at its name, and the ones that can no longer be trimmed
  // as analysed (changed since and analysed again, in use by another program, declined or failed
  // since): no figure of them is offered, no trim started; the notes tell each by its reason.
  const std::vector<TImageItem*>& Gone() const { return gone_; }
  const std::vector<TImageItem*>& Renewing() const { return renewing_; }
  // The images whose drive does not answer: left out, named in the notes.
  const std::vector<TImageItem*>& Waiting() const { return waiting_; }

  // What the notes show, and whether Trim may be pressed.
  const std::string& ErrorText() const { return error_; }
  // Why the copies cannot be written into the folder, shown beside it (lbFolderNote); empty when
  // nothing refuses them. Trim is off while it is not.
  const std::string& FolderNoteText() const { return folderNote_; }
  const std::string& WarningText() const { return warning_; }
  bool OkEnabled() const;
  std::string FolderText() const;
  // The choices the last space check was made for ("replace|folder|page|hibernation").
  const std::string& SpaceKey() const { return spaceKey_; }

  QRadioButton* rbReplace = nullptr;
  QRadioButton* rbCopy = nullptr;
  QLineEdit* edFolder = nullptr;
  QPushButton* btBrowse = nullptr;
  QCheckBox* cbPageSwap = nullptr;
  QCheckBox* cbHibernation = nullptr;
  QCheckBox* cbVerify = nullptr;
  QLabel* lbWhat = nullptr;
  QWidget* pnFolderNote = nullptr;  // the picture and lbFolderNote, under the folder's field
  QLabel* lbFolderNote = nullptr;
  TGuiHtmlView* hvNotes = nullptr;
  QPushButton* btOk = nullptr;
  QPushButton* btCancel = nullptr;

  // Trim (accepting) checks the plan again, makes the folder the copies go to and looks for copies
  // already there on the runner's looking thread, and closes once that answers: the dialog keeps
  // answering meanwhile, and says after a while that it waits for the drive. Cancel closes it at
  // once.
  void done(int result) override;
  // A Trim whose checks have not answered yet.
  bool Checking() const { return check_ != nullptr; }
  // Those checks have answered, and what they found waits for the dialog's next poll.
  bool CheckAnswered() const;
  // A plan of the choices shown that has not answered yet.
  bool Planning() const { return plan_ != nullptr; }

  // The size of a scrolled part's view: the part's own when it fits the room, else the room's
  // height with a scroll bar beside the part.
  static QSize BodyViewSize(QSize body, QSize room, int scrollBarWidth);
  // The heights of the choices' and the notes' views in a room of that height, for choices and
  // notes of those heights: the choices whole as long as the notes keep minNotes (or all of
  // theirs, when less), the notes the rest; each scrolls what its view does not show.
  static std::pair<int, int> SplitRoom(int room, int choices, int notes, int minNotes);
  QScrollArea* scBody = nullptr;   // the choices
  QScrollArea* scNotes = nullptr;  // the notes, above the buttons

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void OptionChange(QObject* sender);
  void BrowseClick();
  bool CheckClose();
  void RenderNotes(const TDiscardChoice& choice);
  void CollectFreeing(const TDiscardChoice& choice, bool replace);
  // Plans again when what the runner knows of the images changed since the notes were made (a
  // row turned "In use", went away, was analysed again), so that the notes, the heading and the
  // figures follow the list while the dialog is open.
  void FollowRows();
  void TakePartition(const TPlanFound& found);
  // The dialog's choices as a plan asks for them.
  TPlanAsk AskOfChoices(bool checkExisting, bool recheck) const;
  // Enables the controls of copies, and gives the verify choice back, for the output chosen.
  void ShowOutputChoice(bool replace);
  // Shows a plan that was made for ask: the notes, the errors, and whether Trim may be pressed.
  void ApplyPlan(const TPlanAsk& ask, const TPlanFound& found);
  // The checks of Trim: the plan again (second: the folder made and its copies looked for).
  void StartCloseCheck(bool second);
  // Has the plan made on the looking thread (replacing one still running), and shows it once it
  // answers (PlanAnswered); meanwhile, after a while, the notes say that the dialog waits for the
  // drive (ShowUnanswered) and Trim waits.
  void StartPlan(TPlanAsk ask);
  void DropPlan();
  void PlanAnswered();
  void ShowUnanswered(const TPlanAsk& ask);
  // The notes say that the checks of Trim wait for the drive.
  void ShowCheckUnanswered();
  void CheckTick();
  void CloseCheckAnswered();
  void DropCheck();
  void AcceptChoices();
  // Sizes the views of the choices and the notes to them and to the screen; where both do not
  // fit whole, the dialog's spacings close up first.
  void FitBody();
  // Sets the spacings of the choices and around the notes and the buttons: roomy, or close.
  void ApplySpacing(bool close);
  // With PALINX_GUI_LOG set, appends whether the choices and the notes are whole in view.
  void LogView();
  // Where the outputs begin and the folder's row ends in the choices.
  void OutputsSpan(int& top, int& bottom) const;
  // Scrolls the choices as little as it takes to show both outputs and the folder's row whole
  // (the view is made tall enough for them where the screen allows).
  void KeepOutputsInView();
  // Whether the images a trim would free space in can all be trimmed only to copies (their rows
  // say "Ready for a copy"), as the runner knows them: the dialog then opens on copies.
  bool OnlyCopiesFree() const;
  // With PALINX_GUI_LOG set, appends the output chosen, Trim's state and the notes there when
  // they changed.
  void LogState();

  TJobRunner* runner_ = nullptr;
  std::vector<TImageItem*> items_;
  std::vector<TImageItem*> gone_;        // the items whose file is no longer there
  std::vector<TImageItem*> waiting_;     // the items whose drive does not answer
  std::vector<TImageItem*> renewing_;    // the items analysed again, or no longer to be trimmed for another reason
  std::vector<TImageItem*> leftovers_;   // the items with an interrupted trim's leftover
  std::vector<TImageItem*> candidates_;  // the items left: analysed, unchanged, without a leftover
  std::vector<TImageItem*> freeing_;     // of those, the ones a trim with the current choice frees space in
  std::vector<TImageItem*> refused_;     // and the ones it would free space in that a trim in place refuses
  TTrimTargetArray targets_;
  bool loading_ = false;
  bool verifyChoice_ = true;
  TSpaceReport space_;
  std::string spaceKey_;
  // What the copies take as the last space check of them counted it (on a volume that keeps no
  // holes, their whole length), for the images and choice it was made for; Bytes -1: none.
  struct TCopiesFigure {
    std::vector<TImageItem*> Items;
    TDiscardChoice Choice{};
    std::string Folder;
    int64_t Bytes = -1;
  } copiesFigure_;
  std::string error_, warning_, folderNote_;
  std::shared_ptr<TPlanRun> check_;  // the running checks of Trim, or null
  std::shared_ptr<TPlanRun> plan_;   // the running plan of the dialog's choices, or null
  QTimer* checkTimer_ = nullptr;     // polls check_ and plan_ while they run
  QTimer* folderTimer_ = nullptr;    // runs while the folder typed waits for a pause to be planned
  QTimer* followTimer_ = nullptr;    // looks at the images' rows while the dialog is open
  std::string logged_, loggedView_;
  // The spacer items and group columns whose spacings close up (ApplySpacing).
  struct {
    QSpacerItem *Caption = nullptr, *AfterOutput = nullptr, *AfterOptions = nullptr, *AfterNotes = nullptr;
    QSpacerItem *Outputs = nullptr, *Folder = nullptr;
    QVBoxLayout *Output = nullptr, *Options = nullptr;
  } spaces_;
  int gap_ = 0;         // the gap between the notes and the buttons
  int fitHeight_ = 0;   // the height of the room on the screen the views were last fitted to
  bool close_ = false;  // the spacings have closed up
  QElapsedTimer checkClock_, planClock_;
  bool folderIsDir_ = false;  // the last plan found plannedFolder_ to be a folder
  std::string plannedFolder_;
  size_t shownBefore_ = 0;  // gone and renewing images the notes told of when Trim was pressed
  TQueue queue_;
};

// A folder given in full: a drive letter, a colon and a separator, or a path that begins with a
// separator (two for a network share).
bool IsFullFolderPath(const std::string& folder);
