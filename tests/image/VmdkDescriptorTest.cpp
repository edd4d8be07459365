// The VMDK descriptor text: parsing, the checks of extents and of the parent chain, file-name
// encodings and the rewrite of a copy's descriptor.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/image/Image.Open.h"
#include "engine/image/Image.Vmdk.h"
#include "tests/image/ImageFakes.h"
#include "tests/support/TestSupport.h"

namespace {

// A content id and a parentCID of ffffffff, which stands for no parent, let this head pass
// CheckChain. It has no createType, so a test must append one. Its four lines take indexes 0 to 3.
const std::string kHead = "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n";

// Puts createType at index 4, so the body starts at index 5. The rewrite tests below rely on those
// two positions.
std::string Descriptor(const std::string& body) { return kHead + "createType=\"monolithicSparse\"\n" + body; }

TEST(VmdkDescriptor, ParsesLinesEntriesAndExtents) {
  // Ten lines, counted from 0: head, version, two createType entries at 2 and 3, an empty line, a
  // comment, three extents at 6 to 8 and the ddb entry at 9. The trailing carriage return and line
  // feed must not add an eleventh.
  const std::string text =
      "# Disk DescriptorFile\r\nversion=1\r\n  CREATETYPE  =   \"twoGbMaxExtentSparse\"  "
      "\r\ncreateType=\"monolithicFlat\"\r\n"
      "\r\n# comment\r\nRW 4194304 SPARSE \"a b-s001.vmdk\"\r\nRDONLY 100 FLAT bare.vmdk 2048\r\n"
      "NOACCESS 7   ZERO\t\"x\"\r\nddb.uuid.image=\"60 00 C2\"\r\n";
  TVmdkDescriptor d(text);
  ASSERT_EQ(d.Lines().size(), 10u);
  EXPECT_EQ(d.Lines()[2], "  CREATETYPE  =   \"twoGbMaxExtentSparse\"");  // right-trimmed, carriage return gone
  EXPECT_EQ(d.CreateTypeLine(), 2);
  std::string v;
  ASSERT_TRUE(d.GetCreateType(v));
  EXPECT_EQ(v, "twoGbMaxExtentSparse");  // the second createType entry is an ordinary one
  // Keys match without regard to case, and the value comes back without its quotes.
  EXPECT_TRUE(d.GetValue("DDB.UUID.IMAGE", v));
  EXPECT_EQ(v, "60 00 C2");
  // The key must match whole: "ddb.uuid" is only a prefix of the entry present. As v still holds
  // "60 00 C2" here, the next check proves that a failed lookup clears the output.
  EXPECT_FALSE(d.GetValue("ddb.uuid", v));
  EXPECT_EQ(v, "");
  // An index of -1 means that no line declares an encoding.
  EXPECT_EQ(d.EncodingLine(), -1);
  d.ParseExtents();
  ASSERT_EQ(d.ExtentCount(), 3);
  const TVmdkExtent& a = d.Extents()[0];
  EXPECT_EQ(a.Access, "RW");
  EXPECT_EQ(a.Sectors, 4194304);
  EXPECT_EQ(a.Kind, "SPARSE");
  EXPECT_EQ(a.FileName, "a b-s001.vmdk");
  EXPECT_TRUE(a.Quoted);
  EXPECT_EQ(a.Rest, "");
  const TVmdkExtent& b = d.Extents()[1];
  EXPECT_EQ(b.FileName, "bare.vmdk");
  EXPECT_FALSE(b.Quoted);
  // Text after the file name is kept apart in Rest; for this FLAT extent it is the trailing
  // number.
  EXPECT_EQ(b.Rest, "2048");
  const TVmdkExtent& c = d.Extents()[2];
  EXPECT_EQ(c.Sectors, 7);
  EXPECT_EQ(c.Kind, "ZERO\t\"x\"");  // a word ends at a blank only

  // A line feed at the end adds no empty line; the rewrite writes line feeds alone.
  const std::vector<std::string> lines = d.Rewrite({"RW 1 SPARSE \"n.vmdk\""}, "monolithicSparse", false);
  EXPECT_EQ(JoinLines(lines).find('\r'), std::string::npos);
  EXPECT_EQ(lines[2], "createType=\"monolithicSparse\"");
  EXPECT_EQ(lines[3], "createType=\"monolithicFlat\"");
  // The three extent lines collapse into the one new line at the place of the first, so 10 - 3 + 1
  // = 8 lines remain and the ddb entry moves from index 9 to 7.
  EXPECT_EQ(lines[6], "RW 1 SPARSE \"n.vmdk\"");
  EXPECT_EQ(lines[7], "ddb.uuid.image=\"60 00 C2\"");
  EXPECT_EQ(lines.size(), 8u);
}

TEST(VmdkDescriptor, RefusesTextThatIsNoDescriptor) {
  struct TCase {
    const char* Text;
    std::string Message;
  };
  // The head must start at the very first byte, with its number sign. In the last case the missing
  // blank after RW keeps the line from counting as an extent, and without an equals sign it is no
  // entry either.
  const TCase cases[] = {
      {" # Disk DescriptorFile\ncreateType=x\n", "The descriptor does not start with \"# Disk DescriptorFile\""},
      {"Disk DescriptorFile\ncreateType=x\n", "The descriptor does not start with \"# Disk DescriptorFile\""},
      {"# Disk DescriptorFile\nversion=1\n", "The descriptor names no createType"},
      {"# Disk DescriptorFile\ncreateType=x\nRW100 SPARSE \"a\"\n",
       "Descriptor line \"RW100 SPARSE \"a\"\" is neither an extent nor a key=value pair"},
  };
  for (const TCase& k : cases) {
    // The constructor itself throws, so a descriptor object that exists has a valid head and a
    // createType.
    ExpectError<EParseError>([&] { TVmdkDescriptor d(k.Text); }, k.Message, rkDamaged);
  }
  // A first line without the blank, or in lower case, still names a descriptor.
  EXPECT_TRUE(IsDescriptorText("#DiskDescriptorFile"));
  EXPECT_TRUE(IsDescriptorText("# disk descriptorfile\nx"));
  // The marker has to stand complete on the first line; a line feed may not take the place of the
  // blank.
  EXPECT_FALSE(IsDescriptorText("# Disk\nDescriptorFile"));
}

TEST(VmdkDescriptor, ChecksExtentLines) {
  struct TCase {
    const char* Line;
    // False lets an empty quoted name pass, as in the extent line of DefaultDescriptorLines. It
    // does not excuse a name without quotes.
    bool NeedName;
    int Sort;  // 0 passes, 1 EDeclined, 2 EParseError
    TReasonKind Kind;
    std::string Message;
  };
  const TCase cases[] = {
      {"RW 100 SPARSE \"d.vmdk\"", true, 0, rkOther, ""},
      {"RW 100 SPARSE \"\"", false, 0, rkOther, ""},
      {"RW 100 SPARSE \"\"", true, 2, rkDamaged, "The extent line \"RW 100 SPARSE \"\"\" names no file"},
      {"RW 100 SPARSE d.vmdk", false, 2, rkDamaged, "The extent line \"RW 100 SPARSE d.vmdk\" names no file"},
      {"RW 100 SPARSE \"d.vmdk", true, 2, rkDamaged, "The extent line \"RW 100 SPARSE \"d.vmdk\" names no file"},
      {"RW 100 FLAT \"d-flat.vmdk\" 0", true, 1, rkUnsupported,
       "The extent \"RW 100 FLAT \"d-flat.vmdk\" 0\" is not a sparse extent; only sparse extents are supported"},
      {"RDONLY 100 SPARSE \"d.vmdk\"", true, 1, rkSnapshot,
       "The extent \"RDONLY 100 SPARSE \"d.vmdk\"\" is read-only or inaccessible: a snapshot chain; merge the chain "
       "first"},
      {"RW 0 SPARSE \"d.vmdk\"", true, 2, rkDamaged,
       "The extent line \"RW 0 SPARSE \"d.vmdk\"\" states no sector count"},
      {"RW 1x SPARSE \"d.vmdk\"", true, 2, rkDamaged,
       "The extent line \"RW 1x SPARSE \"d.vmdk\"\" states no sector count"},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Line);
    TVmdkDescriptor d(Descriptor(std::string(k.Line) + "\n"));
    // Parsing accepts all the lines of the table, even the sector count "1x"; the refusal comes
    // from CheckExtent, so both calls are needed.
    d.ParseExtents();
    auto check = [&] { d.CheckExtent(0, k.NeedName); };
    if (k.Sort == 0) {
      EXPECT_NO_THROW(check());
    } else if (k.Sort == 1) {
      ExpectError<EDeclined>(check, k.Message, k.Kind);
    } else {
      ExpectError<EParseError>(check, k.Message, k.Kind);
    }
  }
  // Too few words make the parse itself fail. The blank added before the line feed is trimmed from
  // the text that the message quotes.
  for (const char* line : {"RW 100", "RW abc"}) {
    TVmdkDescriptor d(Descriptor(std::string(line) + " \n"));
    // The extents are already counted before ParseExtents runs, so a malformed line is included in
    // the count.
    EXPECT_EQ(d.ExtentCount(), 1);
    ExpectError<EParseError>([&] { d.ParseExtents(); }, Fmt("Malformed extent line \"%s\"", line), rkDamaged);
  }
}

