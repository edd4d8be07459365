// The proof that an XFS internal log holds nothing to replay: the last record before the head of
// the log must be a lone unmount record that ends exactly at the head. The head is found from the
// cycle number every 512-byte log sector carries: a binary search for the first sector of the
// newest cycle, then two verifications that move the head back to a gap in the cycle or to the
// start of a record that it would cut.
#include <algorithm>

#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Crc.h"
#include "engine/fs/Fs.Xfs.h"

namespace {

constexpr uint32_t kRecordMagic = 0xFEEDBABE;
constexpr int64_t kSector = 512;
constexpr int64_t kPieceSectors = 4096;  // the log is read in pieces of at most 2 MiB
constexpr int64_t kCycleChunk = 32768;   // bytes of a record whose cycles one header sector holds
constexpr int64_t kMaxHeaderSize = 262144;
constexpr int64_t kMaxRecordLength = 2097152;
constexpr uint8_t kUnmountFlag = 0x20;
constexpr int64_t kExtHeaderCrcBytes = 260;

const char* const kReplay = "; mount and unmount the file system in the guest to replay the log";

}  // namespace

void TXfs::ReadLogSectors(TBytes& buffer, int64_t first, int64_t count) {
  if (first < 0 || count < 0 || first > logSectors_ || count > logSectors_ - first) {
    throw EPnxError(rkOther, "XFS log read %d+%d exceeds the log", first, count);
  }
  buffer.assign(static_cast<size_t>(count * kSector), 0);
  if (count >= 1) {
    container_->Read(CheckedAdd(logByteStart_, first * kSector), buffer.data(), static_cast<int32_t>(count * kSector));
  }
}

// Goes sector by sector modulo the log size, for a record that runs off the end and continues at
// sector 0: in a log of 1000 sectors, first 999 and count 2 read sectors 999 and 0.
void TXfs::ReadLogSectorsWrapped(TBytes& buffer, int64_t first, int64_t count) {
  buffer.assign(static_cast<size_t>(count * kSector), 0);
  TBytes one;
  for (int64_t i = 0; i < count; ++i) {
    ReadLogSectors(one, (first + i) % logSectors_, 1);
    std::copy(one.begin(), one.end(), buffer.begin() + i * kSector);
  }
}

// A header sector starts with the magic number and holds its cycle in the next word; other log
// sectors hold it in the first.
uint32_t TXfs::SectorCycle(const TBytes& buffer, int64_t index) {
  const uint32_t word = GetU32BE(buffer, index * kSector);
  return word == kRecordMagic ? GetU32BE(buffer, index * kSector + 4) : word;
}

uint32_t TXfs::CycleAt(int64_t sector) {
  TBytes buffer;
  ReadLogSectors(buffer, sector, 1);
  return SectorCycle(buffer, 0);
}

int64_t TXfs::FindCycle(int64_t start, int64_t count, uint32_t cycle) {
  TBytes buffer;
  for (int64_t done = 0; done < count;) {
    const int64_t n = std::min(kPieceSectors, count - done);
    ReadLogSectors(buffer, start + done, n);
    for (int64_t i = 0; i < n; ++i) {
      if (SectorCycle(buffer, i) == cycle) return start + done + i;
    }
    done += n;
  }
  return -1;
}

// Searches backwards, so the header found is the last one before end, which is exclusive. When
// none is found, header stays empty and the result is -1.
int64_t TXfs::FindRecordHeader(int64_t start, int64_t end, TBytes& header) {
  header.clear();
  TBytes buffer;
  for (int64_t pieceEnd = end; pieceEnd > start;) {
    const int64_t n = std::min(kPieceSectors, pieceEnd - start);
    const int64_t pieceStart = pieceEnd - n;
    ReadLogSectors(buffer, pieceStart, n);
    for (int64_t i = n - 1; i >= 0; --i) {
      if (GetU32BE(buffer, i * kSector) == kRecordMagic) {
        header.assign(buffer.begin() + i * kSector, buffer.begin() + (i + 1) * kSector);
        return pieceStart + i;
      }
    }
    pieceEnd = pieceStart;
  }
  return -1;
}

