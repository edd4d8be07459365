/*
 * Recognizes BitLocker and LUKS volumes by their first 512 bytes and describes each as one kept
 * volume whose contents stay unread. Probe and Read apply the same two checks, and Read repeats
 * them on bytes it loads itself. LUKS is tested first and adds a version and a label; BitLocker
 * gives just a kind.
 */
#include "engine/fs/Fs.Encrypted.h"

#include <algorithm>

#include "engine/core/Core.Errors.h"
#include "engine/image/Image.BootSector.h"

const TEncryptedReader EncryptedReaderClass;

namespace {

const std::string kLuksMagic("LUKS\xBA\xBE", 6);
constexpr const char* kUnreadable = ": its contents are encrypted and cannot be read";

bool IsUuidChar(char c) {
  return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

uint16_t LuksVersion(const TParseBuffer& header) {
  if (header.Size() < 512 || !header.HasSignature(0, kLuksMagic)) return 0;
  // The version is the big-endian number right after the six-byte magic: bytes 00 02 give 2. A
  // version other than 1 or 2 counts as no LUKS header.
  const uint16_t version = header.ReadU16BE(6);
  return version == 1 || version == 2 ? version : 0;
}

std::string LuksUuid(const TParseBuffer& header) {
  const std::string text = header.ReadAnsi(168, 40);
  return std::all_of(text.begin(), text.end(), IsUuidChar) ? text : std::string();
}

bool TEncryptedReader::Probe(const TParseBuffer& boot) const {
  return IsBitLockerBootSector(boot) || LuksVersion(boot) > 0;
}

std::unique_ptr<TVolumeMap> TEncryptedReader::Read(TContainer& container, int64_t start, int64_t length) const {
  uint16_t version;
  std::string uuid;
  {
    // A volume shorter than 512 bytes is read at its own length, and LuksVersion then returns 0.
    auto header =
        container.ReadStructure("encrypted volume header", start, static_cast<int32_t>(std::min<int64_t>(length, 512)));
    version = LuksVersion(*header);
    if (version == 0 && !IsBitLockerBootSector(*header)) {
      throw EParseError(rkDamaged, "No signature of an encrypted volume");
    }
    if (version > 0) uuid = LuksUuid(*header);
  }
  if (version > 0) {
    auto map = TVolumeMap::CreateKept(start, length, Fmt("LUKS %d volume", version) + kUnreadable, rkEncrypted);
    map->SetKind(fkLuks);
    map->SetFsVersion(std::to_string(version));
    map->SetLabel(uuid);
    return map;
  }
  auto map = TVolumeMap::CreateKept(start, length, std::string("BitLocker volume") + kUnreadable, rkEncrypted);
  map->SetKind(fkBitLocker);
  return map;
}
