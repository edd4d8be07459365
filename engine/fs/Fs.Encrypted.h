// BitLocker and LUKS volumes. Their contents cannot be read, so they are never mapped: the map
// keeps the whole volume and says what it is and that it is encrypted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/Core.Buffer.h"
#include "engine/fs/Fs.Volume.h"
#include "engine/image/Image.Container.h"

class TEncryptedReader : public TVolumeReader {
 public:
  const char* ClassName() const override { return "TEncryptedReader"; }
  // After every file-system reader of priority 0 and before the FAT reader: a BitLocker To Go
  // volume looks like FAT.
  int32_t Priority() const override { return 1; }
  bool Probe(const TParseBuffer& boot) const override;
  std::unique_ptr<TVolumeMap> Read(TContainer& container, int64_t start, int64_t length) const override;
};
extern const TEncryptedReader EncryptedReaderClass;

// 1 or 2 for a LUKS header of that version (at least 512 bytes); 0 otherwise.
uint16_t LuksVersion(const TParseBuffer& header);
// The header's UUID text; empty when it holds anything but hyphens and hexadecimal digits.
std::string LuksUuid(const TParseBuffer& header);
