// The NTFS file-system reader: maps a volume's used clusters from $Bitmap and finds the page,
// swap and hibernation files of its root directory.
#pragma once

#include <memory>

#include "engine/fs/Fs.NtfsRecords.h"
#include "engine/fs/Fs.Volume.h"

class TNtfsReader : public TVolumeReader {
 public:
  const char* ClassName() const override { return "TNtfsReader"; }
  // At least 512 bytes, the OEM id "NTFS    " at 3 and the 0x55 0xAA end mark at 510.
  bool Probe(const TParseBuffer& boot) const override;
  std::unique_ptr<TVolumeMap> Read(TContainer& container, int64_t start, int64_t length) const override;
};

extern const TNtfsReader NtfsReaderClass;