TEST(VmdkDescriptor, ChecksTheParentChain) {
  struct TCase {
    const char* Name;
    std::string Text;
    int Sort;  // 0 passes, 1 EDeclined, 2 EParseError
    TReasonKind Kind;
    std::string Message;
  };
  const std::string create = "createType=\"monolithicSparse\"\n";
  const std::string snapshot =
      "Differencing disk (snapshot): the descriptor names a parent; merge it into its parent first";
  const std::string linked = "Differencing disk: VirtualBox links it to a parent; merge it into its parent first";
  // A content id may be shorter than eight hex digits: CID=1 gets past that check and fails only
  // on what follows, while nine digits are refused. The parent id is compared without regard to
  // case, and a VirtualBox parent uuid of all zeros counts as no parent.
  const TCase cases[] = {
      {"sound", kHead + create, 0, rkOther, ""},
      {"upper-case ids", "# Disk DescriptorFile\nCID=ABCDEF01\nparentCID=FFFFFFFF\n" + create, 0, rkOther, ""},
      {"nine digits", "# Disk DescriptorFile\nCID=123456789\nparentCID=ffffffff\n" + create, 2, rkDamaged,
       "The descriptor carries no valid CID"},
      {"no CID", "# Disk DescriptorFile\nparentCID=ffffffff\n" + create, 2, rkDamaged,
       "The descriptor carries no valid CID"},
      {"CID not hex", "# Disk DescriptorFile\nCID=12g4\nparentCID=ffffffff\n" + create, 2, rkDamaged,
       "The descriptor carries no valid CID"},
      {"no parentCID", "# Disk DescriptorFile\nCID=1\n" + create, 2, rkDamaged, "The descriptor carries no parentCID"},
      {"parent", "# Disk DescriptorFile\nCID=1\nparentCID=12345678\n" + create, 1, rkSnapshot, snapshot},
      {"parent hint", kHead + create + "parentFileNameHint=\"base.vmdk\"\n", 1, rkSnapshot, snapshot},
      {"blank VirtualBox parent", kHead + create + "ddb.uuid.parent=\"00000000-0000-0000-0000-000000000000\"\n", 0,
       rkOther, ""},
      {"VirtualBox parent", kHead + create + "ddb.uuid.parent=\"00000000-0000-0000-0000-00000000000a\"\n", 1,
       rkSnapshot, linked},
      {"VirtualBox parent modification", kHead + create + "ddb.uuid.parentmodification=\"1\"\n", 1, rkSnapshot, linked},
      {"change tracking", kHead + create + "changeTrackPath=\"d-ctk.vmdk\"\n", 1, rkUnsupported,
       "The disk has changed block tracking, which a rebuild would invalidate; disable it first"},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    // Construction succeeds even without a CID or with a parent named; only CheckChain judges
    // these entries.
    TVmdkDescriptor d(k.Text);
    auto check = [&] { d.CheckChain(); };
    if (k.Sort == 0) {
      EXPECT_NO_THROW(check());
    } else if (k.Sort == 1) {
      ExpectError<EDeclined>(check, k.Message, k.Kind);
    } else {
      ExpectError<EParseError>(check, k.Message, k.Kind);
    }
  }
}

