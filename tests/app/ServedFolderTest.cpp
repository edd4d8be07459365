// Trims onto FUSE volumes that serve a folder and number each name on their own (a mergerfs pool,
// an sshfs folder): a name linked to a file there has a number of its own, while the descriptor
// the file was created through keeps the first name's. A copy is written there in every layout
// with nothing left beside it, and a replace is refused in words that say why.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "engine/app/App.Replace.h"
#include "engine/app/App.Swap.h"
#include "engine/app/App.Trim.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"
#include "tests/app/AppFakes.h"
#include "tests/support/FuseMount.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TrimEnd.h"

using pnxtest::Quote;
using pnxtest::RunOk;
using pnxtest::TServedFolder;

namespace {

struct TServedCase {
  const char* What;
  TServedFolder::TKind Kind;
};

const TServedCase kServedCases[] = {
    {"mergerfs pool", TServedFolder::kMergerFs},
    {"sshfs folder", TServedFolder::kSshFs},
};

class ServedFolder : public ::testing::TestWithParam<TServedCase> {
 protected:
  void SetUp() override {
    RegisterContainerFormats();
    RegisterVolumeReaders();
    if (geteuid() != 0) GTEST_SKIP() << "mounting FUSE volumes needs root";
    PNX_REQUIRE_TOOL("mke2fs");
    PNX_REQUIRE_TOOL("qemu-img");
    RunOk("mkdir -p " + Quote(back_) + " " + Quote(dir_ / "files"));
    served_ = std::make_unique<TServedFolder>(GetParam().Kind, back_, dir_ / "served");
    if (!served_->Ok()) GTEST_SKIP() << served_->Missing();
    // An ext4 disk with a file of random bytes: the free blocks mke2fs leaves are zero, so a
    // trimmed copy reads as the disk does.
    RunOk("head -c 3000000 /dev/urandom >" + Quote(dir_ / "files/blob") + " && truncate -s 48M " +
          Quote(dir_ / "disk.raw") + " && mke2fs -q -F -t ext4 -d " + Quote(dir_ / "files") + " " +
          Quote(dir_ / "disk.raw") + " && qemu-img convert -O qcow2 " + Quote(dir_ / "disk.raw") + " " +
          Quote(source_));
  }
  void TearDown() override { served_.reset(); }

  // The names in the folder the volume serves, as the volume beneath tells them.
  std::vector<std::string> Left() const {
    int error = 0;
    std::vector<std::string> names = ListFolderNames(back_, error);
    EXPECT_EQ(error, 0);
    std::sort(names.begin(), names.end());
    return names;
  }

  // The same, once the volume let go of the files closed just before: where the volume serves a
  // folder, a close is told its daemon after the call returns, and a file deleted right after its
  // close lies meanwhile under a hidden name (".fuse_hidden..."), which the daemon removes once it
  // hears of the close, within milliseconds. A file still open keeps it: 5 s tells the two apart.
  std::vector<std::string> LeftOnceLetGo() const {
    std::vector<std::string> names = Left();
    for (int wait = 0; wait < 500 && std::any_of(names.begin(), names.end(), IsFuseHiddenName); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      names = Left();
    }
    return names;
  }

  pnxtest::TTempDir dir_;
  const std::string back_ = dir_ / "back";
  const std::string source_ = dir_ / "disk.qcow2";
  std::unique_ptr<TServedFolder> served_;
};

// Each copy is one path through the create under a hidden name, its link to the temporary name
// and the rename into place: a file of one piece, and a disk of several pieces written in a
// temporary folder and moved in from there. A program that opened the folder's own file is
// unseen through such a volume, so no lease can rule out a holder: a replace there is refused
// before its copy is written, the image is as it was, and nothing is left beside it. The first
// copy's probe link, which tells that the volume numbers names, removes the two names of a probe
// whose process was killed in its milliseconds, and leaves a running one's.
TEST_P(ServedFolder, CopiesAreWrittenInEveryLayoutAndAReplaceIsRefusedInTrueWords) {
  const std::string killed = back_ + "/.palinx-probe-" + std::to_string(apptest::PidOfAnEndedChild()) + "-0123abcd";
  const std::string running = ".palinx-probe-" + std::to_string(getppid()) + "-0123abcd";
  RunOk("touch " + Quote(killed) + " " + Quote(back_ + "/" + running) + " && ln " + Quote(killed) + " " +
        Quote(killed + "-2"));
  struct TOutput {
    const char* What;
    const char* Name;
    TOutputLayout Layout;
    std::vector<std::string> Files;
  };
  const TOutput outputs[] = {
      {"qcow2 copy", "copy.qcow2", olKeep, {"copy.qcow2"}},
      {"VHDX copy", "copy.vhdx", olKeep, {"copy.vhdx"}},
      {"split VMDK copy", "split.vmdk", olSplit, {"split-s001.vmdk", "split.vmdk"}},
  };
  std::vector<std::string> expected = {running};
  for (const TOutput& o : outputs) {
    SCOPED_TRACE(o.What);
    TTrimOptions options = DefaultTrimOptions();
    options.Layout = o.Layout;
    std::string failure;
    try {
      TrimToFile(source_, *served_ / o.Name, options, "", nullptr);
    } catch (const EPnxError& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, "");
    RunOk("qemu-img compare -q " + Quote(source_) + " " + Quote(*served_ / o.Name));
    expected.insert(expected.end(), o.Files.begin(), o.Files.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Left(), expected);
  }

  const std::string image = *served_ / "vm.qcow2";
  RunOk("cp " + Quote(source_) + " " + Quote(image));
  const pnxtest::TTrimEnd end = pnxtest::TrimImage(image, "", true, nullptr);
  EXPECT_TRUE(end.Declined);
  // A pool names the folder it serves; sshfs names its source, whose daemon reads no device or image.
  EXPECT_EQ(end.Message.rfind(image + " may be in use by another program, which cannot be ruled out here (it is on a "
                                      "FUSE volume ",
                              0),
            0u)
      << end.Message;
  EXPECT_NE(end.Message.find("; the image was left as it is: save a trimmed copy instead"), std::string::npos)
      << end.Message;
  RunOk("cmp " + Quote(source_) + " " + Quote(back_ + "/vm.qcow2"));
  expected.push_back("vm.qcow2");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Left(), expected);
}

