// LUKS headers made by cryptsetup and hand-built BitLocker boot sectors are recognised and their
// volumes kept whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/Core.ImageFile.h"
#include "engine/fs/Fs.Encrypted.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/fs/Fs.Volume.h"
#include "engine/image/Image.Raw.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace pnxtest;

std::unique_ptr<TVolumeMap> Dispatch(const std::string& path, int64_t length = -1) {
  RegisterVolumeReaders();
  auto container = std::make_unique<TRawContainer>(TImageFile::Open(path));
  return MapVolume(*container, 0, length < 0 ? container->VirtualSize() : length);
}

std::string Trim(const std::string& s) { return s.substr(0, s.find_last_not_of(" \n\r\t") + 1); }

std::string MakeLuks(const TTempDir& dir, const std::string& type, const std::string& size) {
  const std::string image = dir / (type + ".img");
  WriteFileBytes(dir / "key", std::vector<uint8_t>(32, 0x5A));
  RunOk("truncate -s " + size + " " + Quote(image));
  RunOk("cryptsetup luksFormat -q --type " + type + " --pbkdf pbkdf2 --pbkdf-force-iterations 1000 --key-file " +
        Quote(dir / "key") + " " + Quote(image));
  return image;
}

TEST(EncryptedTest, LuksVolumesAreNamedAndKeptWhole) {
  PNX_REQUIRE_TOOL("cryptsetup");
  struct TCase {
    std::string Type;
    std::string Size;
    int Version;
  };
  for (const TCase& c : {TCase{"luks1", "4M", 1}, TCase{"luks2", "20M", 2}}) {
    SCOPED_TRACE(c.Type);
    TTempDir dir;
    const std::string image = MakeLuks(dir, c.Type, c.Size);
    const std::string uuid = Trim(RunOk("cryptsetup luksUUID " + Quote(image)));
    ASSERT_EQ(uuid.size(), 36u);

    auto map = Dispatch(image);
    EXPECT_EQ(map->Kind(), fkLuks);
    EXPECT_EQ(map->FsVersion(), std::to_string(c.Version));
    EXPECT_EQ(map->Label(), uuid);
    EXPECT_EQ(map->Reason(), Fmt("LUKS %d volume: its contents are encrypted and cannot be read", c.Version));
    EXPECT_EQ(map->ReasonKind(), rkEncrypted);
    EXPECT_EQ(map->Allocation(), nullptr);
    EXPECT_EQ(map->Start(), 0);
    EXPECT_EQ(map->Length(), FileSizeOf(image));

    // A UUID with a character that is no hexadecimal digit or hyphen gives no label.
    PatchFile(image, 168, {'g'});
    map = Dispatch(image);
    EXPECT_EQ(map->Kind(), fkLuks);
    EXPECT_EQ(map->Label(), "");

    // A version this program does not know is no encrypted volume at all.
    PatchFile(image, 6, {0, 3});
    map = Dispatch(image);
    EXPECT_EQ(map->Kind(), fkUnknown);
    EXPECT_EQ(map->Reason(), "no recognised file system");
  }
}

// A 64 KiB volume whose first sector carries the given OEM name, a FAT-like parameter block (as
// BitLocker To Go has), and optionally the BitLocker GUID and the 55 AA signature.
std::vector<uint8_t> BootSector(const std::string& oem, bool guid, bool signature) {
  std::vector<uint8_t> v(65536, 0);
  v[0] = 0xEB;
  v[1] = 0x58;
  v[2] = 0x90;
  std::copy(oem.begin(), oem.end(), v.begin() + 3);
  const std::vector<uint8_t> bpb = {0x00, 0x02, 0x08, 0x20, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0xF8};
  std::copy(bpb.begin(), bpb.end(), v.begin() + 11);  // 512-byte sectors, 8 per cluster, 2 FATs
  v[32] = 0x80;                                       // 128 sectors in all (u32 at 32)
  v[36] = 0x01;                                       // one sector per FAT (u32 at 36)
  v[44] = 0x02;                                       // root cluster 2
  if (guid) {
    const std::vector<uint8_t> g = {0x3B, 0xD6, 0x67, 0x49, 0x29, 0x2E, 0xD8, 0x4A,
                                    0x83, 0x99, 0xF6, 0xA3, 0x39, 0xE3, 0xD0, 0x01};
    std::copy(g.begin(), g.end(), v.begin() + 424);
  }
  if (signature) {
    v[510] = 0x55;
    v[511] = 0xAA;
  }
  return v;
}

TEST(EncryptedTest, BitLockerSignatures) {
  struct TCase {
    std::string Name;
    std::string Oem;
    bool Guid;
    bool Signature;
    bool BitLocker;
  };
  const TCase cases[] = {
      {"BitLocker", "-FVE-FS-", false, true, true},
      {"BitLocker To Go", "MSWIN4.1", true, true, true},
      {"MSWIN4.1 without the GUID", "MSWIN4.1", false, true, false},
      {"no 55 AA", "-FVE-FS-", false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const std::string image = dir / "v.img";
    WriteFileBytes(image, BootSector(c.Oem, c.Guid, c.Signature));
    const auto map = Dispatch(image);
    if (c.BitLocker) {
      EXPECT_EQ(map->Kind(), fkBitLocker);
      EXPECT_EQ(map->Reason(), "BitLocker volume: its contents are encrypted and cannot be read");
      EXPECT_EQ(map->ReasonKind(), rkEncrypted);
      EXPECT_EQ(map->Allocation(), nullptr);
      EXPECT_EQ(map->Length(), 65536);
    } else {
      EXPECT_NE(map->Kind(), fkBitLocker);
      EXPECT_NE(map->ReasonKind(), rkEncrypted);
    }
  }
}

TEST(EncryptedTest, ShortVolumesAndForeignHeaders) {
  TTempDir dir;
  const std::string image = dir / "v.img";
  WriteFileBytes(image, BootSector("-FVE-FS-", false, true));
  // 511 bytes cannot hold the boot sector.
  EXPECT_EQ(Dispatch(image, 511)->Kind(), fkUnknown);

  WriteFileBytes(image, std::vector<uint8_t>(4096, 0));
  auto container = std::make_unique<TRawContainer>(TImageFile::Open(image));
  try {
    EncryptedReaderClass.Read(*container, 0, 4096);
    ADD_FAILURE() << "a header without signature was read";
  } catch (const EParseError& e) {
    EXPECT_STREQ(e.what(), "No signature of an encrypted volume");
  }
}

}  // namespace