TEST(VmdkDescriptor, EncodesAndDecodesFileNames) {
  struct TCase {
    const char* Encoding;  // nullptr: no entry
    std::string Name;
    // When false, the encoder still fills its output, with the name unchanged.
    bool Ok;
    std::string Encoded;
  };
  // The names are UTF-8 bytes. The first two characters exist in windows-1252, as bytes FC and 80;
  // the third, U+0100, does not, so encoding it must fail.
  const std::string uUmlaut = "d\xC3\xBC.vmdk", euro = "\xE2\x82\xAC.vmdk", aMacron = "\xC4\x80.vmdk";
  // Without a declared encoding, or with one that is not supported, only plain ASCII names pass.
  // The caller learns of it from the result, not from an exception.
  const TCase cases[] = {
      {"windows-1252", uUmlaut, true, "d\xFC.vmdk"},
      {"UTF-8", uUmlaut, true, uUmlaut},
      {nullptr, uUmlaut, false, uUmlaut},
      {"Shift_JIS", uUmlaut, false, uUmlaut},
      {"windows-1252", euro, true, "\x80.vmdk"},
      {"windows-1252", aMacron, false, aMacron},
      {"windows-1252", "\xC2\x81.vmdk", true, "\x81.vmdk"},  // an unassigned byte stands for its C1 control
      {nullptr, "plain.vmdk", true, "plain.vmdk"},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name + " in " + (k.Encoding ? k.Encoding : "no encoding"));
    const std::string entry = k.Encoding ? "ddb.encoding = \"" + std::string(k.Encoding) + "\"\n" : "";
    TVmdkDescriptor d(Descriptor(entry));
    std::string encoded, decoded;
    EXPECT_EQ(d.EncodeFileName(k.Name, encoded), k.Ok);
    EXPECT_EQ(encoded, k.Encoded);
    // A name that encodes must decode to the same bytes; after a failed encoding there is nothing
    // to reverse.
    if (k.Ok) {
      EXPECT_TRUE(d.DecodeFileName(encoded, decoded));
      EXPECT_EQ(decoded, k.Name);
    }
  }
  TVmdkDescriptor none(Descriptor(""));
  std::string name;
  // Byte FC alone is not ASCII and no encoding is declared, so decoding fails and hands back the
  // raw bytes.
  EXPECT_FALSE(none.DecodeFileName("d\xFC.vmdk", name));
  EXPECT_EQ(name, "d\xFC.vmdk");
}

