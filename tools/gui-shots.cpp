// Screenshots of the desktop program's windows for looking at: the main window with rows in every
// state, the trim dialog (replace, and copies with an error), a message box of every kind and the
// about box, each in the light and the dark scheme; with --languages the main window and the trim
// dialog in every language of the translation table instead. Images are made here with sfdisk and
// mkfs. Usage: gui-shots OUT-FOLDER [--languages]
#include <QApplication>
#include <QDir>
#include <QRadioButton>
#include <QTemporaryDir>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "engine/app/App.TrimDriver.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "gui/GUI.About.h"
#include "gui/GUI.Common.h"
#include "gui/GUI.ImageList.h"
#include "gui/GUI.Lang.h"
#include "gui/GUI.MainView.h"
#include "gui/GUI.MessageBox.h"
#include "gui/GUI.Settings.h"
#include "gui/GUI.TrimDialog.h"
#include "gui/platform/DarkMode.h"

namespace {

// Fills the program's own windows with states set by hand and saves each as a PNG. main sets Out
// and Folder, makes three disk images in Folder and registers the formats and readers, all before
// the first window, because the window functions build paths from these globals and analyse those
// images. It then calls the window functions once for each scheme or language, with a suffix that
// keeps the file names apart. The rows name files that are never made; Ready gives them the
// analysis of one of the three images instead. Everything ends in Save, which shows the window,
// lets events run and grabs it.
std::string Folder;
// The pictures go here and stay after the run; Folder is removed with the temporary folder that
// main owns.
std::string Out;

bool Sh(const std::string& command) { return std::system(command.c_str()) == 0; }

void Save(QWidget& w, const std::string& name) {
  w.show();
  // Showing a window queues events for its layout and painting, and handling those can queue more,
  // so several passes run before the grab.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  const std::string path = Out + "/" + name + ".png";
  // A picture that cannot be saved is only reported; the run goes on with the next one.
  std::printf("%s: %s\n", path.c_str(), w.grab().save(QString::fromStdString(path)) ? "written" : "FAILED");
}

// The program's own way to its schemes, so the pictures show what users see: light is the
// platform's style under the program's; dark is switched on once and for good, so it comes last.
void SetScheme(bool dark) {
  if (dark)
    TDarkMode::Instance().Apply();
  else
    InstallAppStyle();
}

TImageItem* Item(TJobRunner& r, const std::string& name) { return r.AddImage(Folder + "/" + name, cfAuto); }

// The figures come from analysedPath while the row keeps its own name and path. The analysis runs
// right here, not as a job of the runner. Both AnalysisState and Busy are overwritten, so a caller
// that wants another state sets it after this call, as the rows that are gone or trimming do.
void Ready(TImageItem* item, const std::string& analysedPath) {
  item->SetAnalysis(AnalyseFile(analysedPath, cfAuto));
  item->AnalysisState = asReady;
  item->Busy = false;
}

void MainWindow(const std::string& suffix) {
  TfmMainView w({"palinxgui"});
  w.resize(1000, 600);
  TJobRunner& r = w.Runner();
  TActivity trimming;
  {
    TRunnerLock lock(r);
    const std::string disk = Folder + "/disk.img", empty = Folder + "/empty.img", data = Folder + "/data.img";
    TImageItem* waiting = Item(r, "queued.vhdx");
    TImageItem* analysing = Item(r, "analysing.qcow2");
    TImageItem* ready = Item(r, "server-2019.img");
    TImageItem* nothing = Item(r, "partitioned.img");
    TImageItem* trim = Item(r, "build-agent.img");
    TImageItem* copy = Item(r, "desktop10.img");
    TImageItem* inPlace = Item(r, "desktop2.img");
    TImageItem* stopped = Item(r, "archive.img");
    TImageItem* declined = Item(r, "notes.vhdx");
    TImageItem* failed = Item(r, "unreadable.vmdk");
    TImageItem* inUse = Item(r, "vm-running.qcow2");
    TImageItem* gone = Item(r, "moved-away.vhdx");
    TImageItem* unanswered = Item(r, "on-a-share.img");
    TImageItem* trimDeclined = Item(r, "written-meanwhile.img");
    TImageItem* notFlushed = Item(r, "on-a-failing-disk.img");
    // Comes after the rows are added and before their states are set, so that the values below are
    // the last ones written.
    r.Stop(true);
    waiting->Busy = true;
    analysing->AnalysisState = asAnalysing;
    analysing->Busy = true;
    Ready(ready, data);
    Ready(nothing, disk);
    Ready(trim, data);
    trim->TrimState = tsTrimming;
    trim->Busy = true;
    // All three rows show data.img (16 MiB) as the source and empty.img (8 MiB) as the result.
    // They differ in where the result was saved.
    for (TImageItem* saved : {copy, inPlace, notFlushed}) {
      Ready(saved, data);
      auto report = std::make_unique<TTrimReport>();
      report->Analysis = AnalyseFile(empty, cfAuto);
      // A copy keeps the name after the last "/": the row desktop10.img gets copies/desktop10.img
      // under Folder. In place, the output is the image's own path.
      report->Output =
          saved == inPlace ? saved->Path : Folder + "/copies/" + saved->Path.substr(saved->Path.rfind('/') + 1);
      report->InPlace = saved == inPlace;
      // The lines above treated this row as a copy, since only inPlace matches there; here it
      // becomes a trim in place that also carries a NotDurable note about its ".palinx-old" file.
      if (saved == notFlushed) {
        report->InPlace = true;
        report->Output = saved->Path;
        report->NotDurable = {ndDiskOldDeleted, saved->Path, saved->Path + ".palinx-old", "Input/output error"};
      }
      // The report is moved into the item, so it has to be complete by now and cannot be used
      // afterwards.
      saved->SetTrimReport(std::move(report));
      saved->TrimState = tsSaved;
    }
    // Another program wrote into the image while its trim in place copied it.
    Ready(trimDeclined, data);
    trimDeclined->TrimState = tsDeclined;
    trimDeclined->TrimReason = trimDeclined->Path + " is in use by another program; the image was left as it is";
    trimDeclined->TrimReasonKind = rkInUse;
    Ready(stopped, disk);
    stopped->TrimState = tsStopped;
    declined->AnalysisState = asDeclined;
    declined->AnalysisReason = "no recognised container signature";
    declined->AnalysisReasonKind = rkNotImage;
    failed->AnalysisState = asFailed;
    failed->AnalysisReason = "cannot read the file: Input/output error";
    failed->AnalysisReasonKind = rkIo;
    inUse->AnalysisState = asDeclined;
    inUse->AnalysisReason = inUse->Path + " is in use by another program";
    inUse->AnalysisReasonKind = rkInUse;
    // Gone after it was analysed: the figures of that analysis are no longer shown.
    Ready(gone, disk);
    gone->Gone = true;
    gone->AnalysisState = asFailed;
    gone->AnalysisReasonKind = rkIo;
    Ready(unanswered, data);
    // This row has no state of its own for being unanswered: it is a ready one, and only its place
    // in the activity's list sets it apart.
    trimming.Unanswered = {unanswered};
    trimming.Kind = jkTrim;
    trimming.Item = trim;
    trimming.Phase = 1;
    // 45 of 100, so the progress is drawn at 45 percent.
    trimming.Done = 45;
    trimming.Total = 100;
    w.RefreshView();
    // The activity exists only in this function and is never given to the runner, so the list gets
    // it directly. The nodes below are looked up after this, in the tree as it was just rebuilt.
    w.List().Rebuild(r.Items(), trimming, Settings().DiscardChoice());
    TCommonStringTree& tree = w.List().Tree();
    tree.SetExpanded(w.List().NodeOfItem(ready), true);
    tree.SetSelected(w.List().NodeOfItem(copy), true);
  }
  Save(w, "main-" + suffix);
  r.RemoveAll();
}

// Saves four pictures, or with replaceOnly just the first two, which show the trim in place.
void TrimDialogs(const std::string& suffix, bool replaceOnly = false) {
  TJobRunner r;
  std::vector<TImageItem*> items;
  {
    TRunnerLock lock(r);
    for (const char* n : {"server-2019.img", "desktop.img"}) {
      TImageItem* i = Item(r, n);
      Ready(i, Folder + "/data.img");
      items.push_back(i);
    }
  }
  // Set before the dialog is made. Settings() outlives this call, and the end of a full run leaves
  // Replace off, so each call has to turn it on again.
  Settings().Replace = true;
  {
    TfmTrimDialog d(nullptr);
    d.Setup(r, items);
    Save(d, "trim-replace-" + suffix);
  }
  // The notes of images left out: moved away, changed since analysed, in use by another program,
  // refused in place.
  {
    TRunnerLock lock(r);
    // A copy, so that items keeps just the two ready images for the dialogs further down.
    std::vector<TImageItem*> more = items;
    const struct {
      TInPlaceObstacle Obstacle;
      const char* Message;
    } refusals[] = {
        {obHardLinks,
         " has 2 names (hard links); replacing it would free nothing: remove the other names, or save a trimmed copy"},
        {obReadOnly, " is read-only; clear that to trim the image in place, or save a trimmed copy"},
        {obInUse, " is in use by another program; the image was left as it is"},
        {obOtherOwner,
         " belongs to another user or group, which the trimmed copy could not keep; run as root or as its owner, or "
         "save a trimmed copy"},
        {obNotPlainFile, " is not a plain file; it is not replaced"}};
    // n + 1 runs from 1 to 5. The first four rows become refused-1.img to refused-4.img; at 5, the
    // size of the table, the name is 8 + 88 + 4 = 100 characters.
    int n = 0;
    for (const auto& refusal : refusals) {
      // The last one has a name of 100 characters, which the note breaks within its width.
      const std::string name = n + 1 == static_cast<int>(std::size(refusals))
                                   ? "refused-" + std::string(88, 'n') + ".img"
                                   : "refused-" + std::to_string(n + 1) + ".img";
      ++n;
      TImageItem* i = Item(r, name);
      Ready(i, Folder + "/data.img");
      // The table holds only the end of each message, with a leading blank; the item's path goes
      // in front of it.
      i->ReplaceRefusal = {rkCannotSave, refusal.Obstacle, i->Path, i->Path + refusal.Message};
      more.push_back(i);
    }
    TImageItem* gone = Item(r, "moved-away.img");
    Ready(gone, Folder + "/data.img");
    gone->Gone = true;
    gone->AnalysisState = asFailed;
    TImageItem* changed = Item(r, "changed.img");
    Ready(changed, Folder + "/data.img");
    changed->Busy = true;
    // Ready has left figures in the item, but queued and busy again they count as out of date: the
    // image changed since.
    changed->AnalysisState = asQueued;
    TImageItem* held = Item(r, "paused-vm.qcow2");
    Ready(held, Folder + "/data.img");
    held->AnalysisState = asDeclined;
    held->AnalysisReasonKind = rkInUse;
    more.push_back(gone);
    more.push_back(changed);
    more.push_back(held);
    TfmTrimDialog d(nullptr);
    d.Setup(r, more);
    // No image here can be replaced, so the dialog opens on copies: the notes of a trim in place
    // are shown.
    d.rbReplace->setChecked(true);
    d.rbReplace->setFocus();
    Save(d, "trim-left-out-" + suffix);
  }
  if (replaceOnly) return;
  Settings().Replace = false;
  // A folder that is not absolute brings up the dialog's error; the picture after it takes an
  // absolute one.
  Settings().OutputFolder = "relative/folder";
  {
    TfmTrimDialog d(nullptr);
    d.Setup(r, {items[0]});
    Save(d, "trim-copy-error-" + suffix);
  }
  Settings().OutputFolder = Folder + "/copies";
  {
    TfmTrimDialog d(nullptr);
    d.Setup(r, {items[0]});
    Save(d, "trim-copy-" + suffix);
  }
}

void Boxes(const std::string& suffix) {
  // Indexed by the value of TBoxKind, so the names must stand in its order. A new kind needs its
  // name here: with too few, the last entries are null pointers, from which no file name can be
  // built; with too many, the array does not compile.
  static const char* const names[kBoxKindCount] = {
      "information", "warning", "error", "question",     "success", "security", "password", "delete",
      "update",      "stop",    "tip",   "notification", "save",    "settings", "add",      "plain"};
  for (int k = 0; k < kBoxKindCount; ++k) {
    TBoxSpec boxDef;
    // Fills the whole spec, so the changes for single kinds have to follow it.
    InitBoxSpec(boxDef, static_cast<TBoxKind>(k), "Brackenwold Palinor",
                BoxFormat("The report could not be saved to %s.", {"/srv/reports/today.json"}) +
                    "<div class=\"detail\">Cannot save /srv/reports/today.json: Permission denied.</div>");
    if (k == bkQuestion) {
      boxDef.Text = BoxFormat("An earlier trim of %s was interrupted and left files beside it. Clean up now?",
                              {"server-2019.vhdx"});
      boxDef.Buttons = {"Clean Up", "Not Now"};
    }
    if (k == bkPassword) boxDef.Inputs = {{"Key", "", true}};
    if (k == bkSettings) {
      boxDef.Radios = {"Replace each original once verified", "Save copies to"};
      boxDef.CheckBox = "Do not ask again";
    }
    TfmBox box(boxDef, nullptr, nullptr);
    box.Prepare();
    Save(box, std::string("box-") + names[k] + "-" + suffix);
  }
  // What an opener said that fails: a long word among many lines.
  std::string said;
  // 20 lines of noise come before the one that matters. The path in the message has 128 characters
  // without a blank (8 for "/srv/vm/" and 120), which shows how the box copes with a word it
  // cannot break at a space.
  for (int i = 0; i < 20; ++i) said += "[" + std::to_string(i) + ":ERROR:sandbox_linux.cc(376)] seccomp failed\n";
  said += "gio: file:///srv/vm/" + std::string(120, 'x') + ".qcow2: Operation not supported\n";
  TBoxSpec boxDef;
  InitBoxSpec(boxDef, bkError, "Brackenwold Palinor",
              ErrorWithDetailHtml("%s could not be opened.", {"/srv/vm/" + std::string(120, 'x')}, OpenerDetail(said)));
  TfmBox box(boxDef, nullptr, nullptr);
  box.Prepare();
  Save(box, "box-cannot-open-" + suffix);
}

void AboutBox(const std::string& suffix) {
  TfmAbout about(nullptr);
  about.Setup();
  Save(about, "about-" + suffix);
}

}  // namespace

