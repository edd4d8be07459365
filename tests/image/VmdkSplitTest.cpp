// Split VMDK disks: a descriptor file and sparse extent pieces beside it. The reader must join
// the pieces byte for byte, refuse descriptors that name files outside their folder or pieces
// that do not fit together, and the writer's pieces must read back in qemu.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Open.h"
#include "engine/image/Image.Vmdk.h"
#include "engine/image/Image.VmdkSplit.h"
#include "tests/image/ContainerChecks.h"
#include "tests/image/ImageFakes.h"
#include "tests/image/VmdkFixtures.h"
#include "tests/support/CaseTables.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;
using namespace pnxcheck;

namespace {

constexpr int64_t kDiskSectors = 75800;  // 37 MiB + 12 KiB
// The lengths add up to kDiskSectors: 32768 + 32768 + 10264 = 75800. The first two pieces are 16
// MiB, or 256 grains of 64 KiB, each; only the last ends inside a grain, as 10264 = 80 * 128 + 24.
const std::vector<int64_t> kPieces = {32768, 32768, 10264};
// This is 8390657 sectors: two full pieces of 4194304 sectors (2 GiB) and a third of 2049, whose
// last grain holds a single sector.
constexpr int64_t kBigSize = 4 * 1024 * MiB + MiB + 512;

// symlink_status does not follow a link, so a link whose target is gone still counts as existing.
bool SplitExists(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

std::string TextOf(const std::string& path) {
  const TBytes b = ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

void WriteText(const std::string& path, const std::string& text) {
  WriteFileBytes(path, TBytes(text.begin(), text.end()));
}

// Swaps the first occurrence only. If the text is not there, the assertion fails the test and
// returns from this helper with the file untouched, but the calling test runs on.
void ReplaceText(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = TextOf(path);
  const size_t pos = text.find(from);
  ASSERT_NE(pos, std::string::npos) << from;
  text.replace(pos, from.size(), to);
  WriteText(path, text);
}

class VmdkSplitTest : public TToolDiskSuite<VmdkSplitTest> {
 protected:
  // Cuts the suite's raw disk into pieces once; the tests work on copies from CopyDisk, so what
  // one of them changes does not reach the next. An empty suiteRaw_ means there is nothing to cut.
  static void SetUpTestSuite() {
    TToolDiskSuite::SetUpTestSuite();
    if (suiteRaw_.empty()) return;
    RunOk("mkdir " + Sh(*suiteDir_ / "split"));
    MakeSplitVmdk(suiteRaw_, *suiteDir_ / "split/disk.vmdk", kPieces);
  }
  // A fresh copy of the assembled three-piece disk in folder `name` of the test's folder.
  std::string CopyDisk(const std::string& name) {
    // The folder must not exist yet: cp -r into an existing folder would put "split" inside it,
    // and the returned path would name no file.
    const std::string folder = dir_ / name;
    RunOk("cp -r --sparse=always " + Sh(*suiteDir_ / "split") + " " + Sh(folder));
    return folder + "/disk.vmdk";
  }
};

TEST_F(VmdkSplitTest, PiecesJoinIntoOneDisk) {
  const std::string disk = CopyDisk("d");
  RunOk("qemu-img compare -q -f raw -F vmdk " + Sh(raw_) + " " + Sh(disk));  // the fixture is sound
  // The map is taken before OpenImage, because our read lock on an open image keeps qemu out.
  const auto map = QemuMap(disk);
  auto c = OpenImage(disk, cfAuto);
  // The cast to a reference throws if OpenImage chose another container, which fails the test
  // here.
  auto& split = dynamic_cast<TVmdkSplitContainer&>(*c);
  EXPECT_EQ(c->Layout(), clSplit);
  EXPECT_EQ(c->VirtualSize(), kDiskSectors * 512);
  ASSERT_EQ(split.PieceCount(), 3);
  // A 16 MiB piece holds 16777216 / 65536 = 256 blocks, so the pieces start at blocks 0, 256 and
  // 512. The index one past the last piece gives the end of the disk, block 593 here, as 75800 /
  // 128 is rounded up.
  EXPECT_EQ(split.FirstBlock(1), 256);
  EXPECT_EQ(split.FirstBlock(2), 512);
  EXPECT_EQ(split.FirstBlock(3), c->BlockCount());
  const std::vector<std::string> names = c->FileNames();
  ASSERT_EQ(names.size(), 4u);
  // The descriptor comes first in the list and the pieces follow in disk order, which is why four
  // names stand for three pieces.
  EXPECT_EQ(names[0], disk);
  EXPECT_EQ(names[3], dir_ / "d/disk-s003.vmdk");
  const TContainerFacts facts = c->GetFacts();
  EXPECT_EQ(facts.FileCount, 4);
  // LargestPiece counts the disk bytes a piece covers, 32768 * 512, and not the size of its sparse
  // file.
  EXPECT_EQ(facts.LargestPiece, 16 * MiB);
  int64_t files = 0;
  for (const std::string& n : names) files += FileSizeOf(n);
  EXPECT_EQ(c->FileSize(), files);
  EXPECT_EQ(c->Description(), "VMDK content id 5eed1234, geometry 75/16/63");
  ExpectSameBytes(*c, raw_);
  ExpectStatesAgree(*c, raw_, map);
  // Lookups that jump between pieces agree with lookups in order.
  EXPECT_EQ(c->BlockState(590), split.Piece(2).BlockState(78));
  // A block number becomes a number within its piece by taking off the piece's first block: 590 -
  // 512 = 78 above and 300 - 256 = 44 below. The order third, first, second piece makes a lookup
  // that remembers the last piece go back as well as forward.
  EXPECT_EQ(c->BlockFileOffset(3), split.Piece(0).BlockFileOffset(3));
  EXPECT_EQ(c->BlockState(300), split.Piece(1).BlockState(44));
}

// A lone piece is refused in two ways. While disk.vmdk lies beside disk-s002.vmdk, the message
// gives its path; once it is renamed, the name of the piece leads nowhere and the message stays
// general, although the descriptor is still in the folder.
TEST_F(VmdkSplitTest, APieceOpenedAloneNamesItsDescriptor) {
  const std::string disk = CopyDisk("d"), piece = dir_ / "d/disk-s002.vmdk";
  ExpectError<EDeclined>(
      [&] { OpenImage(piece, cfAuto); },
      "This file is one piece of a split disk, not the disk; open its descriptor file " + disk + " instead",
      rkNotImage);
  RunOk("mv " + Sh(disk) + " " + Sh(dir_ / "d/elsewhere.vmdk"));
  ExpectError<EDeclined>(
      [&] { OpenImage(piece, cfAuto); },
      "This file is one piece of a split disk, not the disk; open the disk's descriptor file instead", rkNotImage);
}

// One change to a sound split disk and what OpenImage must make of it. Sort picks the check: the
// disk opens and reads back whole, or it throws EDeclined or EParseError with this Message and
// Kind.
struct TDescriptorCase {
  const char* What;
  // Runs on a fresh copy of the disk; folder ends in "/", so file names can be appended directly.
  std::function<void(const std::string& disk, const std::string& folder)> Mutate;
  TSort Sort;
  TReasonKind Kind;
  std::string Message;  // %s: the disk's folder, with its trailing "/"
};

// The names of the cases of VmdkSplitDecline.DescriptorsAndPiecesThatDoNotHoldTogetherAreDeclined, in order.
const char* const kVmdkSplitDeclines[] = {
    "sound",
    "flat disk",
    "no extent",
    "8193 pieces",
    "flat extent line",
    "subfolder",
    "backslash",
    "drive",
    "parent folder",
    "absolute path",
    "link out of the folder",
    "link to a folder",
    "link inside the folder",
    "a piece twice in other case",
    "itself as a piece",
    "one piece under two names",
    "missing piece",
    "extent line of other length",
    "pieces of other grains",
    "piece with a descriptor of its own",
    "windows-1252 name",
    "name in an encoding not read",
    "name without an encoding",
    "more than 2^39 sectors",
    "a parent",
    "lock",
    "descriptor of 10 MiB",
};

// The parameter is only the name of a case. The cases themselves are built in the test body, since
// their changes use raw_ and the other members of the running fixture.
class VmdkSplitDecline : public VmdkSplitTest, public ::testing::WithParamInterface<const char*> {};

// Copies the sound disk, applies the change of the case named by the parameter and opens the
// descriptor. Since the start is sound and only one thing is altered, the expected message shows
// which rule stopped the disk, and also which rule is applied first where a change breaks several.
TEST_P(VmdkSplitDecline, DescriptorsAndPiecesThatDoNotHoldTogetherAreDeclined) {
  const std::string notBeside =
      "The descriptor names \"%s\", which is not a file beside it; keep the pieces in its folder under plain names";
  // These must match the text of the generated descriptor exactly, or ReplaceText finds nothing
  // and fails the case.
  const std::string line1 = "RW 32768 SPARSE \"disk-s001.vmdk\"", line2 = "RW 32768 SPARSE \"disk-s002.vmdk\"",
                    line3 = "RW 10264 SPARSE \"disk-s003.vmdk\"";
  auto name2 = [&](const std::string& disk, const std::string& name) {
    ReplaceText(disk, "\"disk-s002.vmdk\"", "\"" + name + "\"");
  };
  // A piece made by our own writer from the same slice, with grains of 8 KiB.
  auto smallGrains = [&](const std::string& disk, const std::string& folder) {
    // The slice covers the same sectors as the second piece, so its length still agrees with the
    // extent line and only the grain size differs.
    const std::string slice = folder + "slice.raw", made = folder + "made.vmdk";
    RunOk("dd if=" + Sh(raw_) + " of=" + Sh(slice) + " bs=512 skip=32768 count=32768 status=none");
    {
      // The inner scope closes the source and the copy before the file is edited and moved.
      auto source = OpenImage(slice, cfRaw);
      CopyThrough(VmdkWriterClass(), *source, made, 8192);
    }
    // A piece that carries its own descriptor is refused for that reason, so it is blanked here to
    // let the comparison of grain sizes decide.
    BlankEmbeddedDescriptor(made);
    RunOk("mv " + Sh(made) + " " + Sh(folder + "disk-s002.vmdk") + " && rm " + Sh(slice));
  };
  // The same letter is two bytes in UTF-8 and the single byte FC in windows-1252. The file on disk
  // gets the first spelling and the descriptor the second, so they meet only if the reader
  // converts the name.
  const std::string umlaut = "d\xC3\xBC-s001.vmdk", umlaut1252 = "d\xFC-s001.vmdk";
  auto umlautPiece = [&](const std::string& disk, const std::string& folder, const std::string& encoding) {
    RunOk("mv " + Sh(folder + "disk-s001.vmdk") + " " + Sh(folder + umlaut));
    ReplaceText(disk, "\"disk-s001.vmdk\"", "\"" + umlaut1252 + "\"");
    // Without this line the byte FC is taken as it stands and no such file is found; with an
    // encoding that is not read, the disk is declined before the file is looked for.
    if (!encoding.empty()) WriteText(disk, TextOf(disk) + "ddb.encoding = \"" + encoding + "\"\n");
  };

  // Some numbers sit right at a limit. 2^39 is 549755813888, and the altered third line claims
  // 549755813800, which is 88 less; only the sum with the 65536 sectors before it goes over. Its
  // x.vmdk does not exist either, so the sum has to be checked before the files are opened.
  const std::vector<TDescriptorCase> cases = {
      {"sound", [](const std::string&, const std::string&) {}, sOpens, rkOther, ""},
      {"flat disk",
       [](const std::string& d, const std::string&) { ReplaceText(d, "twoGbMaxExtentSparse", "monolithicFlat"); },
       sDeclined, rkUnsupported,
       "A monolithicFlat disk keeps its data in extent files of an unsupported kind; convert it to monolithicSparse "
       "with "
       "VMware or qemu-img"},
      {"no extent", [&](const std::string& d, const std::string&) { WriteText(d, SplitDescriptorText({})); }, sParse,
       rkDamaged, "The descriptor names no extent"},
      {"8193 pieces",
       [&](const std::string& d, const std::string&) {
         // One line more than the 8192 allowed. None of these files exist, so the count must be
         // refused before any piece is looked for.
         std::vector<std::string> lines;
         for (int i = 0; i < 8193; ++i) lines.push_back("RW 8 SPARSE \"p" + std::to_string(i) + "\"");
         WriteText(d, SplitDescriptorText(lines));
       },
       sDeclined, rkUnsupported, "The disk is kept in 8193 pieces; no more than 8192 are supported"},
      {"flat extent line", [&](const std::string& d, const std::string&) { ReplaceText(d, line2, line2 + " 0"); },
       sParse, rkDamaged, "The extent line for \"disk-s002.vmdk\" carries an offset, which only a flat extent has"},
      {"subfolder", [&](const std::string& d, const std::string&) { name2(d, "sub/disk-s002.vmdk"); }, sDeclined,
       rkUnsupported, Fmt(notBeside, "sub/disk-s002.vmdk")},
      {"backslash", [&](const std::string& d, const std::string&) { name2(d, "sub\\disk-s002.vmdk"); }, sDeclined,
       rkUnsupported, Fmt(notBeside, "sub\\disk-s002.vmdk")},
      {"drive", [&](const std::string& d, const std::string&) { name2(d, "C:disk-s002.vmdk"); }, sDeclined,
       rkUnsupported, Fmt(notBeside, "C:disk-s002.vmdk")},
      {"parent folder", [&](const std::string& d, const std::string&) { name2(d, ".."); }, sDeclined, rkUnsupported,
       Fmt(notBeside, "..")},
      {"absolute path", [&](const std::string& d, const std::string&) { name2(d, "/etc/passwd"); }, sDeclined,
       rkUnsupported, Fmt(notBeside, "/etc/passwd")},
      {"link out of the folder",
       [&](const std::string&, const std::string& f) {
         // The piece keeps its bytes and its plain name, but the link now leads to the folder next
         // door. A check of the name alone would let it pass; the target has to be resolved.
         RunOk("mkdir " + Sh(f + "../outside") + " && mv " + Sh(f + "disk-s002.vmdk") + " " + Sh(f + "../outside/") +
               " && ln -s ../outside/disk-s002.vmdk " + Sh(f + "disk-s002.vmdk"));
       },
       sDeclined, rkUnsupported, Fmt(notBeside, "disk-s002.vmdk")},
      {"link to a folder",
       [&](const std::string&, const std::string& f) {
         // Here the target stays inside the folder but is not a file, which is refused with the
         // same message.
         RunOk("rm " + Sh(f + "disk-s002.vmdk") + " && mkdir " + Sh(f + "sub") + " && ln -s sub " +
               Sh(f + "disk-s002.vmdk"));
       },
       sDeclined, rkUnsupported, Fmt(notBeside, "disk-s002.vmdk")},
      {"link inside the folder",
       [&](const std::string&, const std::string& f) {
         // The counterpart to the two cases above: a link to a file in the same folder is
         // accepted, and the disk must read back in full.
         RunOk("mv " + Sh(f + "disk-s002.vmdk") + " " + Sh(f + "real.vmdk") + " && ln -s real.vmdk " +
               Sh(f + "disk-s002.vmdk"));
       },
       sOpens, rkOther, ""},
      {"a piece twice in other case", [&](const std::string& d, const std::string&) { name2(d, "DISK-S001.vmdk"); },
       sParse, rkDamaged, "The descriptor names \"DISK-S001.vmdk\" twice, or as a piece of itself"},
      {"itself as a piece", [&](const std::string& d, const std::string&) { name2(d, "disk.vmdk"); }, sParse, rkDamaged,
       "The descriptor names \"disk.vmdk\" twice, or as a piece of itself"},
      {"one piece under two names",
       [&](const std::string& d, const std::string& f) {
         // A hard link gives one file two unlike names, so comparing names cannot find the repeat;
         // the files themselves must be compared. Both pieces are 32768 sectors long, so the
         // length check does not catch it either.
         RunOk("ln " + Sh(f + "disk-s001.vmdk") + " " + Sh(f + "alias.vmdk"));
         name2(d, "alias.vmdk");
       },
       sParse, rkDamaged, "The descriptor names \"alias.vmdk\" twice, or as a piece of itself"},
      {"missing piece", [](const std::string&, const std::string& f) { RunOk("rm " + Sh(f + "disk-s003.vmdk")); },
       sDeclined, rkIncomplete, "%sdisk-s003.vmdk, piece 3 of 3, is missing: the disk is incomplete"},
      {"extent line of other length",
       [&](const std::string& d, const std::string&) { ReplaceText(d, "RW 10264", "RW 10200"); }, sParse, rkDamaged,
       "%sdisk-s003.vmdk holds 10264 sectors, its extent line says 10200"},
      {"pieces of other grains", smallGrains, sDeclined, rkUnsupported,
       "%sdisk-s002.vmdk has 8192-byte grains, the first piece 65536-byte ones; pieces that differ in grain size are "
       "not supported"},
      {"piece with a descriptor of its own",
       [&](const std::string&, const std::string& f) {
         // Sector 65536 is where the third piece starts (2 * 32768), so the new file has the right
         // length and data. qemu-img writes a monolithicSparse disk by default, which has a
         // descriptor embedded, and that is the one thing wrong with it.
         RunOk("rm " + Sh(f + "disk-s003.vmdk") + " && dd if=" + Sh(raw_) + " of=" + Sh(f + "s.raw") +
               " bs=512 skip=65536 status=none && qemu-img convert -O vmdk " + Sh(f + "s.raw") + " " +
               Sh(f + "disk-s003.vmdk"));
       },
       sParse, rkDamaged, "%sdisk-s003.vmdk is named as a piece of a split disk but carries a descriptor of its own"},
      {"windows-1252 name", [&](const std::string& d, const std::string& f) { umlautPiece(d, f, "windows-1252"); },
       sOpens, rkOther, ""},
      {"name in an encoding not read",
       [&](const std::string& d, const std::string& f) { umlautPiece(d, f, "Shift_JIS"); }, sDeclined, rkUnsupported,
       "Piece 1 of 3 has a non-ASCII name in the Shift_JIS encoding, which is not read; convert the disk with VMware "
       "or qemu-img"},
      {"name without an encoding", [&](const std::string& d, const std::string& f) { umlautPiece(d, f, ""); },
       sDeclined, rkIncomplete, "%s" + umlaut1252 + ", piece 1 of 3, is missing: the disk is incomplete"},
      {"more than 2^39 sectors",
       [&](const std::string& d, const std::string&) { ReplaceText(d, line3, "RW 549755813800 SPARSE \"x.vmdk\""); },
       sParse, rkDamaged, "The extent lines add up to more than 549755813888 sectors"},
      {"a parent",
       [](const std::string& d, const std::string&) { ReplaceText(d, "parentCID=ffffffff", "parentCID=1"); }, sDeclined,
       rkSnapshot, "Differencing disk (snapshot): the descriptor names a parent; merge it into its parent first"},
      {"lock", [](const std::string& d, const std::string&) { WriteText(d + ".lck", ""); }, sDeclined, rkInUse,
       "%sdisk.vmdk.lck exists: VMware holds the disk, or was not shut down cleanly; power the VM off or remove the "
       "lock"},
      {"descriptor of 10 MiB",
       [](const std::string& d, const std::string&) { RunOk("head -c 10485761 /dev/zero | tr '\\0' '#' >> " + Sh(d)); },
       sParse, rkDamaged, "%sdisk.vmdk: a descriptor file of %d bytes exceeds 10485760"},
  };
  // Keeps the list of names and the table in step, so that a case added to just one of them is
  // noticed.
  ExpectNamesMatch(cases, kVmdkSplitDeclines);
  const TDescriptorCase* found = FindCase(cases, GetParam());
  ASSERT_NE(found, nullptr);
  const TDescriptorCase& k = *found;
  const std::string folder = dir_ / "c0" + "/";
  const std::string disk = CopyDisk("c0");
  k.Mutate(disk, folder);
  // The first pass fills in the folder and leaves a %d standing. That one is for the size of the
  // descriptor, which is known only after Mutate has made the file grow.
  std::string message = Fmt(k.Message, folder);
  if (message.find("%d") != std::string::npos) message = Fmt(message, FileSizeOf(disk));
  auto open = [&] { OpenImage(disk, cfAuto); };
  if (k.Sort == sOpens) {
    auto c = OpenImage(disk, cfAuto);
    ExpectSameBytes(*c, raw_);
  } else if (k.Sort == sDeclined) {
    ExpectError<EDeclined>(open, message, k.Kind);
  } else {
    ExpectError<EParseError>(open, message, k.Kind);
  }
}

INSTANTIATE_TEST_SUITE_P(VmdkSplitTest, VmdkSplitDecline, ::testing::ValuesIn(kVmdkSplitDeclines), TWhatNamer());

// Blocks are numbered across the whole disk, so a piece before the last one must end on a grain
// boundary. The second piece here has 32760 = 255 * 128 + 120 sectors, 8 short of a full grain;
// the third takes up those 8, so the total is still 75800.
TEST_F(VmdkSplitTest, MiddlePiecesHoldWholeGrains) {
  RunOk("mkdir " + Sh(dir_ / "m"));
  const std::string disk = dir_ / "m/disk.vmdk";
  MakeSplitVmdk(raw_, disk, {32768, 32760, 10272});
  ExpectError<EDeclined>(
      [&] { OpenImage(disk, cfAuto); },
      dir_ / "m/disk-s002.vmdk" + " ends inside a 65536-byte grain; convert the disk with VMware or qemu-img first",
      rkUnsupported);
}

// ---------------------------------------------------------------------------------------------
// Writer

TEST_F(VmdkSplitTest, CopiesReadBackInQemuWithTheSourcesPieces) {
  const std::string big = dir_ / "big.raw";
  RunOk("truncate -s " + std::to_string(kBigSize) + " " + Sh(big));
  // The data lies at 1 MiB, across the cut at sector 4194304 (64 sectors on either side), and in
  // the last sector of the disk. A piece boundary that is off by a sector would show up in the
  // comparison.
  for (int64_t at : {2048, 4194240, 8390656}) {
    RunOk("dd if=/dev/urandom of=" + Sh(big) + " bs=512 seek=" + std::to_string(at) +
          " count=128 conv=notrunc status=none");
  }
  // The last write put 128 sectors where only one belongs to the disk, so the file is cut back to
  // its size.
  RunOk("truncate -s " + std::to_string(kBigSize) + " " + Sh(big));
  RunOk("mkdir " + Sh(dir_ / "q"));
  const std::string qemuSplit = dir_ / "q/big.vmdk";
  RunOk("qemu-img convert -O vmdk -o subformat=twoGbMaxExtentSparse " + Sh(big) + " " + Sh(qemuSplit));
  const std::string assembled = CopyDisk("a");
  struct TWriteCase {
    const char* Name;
    std::string Source, Raw;
    std::vector<int64_t> Pieces;
    std::string Cid;  // empty: a new one
  };
  const TWriteCase cases[] = {
      {"raw past 4 GiB", big, big, {4194304, 4194304, 2049}, ""},
      {"qemu's split disk", qemuSplit, big, {4194304, 4194304, 2049}, ""},
      {"assembled split disk", assembled, raw_, kPieces, "5eed1234"},
  };
  for (const TWriteCase& k : cases) {
    SCOPED_TRACE(k.Name);
    const std::string folder = dir_ / "out", out = folder + "/copy.vmdk";
    RunOk("rm -rf " + Sh(folder) + " && mkdir " + Sh(folder));
    std::string sourceCid;
    {
      auto source = OpenImage(k.Source, cfAuto);
      // The cast gives null for a raw source, and sourceCid then stays empty; the checks below use
      // that to tell a new descriptor from an inherited one.
      if (auto* disk = dynamic_cast<TVmdkDisk*>(source.get())) disk->Descriptor()->GetCid(sourceCid);
      // The names are predicted from the facts of the source alone, before anything is written,
      // and are then compared with the files that the copy really made.
      const std::vector<std::string> planned = VmdkSplitWriterClass().FileNamesFor(out, out, source->GetFacts());
      CopyThrough(VmdkSplitWriterClass(), *source, out, 65536);
      ASSERT_EQ(planned.size(), k.Pieces.size() + 1);
      for (const std::string& name : planned) EXPECT_TRUE(SplitExists(name)) << name;
    }
    // By now the source and the writer are closed, so our locks do not keep qemu from the files.
    RunOk("qemu-img compare -q -f raw -F vmdk " + Sh(k.Raw) + " " + Sh(out));
    RunOk("qemu-img check -q -f vmdk " + Sh(out));
    auto copy = OpenImage(out, cfAuto);
    auto& split = dynamic_cast<TVmdkSplitContainer&>(*copy);
    ASSERT_EQ(split.PieceCount(), static_cast<int32_t>(k.Pieces.size()));
    const TVmdkDescriptor& d = *split.Descriptor();
    for (size_t i = 0; i < k.Pieces.size(); ++i) {
      EXPECT_EQ(split.Piece(static_cast<int32_t>(i)).VirtualSize(), k.Pieces[i] * 512);
      // ExtentLines holds indexes into Lines. Pieces are counted from 0 but named from 1, so piece
      // 0 is copy-s001.vmdk.
      EXPECT_EQ(d.Lines()[d.ExtentLines()[i]], Fmt("RW %d SPARSE \"copy-s%.3d.vmdk\"", k.Pieces[i], i + 1));
    }
    std::string cid;
    d.GetCid(cid);
    if (!sourceCid.empty()) {
      EXPECT_EQ(cid, sourceCid);  // the copy of a VMDK keeps its descriptor
    } else {
      EXPECT_EQ(d.Lines().size(), 19u);  // the default lines with three extent lines
    }
    ExpectSameBytes(*copy, k.Raw);
  }
}

// Blocks 0 to 99 all lie in the first piece, which has 256, so no write ever reaches the other
// two. They must be made all the same: the descriptor names them, and a disk with a piece missing
// is declined.
TEST_F(VmdkSplitTest, EveryPieceExistsWhenTheLastKeptBlockIsEarly) {
  const std::string source = CopyDisk("a"), out = dir_ / "copy.vmdk", expected = dir_ / "expected.raw";
  {
    auto c = OpenImage(source, cfAuto);
    CopyThrough(VmdkSplitWriterClass(), *c, out, 65536, [](int64_t b) { return b < 100; });
  }
  for (const char* piece : {"copy-s001.vmdk", "copy-s002.vmdk", "copy-s003.vmdk"})
    EXPECT_TRUE(SplitExists(dir_ / piece));
  // Everything from block 100 to the end was left out of the copy and has to read as zeros.
  ZeroedCopy(raw_, expected, {{100 * 65536, kDiskSectors * 512 - 100 * 65536}});
  RunOk("qemu-img compare -q -f raw -F vmdk " + Sh(expected) + " " + Sh(out));
  ExpectSameBytes(*OpenImage(out, cfAuto), expected);
}

// Follows what a writer leaves behind when it is destroyed without Finish, first after a wrong
// write order and then after a clash of names. It removes the files it made itself and no others.
TEST_F(VmdkSplitTest, UnfinishedOrRefusedCopiesLeaveOnlyWhatWasThere) {
  const std::string source = CopyDisk("a"), out = dir_ / "copy.vmdk";
  auto c = OpenImage(source, cfAuto);
  TBytes block(65536, 0x5A);
  {
    auto w = VmdkSplitWriterClass().Create(out, *c, 65536);
    EXPECT_FALSE(SplitExists(dir_ / "copy-s001.vmdk"));  // no piece before the first block
    w->WriteBlock(0, block.data(), 65536);
    // Block 300 belongs to the second piece (blocks 256 to 511), so this write finishes the first
    // piece and starts the next. That makes three files with the descriptor, and block 1 can no
    // longer be written.
    w->WriteBlock(300, block.data(), 65536);
    EXPECT_EQ(w->FileNames().size(), 3u);
    ExpectError<EPnxError>([&] { w->WriteBlock(1, block.data(), 65536); },
                           "Block 1 lies in a piece already finished; a split VMDK is written in ascending order",
                           rkOther);
    EXPECT_EQ(TextOf(out), "");  // the descriptor comes at the end
  }
  for (const char* name : {"copy.vmdk", "copy-s001.vmdk", "copy-s002.vmdk"})
    EXPECT_FALSE(SplitExists(dir_ / name)) << name;

  // A piece name taken by another file: the write fails, and that file survives the cleanup.
  WriteText(dir_ / "copy-s002.vmdk", "mine");
  {
    auto w = VmdkSplitWriterClass().Create(out, *c, 65536);
    // The clash is found only when the second piece is due, so by then the descriptor and the
    // first piece exist and have to be cleaned up.
    w->WriteBlock(0, block.data(), 65536);
    ExpectError<EIOError>([&] { w->WriteBlock(300, block.data(), 65536); }, dir_ / "copy-s002.vmdk" + " already exists",
                          rkInTheWay);
  }
  EXPECT_FALSE(SplitExists(out));
  EXPECT_FALSE(SplitExists(dir_ / "copy-s001.vmdk"));
  EXPECT_EQ(TextOf(dir_ / "copy-s002.vmdk"), "mine");
}

TEST_F(VmdkSplitTest, RefusalsBeforeAnyFile) {
  const std::string out = dir_ / "copy.vmdk";
  RunOk("mkdir " + Sh(dir_ / "m"));
  // All three lengths fit 64 KiB grains where they must: 32896 = 257 * 128 and 32640 = 255 * 128.
  // A grain of 1 MiB is 2048 sectors, and 32896 / 2048 is 16.06, so that size cannot keep the cut
  // of the source.
  MakeSplitVmdk(raw_, dir_ / "m/disk.vmdk", {32896, 32640, 10264});
  auto odd = OpenImage(dir_ / "m/disk.vmdk", cfAuto);
  ExpectError<EDeclined>([&] { VmdkSplitWriterClass().Create(out, *odd, MiB); },
                         "Piece 1 holds 32896 sectors, which 1048576-byte grains do not divide; choose a smaller block "
                         "size, or save as one file",
                         rkCannotSave);
  // This writer is destroyed at once without Finish, so the check at the end, that no file is
  // left, covers it too.
  EXPECT_NO_THROW(VmdkSplitWriterClass().Create(out, *odd, 65536));  // the grains that divide it
  TMemContainer empty(0, MiB, {});
  ExpectError<EDeclined>([&] { VmdkSplitWriterClass().Create(out, empty, 65536); },
                         "A disk of 0 bytes cannot be cut into pieces; save it as one file", rkCannotSave);
  // A piece covers 2048 MiB, so this is one piece more than the limit of 8192. The fake container
  // is given block states and no data, so a disk of 16 TiB costs little memory.
  const int64_t tooBig = 8193 * 2048 * MiB;
  TMemContainer huge(tooBig, kMaxBlockSize,
                     std::vector<TBlockState>(static_cast<size_t>(tooBig / kMaxBlockSize), bsAbsent));
  ExpectError<EDeclined>([&] { VmdkSplitWriterClass().Create(out, huge, 65536); },
                         "The disk would take 8193 pieces of 2 GB, more than the 8192 allowed; save it as one file",
                         rkCannotSave);
  EXPECT_FALSE(SplitExists(out));
}

TEST_F(VmdkSplitTest, NamesTheDescriptorCannotSpell) {
  const std::string source = CopyDisk("a");
  TBytes block(65536, 0x5A);
  const std::string name = "d\xC3\xBC.vmdk";
  // An all-ASCII descriptor switches to UTF-8 for the new names.
  {
    auto c = OpenImage(source, cfAuto);
    const std::string out = dir_ / "tmp1.vmdk";
    auto w = VmdkSplitWriterClass().Create(out, *c, 65536);
    // The pieces take the final name from the start while the descriptor is still called
    // tmp1.vmdk, so this call has to come before the first WriteBlock, which creates a piece.
    w->SetFinalName(dir_ / name);
    w->WriteBlock(0, block.data(), 65536);
    ASSERT_TRUE(w->Finish());
    const std::string text = TextOf(out);
    EXPECT_NE(text.find("RW 32768 SPARSE \"d\xC3\xBC-s001.vmdk\"\n"), std::string::npos) << text;
    // The declaration is 22 characters and a line break, 23 bytes, and must be the last line.
    EXPECT_EQ(text.substr(text.size() - 23), "ddb.encoding = \"UTF-8\"\n");
    EXPECT_TRUE(SplitExists(dir_ / "d\xC3\xBC-s003.vmdk"));
  }
  // A descriptor with non-ASCII text in no declared encoding cannot take them.
  WriteText(source, TextOf(source) + "ddb.comment = \"caf\xE9\"\n");
  auto c = OpenImage(source, cfAuto);
  const std::string out = dir_ / "tmp2.vmdk";
  // Declaring UTF-8 is no way out here: the lone byte E9 in the comment is not valid UTF-8, so the
  // declaration would be untrue of the old text. The refusal comes with the first block, when the
  // first piece needs its name.
  auto w = VmdkSplitWriterClass().Create(out, *c, 65536);
  w->SetFinalName(dir_ / name);
  ExpectError<EDeclined>(
      [&] { w->WriteBlock(0, block.data(), 65536); },
      "The descriptor's encoding cannot spell the name " + name + "; give the copy a name in plain letters and digits",
      rkCannotSave);
}

TEST(VmdkSplitWriterClass, NamesAndEstimates) {
  const TVmdkSplitWriterClass& cls = VmdkSplitWriterClass();
  TContainerFacts facts;
  facts.VirtualSize = 5 * 1024 * MiB;
  facts.Format = cfRaw;
  // 5 GiB make pieces of 2, 2 and 1 GiB. The names keep the folder being written to, not the
  // folder of the final path.
  EXPECT_EQ(cls.FileNamesFor("/tmp/x.palinx-tmp/disk.vmdk", "/vm/disk.vmdk", facts),
            (std::vector<std::string>{"/tmp/x.palinx-tmp/disk.vmdk", "/tmp/x.palinx-tmp/disk-s001.vmdk",
                                      "/tmp/x.palinx-tmp/disk-s002.vmdk", "/tmp/x.palinx-tmp/disk-s003.vmdk"}));
  facts.Format = cfVmdk;
  facts.Layout = clSplit;
  // For a split source the count follows its files, less one for the descriptor: 3 - 1 = 2,
  // although 5 GiB cut anew would make 3.
  facts.FileCount = 3;
  EXPECT_EQ(TVmdkSplitWriterClass::PieceCountFor(facts), 2);
  // 8193 pieces are over the limit, so only the name of the descriptor is returned.
  facts.FileCount = 8194;
  EXPECT_EQ(cls.FileNamesFor("a.vmdk", "a.vmdk", facts).size(), 1u);
  // Only the last extension is cut off, and the number grows past three digits when it needs to:
  // index 999 becomes s1000.
  EXPECT_EQ(SplitPieceName("/vm/my.disk.vmdk", 999), "my.disk-s1000.vmdk");
  EXPECT_EQ(SplitPieceName("noext", 0), "noext-s001.vmdk");
  TContainerFacts raw;
  raw.VirtualSize = 100 * 1024 * MiB;
  raw.Format = cfRaw;
  const int64_t blocks = raw.VirtualSize / 65536;
  // All 1638400 blocks of the 100 GiB disk are kept, yet the bound is the file of one 2 GiB piece:
  // its data, 16 bytes for each of its 32768 grains, and two grains for rounding and the header.
  EXPECT_LE(cls.EstimateSizeFor(blocks, blocks, 65536, raw), int64_t{2147483648} + 32768 * 16 + 65536 + 65536);
  // Each piece has its own header, directories and tables, each rounded up to a grain: more than
  // the single file takes, by less than a grain and a header's 64 KiB a file.
  const int64_t single = VmdkWriterClass().EstimateSize(blocks, 10, 65536, 51, -1);
  EXPECT_GT(cls.EstimateSize(blocks, 10, 65536, 51, -1), single);
  EXPECT_LE(cls.EstimateSize(blocks, 10, 65536, 51, -1), single + 51 * (65536 + 65536));
}

}  // namespace