TEST(VmdkDescriptor, RewriteForcesUtf8OnlyWhenAsked) {
  // Three new lines replace two extents, so the counts need not agree. The comment after the
  // extents stays behind them, and the forced encoding goes to the end because no line declares
  // one yet.
  TVmdkDescriptor plain(Descriptor("RW 8 SPARSE \"a\"\nRW 8 SPARSE \"b\"\n# tail\n"));
  std::vector<std::string> lines = plain.Rewrite({"X1", "X2", "X3"}, "twoGbMaxExtentSparse", true);
  const std::vector<std::string> expected = {"# Disk DescriptorFile",
                                             "version=1",
                                             "CID=fffffffe",
                                             "parentCID=ffffffff",
                                             "createType=\"twoGbMaxExtentSparse\"",
                                             "X1",
                                             "X2",
                                             "X3",
                                             "# tail",
                                             "ddb.encoding = \"UTF-8\""};
  EXPECT_EQ(lines, expected);
  TVmdkDescriptor declared(Descriptor("ddb.encoding = \"windows-1252\"\nRW 8 SPARSE \"a\"\n"));
  // The declared encoding is changed in its place, so the count stays at seven: five head lines,
  // the encoding and one extent.
  lines = declared.Rewrite({"X"}, "MONOLITHICSPARSE", true);
  EXPECT_EQ(lines[4], "createType=\"monolithicSparse\"");  // equal but for case: kept
  EXPECT_EQ(lines[5], "ddb.encoding = \"UTF-8\"");
  EXPECT_EQ(lines.size(), 7u);
  // The earlier forced rewrite left the object itself untouched: without the flag the declared
  // encoding is still windows-1252.
  EXPECT_EQ(declared.Rewrite({"X"}, "monolithicSparse", false)[5], "ddb.encoding = \"windows-1252\"");
}