// Two copies to one name started together, round after round: one writes the copy and the other
// declines in words that say another trim has the name (or, where the first was done before the
// second looked, that the copy exists), and nothing but the copy is left. Where the volume keeps
// a lock per name, a new file is unheld from its link to its hold under its name: a look by the
// other in that moment refused the hold, or its cleanup took the file for a killed copy's and
// removed it, and both failed; and a name a create went by was left beside the copy (through
// sshfs on two busy cores, some 1 round in 600). The runs take turns on the folder for those
// moments now; the rounds are many, as the faults were rare (the next test places the moment).
TEST_P(ServedFolder, OfTwoCopiesToOneNameStartedTogetherOneWritesAndTheOtherDeclines) {
  const std::string out = *served_ / "out.qcow2";
  const std::vector<std::string> declines = {
      out + " is being written by another trim that is still running; wait for it to finish, or choose another name",
      out + kTempSuffix + " is being written by a trim that is still running; wait for it to finish",
      RunningTrimText(out),
      out + " already exists",
  };
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string words[2];
    bool done[2] = {false, false};
    std::vector<std::thread> trims;
    for (int i = 0; i < 2; ++i) {
      trims.emplace_back([&, i]() {
        try {
          TrimToFile(source_, out, DefaultTrimOptions(), "", nullptr);
          done[i] = true;
        } catch (const std::exception& e) {
          words[i] = e.what();
        }
      });
    }
    for (auto& t : trims) t.join();
    ASSERT_NE(done[0], done[1]) << words[0] << " / " << words[1];
    const std::string& declined = words[done[0] ? 1 : 0];
    EXPECT_NE(std::find(declines.begin(), declines.end(), declined), declines.end()) << declined;
    ASSERT_EQ(LeftOnceLetGo(), (std::vector<std::string>{"out.qcow2"}));
    RunOk("qemu-img compare -q " + Quote(source_) + " " + Quote(out));
    ASSERT_EQ(DeletePlainFile(out), 0);
  }
}

// A copy's temporary name is unheld there from its link to its hold under the name: a second
// copy to the output started in that moment (here the first waits 0.5 s there) waits for the
// folder's turn, then finds the name held and declines, and the first writes the copy. Without
// turns the second took the first's new file for a killed copy's on a pool and removed it, and
// the first then wrote a file of no name or moved the second's into place. Through sshfs the
// first's record, held from before, declines the second all the same.
TEST_P(ServedFolder, ACopyStartedWhileAnotherLinksItsNameLeavesTheNameToIt) {
  const std::string out = *served_ / "out.qcow2";
  std::atomic<bool> met{false};
  std::string words[2];
  bool done[2] = {false, false};
  const auto trim = [&](int i) {
    try {
      TrimToFile(source_, out, DefaultTrimOptions(), "", nullptr);
      done[i] = true;
    } catch (const std::exception& e) {
      words[i] = e.what();
    }
  };
  std::thread second;
  SetLinkedCreateHookForTest([&](const std::string& path) {
    if (path != out + kTempSuffix || met.exchange(true)) return;
    second = std::thread(trim, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  });
  trim(0);
  if (second.joinable()) second.join();
  SetLinkedCreateHookForTest(nullptr);
  ASSERT_TRUE(met) << words[0];
  EXPECT_TRUE(done[0]) << words[0];
  EXPECT_FALSE(done[1]);
  const std::vector<std::string> declines = {
      out + kTempSuffix + " is being written by a trim that is still running; wait for it to finish",
      RunningTrimText(out),
  };
  EXPECT_NE(std::find(declines.begin(), declines.end(), words[1]), declines.end()) << words[1];
  EXPECT_EQ(LeftOnceLetGo(), (std::vector<std::string>{"out.qcow2"}));
  RunOk("qemu-img compare -q " + Quote(source_) + " " + Quote(out));
}

INSTANTIATE_TEST_SUITE_P(Volumes, ServedFolder, ::testing::ValuesIn(kServedCases), pnxtest::TCaseNamer());

}  // namespace