int64_t TXfs::RecordHeaderSectors(const TBytes& header) {
  const uint32_t version = GetU32BE(header, 8);
  if (version != 1 && version != 2) throw EParseError(rkDamaged, "XFS log record has version %d", version);
  if (version == 1) return 1;
  const int64_t size = GetU32BE(header, 320);
  if (size < kSector || size > kMaxHeaderSize) throw EParseError(rkDamaged, "XFS log record size %d is invalid", size);
  return size > kCycleChunk ? CeilDiv(size, kCycleChunk) : 1;
}

int64_t TXfs::RecordDataSectors(const TBytes& header) {
  const int64_t length = GetU32BE(header, 12);
  if (length > kMaxRecordLength) throw EParseError(rkDamaged, "XFS log record length %d is invalid", length);
  return CeilDiv(length, kSector);
}

// The sectors from the header to head, plus extra wrapped ones, must equal the record's own size;
// otherwise head moves back to the header. With a header at 100, one header sector and 8 data
// sectors, head 109 stays and head 105 becomes 100.
void TXfs::CheckRecordEnd(int64_t headerSector, const TBytes& header, int64_t& head, int64_t extra) {
  const int64_t data = RecordDataSectors(header);
  const int64_t headers = RecordHeaderSectors(header);
  if (head - headerSector + extra != data + headers) head = headerSector;
}

// Moves head back to the first of the n sectors before it that still carries the older cycle. With
// cycles 8 8 7 8 before head 4 and stopCycle 7, head becomes 2.
void TXfs::VerifyCycle(int64_t& head, uint32_t stopCycle) {
  const int64_t n = std::min(logSectors_, logV2_ ? int64_t{4096} : int64_t{512});
  int64_t r = -1;
  if (head >= n) {
    r = FindCycle(head - n, n, stopCycle);
  } else {
    // The window wraps to the end of the log, where a gap is one cycle older still. That part is
    // searched first because it precedes sector 0 in log order; a stopCycle of 0 has no
    // predecessor.
    if (stopCycle > 0) r = FindCycle(logSectors_ - (n - head), n - head, stopCycle - 1);
    if (r < 0) r = FindCycle(0, head, stopCycle);
  }
  if (r >= 0) head = r;
}

void TXfs::ValidateHead(int64_t& head) {
  const int64_t n = logV2_ ? 512 : 64;
  TBytes header;
  if (head >= n) {
    const int64_t h = FindRecordHeader(head - n, head, header);
    if (h < 0) throw EParseError(rkDamaged, "XFS log head is not preceded by a record header");
    CheckRecordEnd(h, header, head, 0);
    return;
  }
  int64_t h = FindRecordHeader(0, head, header);
  if (h >= 0) {
    CheckRecordEnd(h, header, head, 0);
    return;
  }
  h = FindRecordHeader(logSectors_ - (n - head), logSectors_, header);
  if (h < 0) throw EParseError(rkDamaged, "XFS log head is not preceded by a record header");
  // The record wraps, so head counts as extra. In a log of 1000 sectors, a header at 995 and head
  // 4 make 1000 - 995 + 4 = 9 sectors. On a mismatch tail lands on the header, and head follows.
  int64_t tail = logSectors_;
  CheckRecordEnd(h, header, tail, head);
  if (tail != logSectors_) head = tail;
}