// VMware declares the encoding with a top-level key: names follow it, and a forced UTF-8 changes
// that line with its own key instead of adding a second, conflicting declaration.
TEST(VmdkDescriptor, TopLevelEncodingKeyIsReadAndWrittenInItsPlace) {
  TVmdkDescriptor vmware(Descriptor("encoding=\"windows-1252\"\nRW 8 SPARSE \"a\"\n"));
  std::string encoding, encoded, decoded;
  EXPECT_TRUE(vmware.DeclaredEncoding(encoding));
  EXPECT_EQ(encoding, "windows-1252");
  EXPECT_TRUE(vmware.EncodeFileName("d\xC3\xBC.vmdk", encoded));
  EXPECT_EQ(encoded, "d\xFC.vmdk");
  EXPECT_TRUE(vmware.DecodeFileName("d\xFC.vmdk", decoded));
  EXPECT_EQ(decoded, "d\xC3\xBC.vmdk");
  const std::vector<std::string> lines = vmware.Rewrite({"X"}, "monolithicSparse", true);
  EXPECT_EQ(lines[5], "encoding=\"UTF-8\"");
  // The search text leaves out the first letter, so it finds the key in either spelling, with or
  // without the ddb prefix, and with a capital E.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("ncoding") != std::string::npos; }),
            1);
  EXPECT_EQ(vmware.Rewrite({"X"}, "monolithicSparse", false)[5], "encoding=\"windows-1252\"");
}

TEST(VmdkDescriptor, DefaultLinesOfACopy) {
  // The braces make the shift 64 bits wide, since 10 << 30 would overflow an int. The size is in
  // bytes: 10737418240 / 512 gives the 20971520 sectors of the extent line.
  const std::vector<std::string> lines = DefaultDescriptorLines(int64_t{10} << 30, "0a1b2c3d");
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[2], "CID=0a1b2c3d");
  EXPECT_EQ(lines[7], "RW 20971520 SPARSE \"\"");
  // With 16 heads and 63 sectors a cylinder holds 1008 sectors. 20971520 / 1008 is about 20805,
  // which is capped at 16383; the 64 MiB disk below has 131072 sectors, giving 130 after rounding
  // down.
  EXPECT_EQ(lines[13], "ddb.geometry.cylinders = \"16383\"");
  EXPECT_EQ(DefaultDescriptorLines(64 << 20, "1")[13], "ddb.geometry.cylinders = \"130\"");
  // The total has to include the line ends that JoinLines writes, or it would differ from the size
  // of the text.
  EXPECT_EQ(TotalLineLength(lines), static_cast<int64_t>(JoinLines(lines).size()));
  TVmdkDescriptor d(JoinLines(lines));
  EXPECT_NO_THROW(d.CheckChain());
  EXPECT_EQ(d.DescriptionText(), "VMDK content id 0a1b2c3d, geometry 16383/16/63");
  // One uuid is enough to add both to the description: the image uuid in lower case, and the
  // absent modification uuid as empty text.
  TVmdkDescriptor withIds(JoinLines(lines) + "ddb.uuid.image=\"AB-CD\"\n");
  EXPECT_EQ(withIds.DescriptionText(),
            "VMDK content id 0a1b2c3d, geometry 16383/16/63, image uuid ab-cd, modification uuid ");
  const std::string cid = NewContentId();
  // Eight lower-case hex digits satisfy the CID rule that CheckChain applies.
  EXPECT_EQ(cid.size(), 8u);
  EXPECT_TRUE(IsHexText(cid));
  EXPECT_EQ(cid.find_first_of("ABCDEF"), std::string::npos);
}

TEST(VmdkDescriptor, LockAndDescriptorFiles) {
  pnxtest::TTempDir dir;
  const std::string disk = dir / "d.vmdk";
  // The file holds only the marker, without a createType or a line feed. IsDiskDescriptor accepts
  // it although the TVmdkDescriptor constructor would refuse such text.
  pnxtest::WriteFileBytes(
      disk, {'#', ' ', 'D', 'i', 's', 'k', ' ', 'D', 'e', 's', 'c', 'r', 'i', 'p', 't', 'o', 'r', 'F', 'i', 'l', 'e'});
  EXPECT_TRUE(IsDiskDescriptor(disk));
  // A missing file gives false rather than an exception.
  EXPECT_FALSE(IsDiskDescriptor(dir / "none.vmdk"));
  // This has to run before the lock folder is made, to show that the disk passes without one.
  EXPECT_NO_THROW(CheckVmdkLockFile(disk));
  // VMware's lock is a folder; a file counts as well.
  pnxtest::RunOk("mkdir " + pnxtest::Quote(disk + ".lck"));
  // The lock path is the full disk name with ".lck" appended, not put in place of the extension.
  ExpectError<EDeclined>([&] { CheckVmdkLockFile(disk); },
                         disk +
                             ".lck exists: VMware holds the disk, or was not shut down cleanly; power the VM off or "
                             "remove the lock",
                         rkInUse);
}

}  // namespace
