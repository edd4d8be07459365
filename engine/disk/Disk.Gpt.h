// The primary GUID partition table: the header in LBA 1 and its partition-entry array, both
// checksummed (zlib's CRC-32) and checked against the disk before any entry is trusted. The
// backup copy at the end of the disk is not read.
#pragma once

#include <cstdint>

#include "engine/core/Core.Buffer.h"
#include "engine/disk/Disk.Partition.h"
#include "engine/image/Image.Container.h"

bool HasGptSignature(const TParseBuffer& sector);
// CRC-32 of the header's first headerSize bytes with the stored CRC (bytes 16..19) taken as zero.
uint32_t GptHeaderCrc(const TParseBuffer& header, int64_t headerSize);
void ReadGpt(TDiskLayout& layout, TContainer& container);