int64_t TXfs::FindLogHead() {
  const uint32_t first = CycleAt(0);
  const uint32_t last = CycleAt(logSectors_ - 1);
  if (first == 0) throw EDeclined(rkUnclean, std::string("XFS log holds no records") + kReplay);
  int64_t head = 0;
  uint32_t stopCycle = 0;
  if (first == last) {
    // One cycle at both ends puts the head past the last sector, and a gap would show the cycle
    // before. The check for 0 above keeps last - 1 from wrapping.
    head = logSectors_;
    stopCycle = last - 1;
  } else {
    // The sector at lo never has the last sector's cycle, the one at hi always does. For cycles 5
    // 5 5 4 4, lo moves to 2, then hi to 3, and head is 3.
    int64_t lo = 0;
    int64_t hi = logSectors_ - 1;
    while (hi - lo > 1) {
      const int64_t mid = (lo + hi) / 2;
      if (CycleAt(mid) == last) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    head = hi;
    stopCycle = last;
  }
  VerifyCycle(head, stopCycle);
  ValidateHead(head);
  // The end of the log and sector 0 are the same place, and CheckLogClean compares head with a
  // position taken modulo the log size.
  return head == logSectors_ ? 0 : head;
}

void TXfs::CheckLogClean() {
  const int64_t head = FindLogHead();
  TBytes header;
  int64_t h = FindRecordHeader(0, head, header);
  // With no header before head, the newest record starts near the end of the log. For head 0 the
  // first search is empty and this one covers the whole log.
  if (h < 0) h = FindRecordHeader(head, logSectors_, header);
  if (h < 0) throw EDeclined(rkUnclean, std::string("XFS log holds no record header") + kReplay);

  const TBytes recordUuid(header.begin() + 304, header.begin() + 320);
  if (!IsAllZero(recordUuid.data(), 16) && recordUuid != uuid_) {
    throw EParseError(rkDamaged, "XFS log record carries another file system's UUID");
  }
  const int64_t headers = RecordHeaderSectors(header);
  const int64_t data = RecordDataSectors(header);
  const std::string unclean = std::string("XFS log was not cleanly unmounted") + kReplay;
  // The record must end exactly at head and hold a single log operation, which the flag test below
  // then requires to be the unmount.
  if ((h + headers + data) % logSectors_ != head || GetU32BE(header, 40) != 1) throw EDeclined(rkUnclean, unclean);
  TBytes first;
  ReadLogSectors(first, (h + headers) % logSectors_, 1);
  if ((first[9] & kUnmountFlag) == 0) throw EDeclined(rkUnclean, unclean);
  VerifyUnmountCrc(h, header);
}

void TXfs::VerifyUnmountCrc(int64_t headerSector, const TBytes& header) {
  const uint32_t stored = GetU32LE(header, 32);
  // A zero field counts as no checksum stored, and the record passes unchecked.
  if (stored == 0) return;
  const int64_t headers = RecordHeaderSectors(header);
  const int64_t data = RecordDataSectors(header);
  TBytes headerBytes;
  TBytes dataBytes;
  ReadLogSectorsWrapped(headerBytes, headerSector, headers);
  ReadLogSectorsWrapped(dataBytes, headerSector + headers, data);
  // Extra header sectors are summed only as far as the data needs them: 1 data sector gives 1 and
  // skips the loop, 65 give 2 if the record has that many headers.
  const int64_t extended = std::min(headers, CeilDiv(kSector * data, kCycleChunk));
  static const uint8_t zeros[4] = {0, 0, 0, 0};
  // The record header's length differs between builds of the kernel: 328 bytes, or 324 where the
  // structure was packed.
  for (const int64_t length : {int64_t{328}, int64_t{324}}) {
    // The sum is taken with the checksum field, bytes 32 to 35, as zeros.
    uint32_t crc = UpdateCrc32C(0xFFFFFFFF, headerBytes.data(), 32);
    crc = UpdateCrc32C(crc, zeros, 4);
    crc = UpdateCrc32C(crc, headerBytes.data() + 36, static_cast<size_t>(length - 36));
    for (int64_t j = 1; j < extended; ++j) {
      crc = UpdateCrc32C(crc, headerBytes.data() + j * kSector, kExtHeaderCrcBytes);
    }
    crc = UpdateCrc32C(crc, dataBytes.data(), dataBytes.size());
    if (stored == ~crc) return;
  }
  throw EDeclined(rkDamaged, std::string("XFS log unmount record fails its checksum") + kReplay);
}