int main(int argc, char** argv) {
  // The last argument 0 keeps a platform that the caller has set. QApplication chooses its
  // platform when it is constructed, so this must come first.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName("Brackenwold Palinor");
  const bool languages = argc == 3 && std::string(argv[2]) == "--languages";
  // A second argument other than --languages also ends here, since languages is then false and
  // argc is 3.
  if (argc != 2 && !languages) {
    std::fputs("usage: gui-shots OUT-FOLDER [--languages]\n", stderr);
    return 2;
  }
  Out = argv[1];
  QDir().mkpath(QString::fromStdString(Out));
  // Has to live until main returns: its destructor deletes the images that the windows refer to.
  QTemporaryDir temp;
  Folder = temp.path().toStdString();
  // Replaces an inherited value too, and comes before the first use of Settings(), because the
  // dialogs' pictures change settings that must not reach the user's own.
  setenv("PALINX_CONFIG_DIR", (Folder + "/config").c_str(), 1);
  RegisterContainerFormats();
  RegisterVolumeReaders();
  InstallMessageBoxes();
  // Makes disk.img with one primary partition and one logical partition at sector 10240, inside
  // the extended one that spans 8192 to 16383; both hold random bytes and no file system.
  // empty.img is a new ext4 volume in a sparse file. data.img is ext4 made over random bytes, and
  // nodiscard keeps mkfs from dropping them, so its free blocks still hold data. The commands are
  // joined by &&, so the first failure ends the run.
  if (!Sh("head -c 12M /dev/urandom > " + Folder +
          "/disk.img && printf 'label: dos\\nstart=2048, size=4096, "
          "type=83\\nstart=8192, size=8192, type=5\\nstart=10240, size=4096, type=83\\n' | sfdisk -q " +
          Folder + "/disk.img && truncate -s 8M " + Folder + "/empty.img && /sbin/mkfs.ext4 -q -F " + Folder +
          "/empty.img && head -c 16M /dev/urandom > " + Folder + "/data.img && /sbin/mkfs.ext4 -q -F -E nodiscard " +
          Folder + "/data.img")) {
    std::fputs("gui-shots: cannot make the images (sfdisk, mkfs.ext4)\n", stderr);
    return 1;
  }
  if (languages) {
    SetScheme(false);
    std::vector<std::string> names;
    Language().ListLanguages(names);
    for (const std::string& name : names) {
      // Selected before the windows are made, so that they are built with this language's texts.
      Language().Select(name);
      std::string file = name;
      // Makes the name fit for a file: "Chinese (Simplified)" would become "Chinese--Simplified-".
      // The cast matters because isalnum is undefined for negative values, which bytes beyond
      // ASCII can have as char.
      for (char& c : file)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
      MainWindow("lang-" + file);
      TrimDialogs("lang-" + file, true);
    }
    return 0;
  }
  for (bool dark : {false, true}) {
    SetScheme(dark);
    const std::string suffix = dark ? "dark" : "light";
    MainWindow(suffix);
    TrimDialogs(suffix);
    Boxes(suffix);
    AboutBox(suffix);
  }
  return 0;
}
