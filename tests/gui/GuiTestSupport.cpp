/*
 * Builds disk images with shell tools and enters them in a TJobRunner in a chosen state. MakeExt4
 * and MakePartitioned write over MakeDisk's random bytes, and AddReady analyses a file in the
 * calling thread. TWindowTest gives each test default settings and its own configuration folder.
 */
#include "tests/gui/GuiTestSupport.h"

#include <QByteArray>

#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "gui/GUI.Common.h"
#include "gui/GUI.MessageBox.h"
#include "gui/GUI.Settings.h"

namespace guitest {

void RegisterEngine() {
  // The static's initialiser runs once per process, so fixtures and AddReady can all call this
  // without registering twice.
  static const bool done = [] {
    RegisterContainerFormats();
    RegisterVolumeReaders();
    return true;
  }();
  (void)done;
}

void MakeDisk(const std::string& path, int mib, const std::string& script) {
  pnxtest::RunOk("head -c " + std::to_string(mib) + "M /dev/urandom > " + pnxtest::Quote(path));
  if (!script.empty())
    pnxtest::RunOk("printf '" + script + "' | PATH=$PATH:/sbin:/usr/sbin sfdisk -q " + pnxtest::Quote(path));
}

void MakeExt4(const std::string& path, int mib) {
  MakeDisk(path, mib, "");
  // Without nodiscard, mkfs could punch holes in the file and lose the random bytes in its free
  // blocks.
  pnxtest::RunOk("PATH=$PATH:/sbin:/usr/sbin mkfs.ext4 -q -F -E nodiscard " + pnxtest::Quote(path));
}

void MakePartitioned(const std::string& path) {
  MakeDisk(path, 8, kExtended);
  // The offset is sector 2048 * 512, and 3072k is 6144 sectors, so the file system exactly fills
  // kExtended's primary partition.
  pnxtest::RunOk("PATH=$PATH:/sbin:/usr/sbin mkfs.ext4 -q -F -E offset=1048576,nodiscard " + pnxtest::Quote(path) +
                 " 3072k");
}

TImageItem* AddReady(TJobRunner& runner, const std::string& path) {
  RegisterEngine();
  TRunnerLock lock(runner);
  TImageItem* item = runner.AddImage(path, cfAuto);
  // Stamped as the runner's analysis stamps the files it read (plain files only): a change since shows.
  const bool plain = PathKind(path) == pkFile;
  // Taken before the analysis, so a write during it also shows as a change.
  const std::vector<TStampedFile> stamps = plain ? StampFiles({path}) : std::vector<TStampedFile>{};
  item->SetAnalysis(AnalyseFile(path, cfAuto));
  // The stamps cover path alone, so they are kept only when the analysis lists one file.
  if (item->Analysis->Files().size() == 1) item->Stamps = stamps;
  item->AnalysisState = asReady;
  item->Busy = false;
  return item;
}

TImageItem* AddDeclined(TJobRunner& runner, const std::string& path) {
  TRunnerLock lock(runner);
  TImageItem* item = runner.AddImage(path, cfAuto);
  item->AnalysisState = asDeclined;
  item->AnalysisReason = "no recognised container signature";
  item->AnalysisReasonKind = rkNotImage;
  item->Busy = false;
  return item;
}

void TWindowTest::SetUp() {
  if (!pnxtest::HaveTool(tool_)) GTEST_SKIP() << tool_ << " is not installed";
  RegisterEngine();
  qputenv("PALINX_CONFIG_DIR", QByteArray::fromStdString(dir_ / "config"));
  Settings() = TSettings{};
  InstallMessageBoxes();
}

void TWindowTest::TearDown() {
  SetBoxHost(nullptr);
  qunsetenv("PALINX_CONFIG_DIR");
}

}  // namespace guitest
