/*
 * Works out which container blocks are in use by combining the chunk bitmaps, the reserved areas
 * and the free queue. ReadSpaceManager fixes the geometry, then descends through address blocks
 * and chunk-info blocks to ApplyChunkInfo, which merges each bitmap into used_. The running
 * counters double as the index expected next, so blocks and chunks must arrive in disk order.
 * ReleaseFreeQueue has to come last, because it checks its records against the finished used_ and
 * reservedAreas_ before clearing bits. Damage in the allocation records throws, while damage in
 * the queue only leaves its blocks marked as used.
 */
#include "engine/fs/Fs.ApfsSpace.h"

#include <algorithm>

#include "engine/core/Core.Checked.h"
#include "engine/fs/Fs.Apfs.h"

namespace {

constexpr const char* kQueueTree = "APFS free queue tree";
// Length of the info record that closes the root node; in a 4096-byte node it starts at 4056.
constexpr int64_t kSpaceTreeInfoBytes = 40;
// Stands in the value offset of an entry without a value: a run of one block in a leaf, an error
// in an index node.
constexpr uint16_t kNoValue = 0xFFFF;

}  // namespace

// ---- Space manager and chunk bitmaps ----

void TApfs::ReadSpaceManager() {
  const auto sm = EphemeralBuffer(spaceManagerEntry_, "APFS space manager");
  const uint32_t bs = sm->ReadU32(kSmBlockSize);
  if (bs != static_cast<uint32_t>(blockSize_)) {
    throw EParseError(rkDamaged, "APFS space manager block size %d differs from the container's", bs);
  }
  blocksPerChunk_ = sm->ReadU32(kSmBlocksPerChunk);
  // ApplyChunkInfo reads exactly one block per bitmap, so a chunk must have one bit per block:
  // 4096-byte blocks give 32768 blocks per chunk.
  if (blocksPerChunk_ != int64_t{blockSize_} * 8) {
    throw EParseError(rkDamaged, "APFS chunk of %d blocks does not match one bitmap block", blocksPerChunk_);
  }
  chunksPerChunkInfoBlock_ = sm->ReadU32(kSmChunksPerChunkInfo);
  // Zero must be refused here because CeilDiv and ExpectedCount divide by this value below. The
  // upper bound keeps every record read inside its block.
  if (chunksPerChunkInfoBlock_ == 0 || chunksPerChunkInfoBlock_ > (blockSize_ - kCiEntries) / kChunkRecordBytes) {
    throw EParseError(rkDamaged, "APFS %d chunks per chunk-info block cannot fit", chunksPerChunkInfoBlock_);
  }
  chunkInfoBlocksPerAddressBlock_ = sm->ReadU32(kSmChunkInfosPerAddress);
  if (chunkInfoBlocksPerAddressBlock_ == 0 || chunkInfoBlocksPerAddressBlock_ > (blockSize_ - kCiEntries) / 8) {
    throw EParseError(rkDamaged, "APFS %d chunk-info blocks per address block cannot fit",
                      chunkInfoBlocksPerAddressBlock_);
  }
  const uint64_t mainBlocks = sm->ReadU64(kSmMainBlockCount);
  if (mainBlocks != static_cast<uint64_t>(blockCount_)) {
    throw EParseError(rkDamaged, "APFS space manager covers %d blocks, the container %d", mainBlocks, blockCount_);
  }
  const uint64_t chunks = sm->ReadU64(kSmMainChunkCount);
  // Rounded up because the last chunk may be short: 100000 blocks in chunks of 32768 make 4
  // chunks, the last with 1696 blocks.
  if (chunks != static_cast<uint64_t>(CeilDiv(blockCount_, blocksPerChunk_))) {
    throw EParseError(rkDamaged, "APFS space manager counts %d chunks for %d blocks", chunks, blockCount_);
  }
  chunkCount_ = static_cast<int64_t>(chunks);
  chunkInfoBlockCount_ = sm->ReadU32(kSmMainChunkInfoCount);
  if (chunkInfoBlockCount_ != CeilDiv(chunkCount_, chunksPerChunkInfoBlock_)) {
    throw EParseError(rkDamaged, "APFS space manager counts %d chunk-info blocks for %d chunks", chunkInfoBlockCount_,
                      chunkCount_);
  }
  const uint64_t tier2 = sm->ReadU64(kSmTier2BlockCount);
  // Only the main tier's records are read below, so blocks on a second tier would be missing from
  // the map.
  if (tier2 != 0) {
    throw EParseError(rkUnsupported, "APFS Fusion Drive containers are not supported (second tier holds %d blocks)",
                      tier2);
  }
  const int64_t addressBlocks = sm->ReadU32(kSmMainAddressCount);
  if (addressBlocks != 0 && addressBlocks != CeilDiv(chunkInfoBlockCount_, chunkInfoBlocksPerAddressBlock_)) {
    throw EParseError(rkDamaged, "APFS space manager counts %d address blocks for %d chunk-info blocks", addressBlocks,
                      chunkInfoBlockCount_);
  }
  // With no address blocks the table points straight at the chunk-info blocks; otherwise there is
  // one more level between them.
  const int64_t entries = addressBlocks != 0 ? addressBlocks : chunkInfoBlockCount_;
  const int64_t tableAt = sm->ReadU32(kSmMainAddressOffset);
  // Testing tableAt first keeps the remaining size from going negative before it is divided into
  // 8-byte entries.
  if (tableAt > sm->Size() || (sm->Size() - tableAt) / 8 < entries) {
    throw EParseError(rkDamaged, "APFS space manager address table at %d does not fit", tableAt);
  }

  chunksSeen_ = chunkInfoBlocksSeen_ = freeBlocksCounted_ = 0;
  for (int64_t i = 0; i < entries; ++i) {
    const int64_t block = sm->ReadI64(tableAt + 8 * i);
    if (addressBlocks != 0) {
      ReadChunkInfoAddressBlock(block, i);
    } else {
      ReadChunkInfoBlock(block);
    }
  }
  if (chunksSeen_ != chunkCount_ || chunkInfoBlocksSeen_ != chunkInfoBlockCount_) {
    throw EParseError(rkDamaged, "APFS chunk-info blocks describe %d chunks of %d", chunksSeen_, chunkCount_);
  }
  const uint64_t statedFree = sm->ReadU64(kSmMainFreeCount);
  // The sum comes from chunk records already matched to their bitmaps. It must be compared before
  // reserved areas and the free queue change used_, though it does not depend on them.
  if (statedFree != static_cast<uint64_t>(freeBlocksCounted_)) {
    throw EParseError(rkDamaged, "APFS space manager says %d free blocks, the chunk bitmaps %d", statedFree,
                      freeBlocksCounted_);
  }
  MarkReserved(sm->ReadI64(kSmPoolBitmapFirst), sm->ReadU32(kSmPoolBitmapBlockCount), "APFS internal pool bitmap");
  MarkReserved(sm->ReadI64(kSmPoolFirst), sm->ReadI64(kSmPoolBlockCount), "APFS internal pool");

  // The queue fields are only stored here; ReleaseFreeQueue uses them once all reserved areas are
  // known.
  freeQueueBlockCount_ = sm->ReadI64(kSmMainQueueBlockCount);
  freeQueueRootId_ = sm->ReadU64(kSmMainQueueRoot);
  freeQueueOldestTransaction_ = sm->ReadU64(kSmMainQueueOldest);
  freeQueueNodeLimit_ = sm->ReadU16(kSmMainQueueNodeLimit);
}

// Reads one address block and passes its entries on in order. The index check matters because
// ReadChunkInfoBlock numbers blocks by arrival, so a swapped address block would shift everything
// after it.
void TApfs::ReadChunkInfoAddressBlock(int64_t block, int64_t index) {
  const auto ab = ReadClaimedObject(block, 1, kApfsChunkInfoAddressBlock, "APFS chunk-info address block");
  const int64_t stored = ab->ReadU32(kCiIndex);
  if (stored != index) {
    throw EParseError(rkDamaged, "APFS chunk-info address block %d claims index %d", index, stored);
  }
  const int64_t count = ab->ReadU32(kCiCount);
  // Full groups except for the last: 10 chunk-info blocks at 4 per address block give 4, 4 and 2.
  const int64_t expected = ExpectedCount(chunkInfoBlockCount_, index, chunkInfoBlocksPerAddressBlock_);
  if (count != expected) {
    throw EParseError(rkDamaged, "APFS chunk-info address block %d lists %d blocks, expected %d", index, count,
                      expected);
  }
  // The count equals the expected one, which is at most the per-block limit checked in
  // ReadSpaceManager, so the entries stay inside the block.
  for (int64_t k = 0; k < count; ++k) ReadChunkInfoBlock(ab->ReadI64(kCiEntries + 8 * k));
}

// Takes its position from chunkInfoBlocksSeen_ rather than from the caller, so it works the same
// for both table layouts.
void TApfs::ReadChunkInfoBlock(int64_t block) {
  const int64_t s = chunkInfoBlocksSeen_;
  if (s >= chunkInfoBlockCount_) {
    throw EParseError(rkDamaged, "APFS chunk-info block %d is one more than the space manager counts", s);
  }
  const auto ci = ReadClaimedObject(block, 1, kApfsChunkInfoBlock, "APFS chunk-info block");
  const int64_t stored = ci->ReadU32(kCiIndex);
  if (stored != s) throw EParseError(rkDamaged, "APFS chunk-info block %d claims index %d", s, stored);
  const int64_t count = ci->ReadU32(kCiCount);
  const int64_t expected = ExpectedCount(chunkCount_, s, chunksPerChunkInfoBlock_);
  if (count != expected) {
    throw EParseError(rkDamaged, "APFS chunk-info block %d lists %d chunks, expected %d", s, count, expected);
  }
  for (int64_t k = 0; k < count; ++k) {
    // ApplyChunkInfo advances chunksSeen_, so each slice is named after the chunk it is about to
    // describe.
    ApplyChunkInfo(
        *ci->Slice(Fmt("APFS chunk %d info", chunksSeen_), kCiEntries + kChunkRecordBytes * k, kChunkRecordBytes));
  }
  chunkInfoBlocksSeen_ = s + 1;
}

void TApfs::ApplyChunkInfo(const TParseBuffer& record) {
  const int64_t c = chunksSeen_;
  const int64_t p = blocksPerChunk_;
  // A record newer than the chosen checkpoint describes a later state and cannot be mixed with it.
  if (record.ReadU64(0) > checkpointTransaction_) {
    throw EParseError(rkDamaged, "APFS chunk %d was written after its checkpoint", c);
  }
  const uint64_t first = record.ReadU64(8);
  const int64_t count = record.ReadU32(16);
  const int64_t free = record.ReadU32(20);
  const int64_t expectedFirst = c * p;
  const int64_t expectedCount = ExpectedCount(blockCount_, c, p);
  // The position follows from the chunk's index alone: chunk 3 at 32768 blocks each starts at
  // 98304. Comparing as unsigned makes a huge stored value mismatch instead of turning negative.
  if (first != static_cast<uint64_t>(expectedFirst) || count != expectedCount) {
    throw EParseError(rkDamaged, "APFS chunk %d covers blocks %d+%d, the device record says %d+%d", c, first, count,
                      expectedFirst, expectedCount);
  }
  if (count < free) throw EParseError(rkDamaged, "APFS chunk %d claims %d free blocks of %d", c, free, count);
  const int64_t bitmap = record.ReadI64(24);
  // Zero means that the chunk has no bitmap, which is accepted only if all its blocks are free;
  // used_ is then left alone.
  if (bitmap != 0) {
    if (bitmap < 0 || bitmap >= blockCount_) {
      throw EParseError(rkDamaged, "APFS chunk %d bitmap at block %d lies outside the container", c, bitmap);
    }
    claims_->Claim(bitmap * blockSize_, blockSize_, Fmt("APFS chunk %d bitmap", c));
    // A set bit means a block in use. Only count bits are taken, so a short last chunk of 1696
    // blocks ignores the rest of its bitmap block.
    const auto bits = TBitVector::CreateFromBytes(ReadBlocks(bitmap, 1), count);
    const int64_t bitmapFree = count - bits->CountSet();
    if (bitmapFree != free) {
      throw EParseError(rkDamaged, "APFS chunk %d record says %d free blocks, its bitmap %d", c, free, bitmapFree);
    }
    used_->OrFrom(expectedFirst, *bits, 0, count);
  } else if (free != count) {
    throw EParseError(rkDamaged, "APFS chunk %d has no bitmap yet %d of its %d blocks are in use", c, count - free,
                      count);
  }
  freeBlocksCounted_ += free;
  chunksSeen_ = c + 1;
}

// ---- Reserved areas ----

void TApfs::MarkReserved(int64_t first, int64_t count, const std::string& name) {
  // An empty area passes whatever its start is, since the range check comes afterwards.
  if (count == 0) return;
  // Subtracting avoids overflow in first + count. In a container of 100 blocks, 90+20 fails
  // because only 10 blocks remain.
  if (first < 0 || count < 0 || first > blockCount_ || blockCount_ - first < count) {
    throw EParseError(rkDamaged, "%s %d+%d lies outside the container", name, first, count);
  }
  // The area is recorded twice: in used_ for the map, and in reservedAreas_ so that no free queue
  // record can release it.
  used_->SetRange(first, count, true);
  reservedAreas_.Add(first, count);
}

void TApfs::ReadReservedAreas() {
  const TParseBuffer& cp = *checkpointSuperblock_;
  MarkReserved(cp.ReadI64(kSbKeybagFirst), cp.ReadI64(kSbKeybagCount), "APFS keybag");
  const int64_t j = cp.ReadI64(kSbEfiJumpstart);
  // Block 0 here means that the container has no EFI jumpstart.
  if (j == 0) return;
  const auto js = ReadClaimedObject(j, 1, kApfsEfiJumpstart, "APFS EFI jumpstart");
  reservedAreas_.Add(j, 1);
  if (!js->HasSignature(kJsMagic, "JSDR")) throw EParseError(rkDamaged, "APFS EFI jumpstart magic is missing");
  const int64_t n = js->ReadU32(kJsExtentCount);
  // Each extent takes 16 bytes, the first block and then the length, so this bound keeps the loop
  // inside the block.
  if (n > (blockSize_ - kJsExtents) / 16) throw EParseError(rkDamaged, "APFS EFI jumpstart lists %d extents", n);
  for (int64_t i = 0; i < n; ++i) {
    MarkReserved(js->ReadI64(kJsExtents + 16 * i), js->ReadI64(kJsExtents + 16 * i + 8), "APFS EFI driver extent");
  }
}

// ---- Free queue ----

std::string TApfs::ReleaseFreeQueue() {
  // Returns an empty string when there is nothing to release or the release succeeded, otherwise a
  // message saying why the blocks were kept.
  if (freeQueueBlockCount_ < 1) return "";
  // Must follow the last MarkReserved call, as CheckFreeQueueRecords queries this list for
  // overlaps.
  reservedAreas_.Normalize();
  try {
    // The level -1 marks the root, whose own level then sets what its children must have.
    WalkFreeQueueNode(freeQueueRootId_, -1);
    // The whole queue is checked before any bit is cleared, so a failure leaves used_ unchanged
    // and the map errs towards too many used blocks.
    CheckFreeQueueRecords();
  } catch (const EParseError& e) {
    return Fmt("%d blocks freed but not yet released are kept: %s", freeQueueBlockCount_, e.Message());
  }
  for (const TQueueRecord& r : queueRecords_) {
    // Blocks freed by the checkpoint's own transaction stay in use: at checkpoint 50, records of
    // 48 and 49 are cleared and those of 50 are kept.
    if (r.TransactionId < checkpointTransaction_) used_->SetRange(r.FirstBlock, r.BlockCount, false);
  }
  return "";
}

// Walks the tree depth first in entry order, so records from successive leaves reach queueRecords_
// in key order. Nodes are found by object id among the checkpoint's ephemeral objects, not by
// block address.
void TApfs::WalkFreeQueueNode(uint64_t objectId, int32_t expectedLevel) {
  const int32_t index = FindEphemeral(objectId);
  if (index < 0)
    throw EParseError(rkDamaged, "%s node 0x%x is not among the checkpoint's objects", kQueueTree, objectId);
  TEphemeral& entry = ephemeral_[static_cast<size_t>(index)];
  // Refusing a second visit stops loops and shared children, and so bounds the recursion by the
  // number of ephemeral objects.
  if (entry.Visited) throw EParseError(rkDamaged, "%s reaches a node twice", kQueueTree);
  entry.Visited = true;
  ++nodesVisited_;
  // A limit of zero is taken as no limit.
  if (freeQueueNodeLimit_ >= 1 && nodesVisited_ > freeQueueNodeLimit_) {
    throw EParseError(rkDamaged, "%s has more nodes than its limit", kQueueTree);
  }
  if (entry.Size != blockSize_) throw EParseError(rkDamaged, "%s node is not one block", kQueueTree);
  const auto node = EphemeralBuffer(index, "APFS free queue tree node");
  if (!(node->ReadU32(24) & 0x80000000) || node->ReadU32(28) != kFreeQueueSubtype) {
    throw EParseError(rkDamaged, "%s node is of another kind", kQueueTree);
  }
  if (!(node->ReadU16(32) & 0x4)) throw EParseError(rkDamaged, "%s node has no fixed-size entries", kQueueTree);
  const int32_t level = CheckNodeHeader(*node, expectedLevel, kQueueTree);
  const TApfsNodeTable t = NodeTable(*node, 4, kQueueTree);
  const bool root = expectedLevel < 0;
  const int64_t info = blockSize_ - kSpaceTreeInfoBytes;
  // Only the root carries the info record. The sizes must match what the leaf code reads: a
  // 16-byte key of transaction and first block, and an 8-byte run length.
  if (root && (node->ReadU32(info + 4) != static_cast<uint32_t>(blockSize_) || node->ReadU32(info + 8) != 16 ||
               node->ReadU32(info + 12) != 8)) {
    throw EParseError(rkDamaged, "%s states other node, key or value sizes", kQueueTree);
  }
  // Records beyond the container's blocks could not all be distinct blocks inside it; the cap
  // keeps a crafted count from growing the record list past the container's size.
  const int64_t recordLimit = std::min(freeQueueBlockCount_, blockCount_);
  for (int64_t i = 0; i < t.KeyCount; ++i) {
    // Key offsets count forwards from the key area, value offsets backwards from the end of the
    // value area: offset 8 with the end at 4056 reads at 4048.
    const int64_t key = t.KeyAreaStart + node->ReadU16(t.TableStart + 4 * i);
    const uint16_t valueOffset = node->ReadU16(t.TableStart + 4 * i + 2);
    if (level >= 1) {
      if (valueOffset == kNoValue) throw EParseError(rkDamaged, "%s index entry names no child", kQueueTree);
      WalkFreeQueueNode(node->ReadU64(t.ValueAreaEnd - valueOffset), level - 1);
      continue;
    }
    TQueueRecord r;
    r.TransactionId = node->ReadU64(key);
    r.FirstBlock = node->ReadI64(key + 8);
    r.BlockCount = 1;
    if (valueOffset != kNoValue) {
      r.BlockCount = node->ReadI64(t.ValueAreaEnd - valueOffset);
      // A run of one block is written without a value, so a stored length below 2 is invalid.
      if (r.BlockCount < 2) {
        throw EParseError(rkDamaged, "APFS free queue record states a run of %d blocks", r.BlockCount);
      }
    }
    if (!queueRecords_.empty()) {
      const TQueueRecord& prev = queueRecords_.back();
      // Comparing with the last record also covers the step from one leaf to the next. Transaction
      // 7 with blocks 100 and 120, then transaction 8 with block 40, is in order; repeating 7 with
      // 100 is not.
      if (r.TransactionId < prev.TransactionId ||
          (r.TransactionId == prev.TransactionId && r.FirstBlock <= prev.FirstBlock)) {
        throw EParseError(rkDamaged, "APFS free queue records are out of order");
      }
    }
    if (static_cast<int64_t>(queueRecords_.size()) >= recordLimit) {
      throw EParseError(rkDamaged, "APFS free queue lists more records than the %d blocks it holds",
                        freeQueueBlockCount_);
    }
    queueRecords_.push_back(r);
  }
  if (root) {
    // Checked after the loop, when nodesVisited_ includes every descendant as well as the root.
    const uint64_t stated = node->ReadU64(info + 32);
    if (stated != static_cast<uint64_t>(nodesVisited_)) {
      throw EParseError(rkDamaged, "%s states %d nodes and has %d", kQueueTree, stated, nodesVisited_);
    }
  }
}

void TApfs::CheckFreeQueueRecords() {
  TExtentList list;
  int64_t sum = 0;
  for (const TQueueRecord& r : queueRecords_) {
    if (r.TransactionId > checkpointTransaction_) {
      throw EParseError(rkDamaged, "APFS free queue record of transaction %d is newer than its checkpoint",
                        r.TransactionId);
    }
    if (r.FirstBlock < 1 || r.BlockCount < 0 || r.FirstBlock > blockCount_ ||
        blockCount_ - r.FirstBlock < r.BlockCount) {
      throw EParseError(rkDamaged, "APFS free queue record %d+%d lies outside the container", r.FirstBlock,
                        r.BlockCount);
    }
    // Releasing such a run would clear bits that MarkReserved set.
    if (reservedAreas_.Overlaps(r.FirstBlock, r.BlockCount)) {
      throw EParseError(rkDamaged, "APFS free queue record %d+%d reaches into a reserved area", r.FirstBlock,
                        r.BlockCount);
    }
    // Every block of a run must still be marked as used, since a queued block stays allocated in
    // the bitmaps until it is released.
    if (used_->CountRange(r.FirstBlock, r.BlockCount) != r.BlockCount) {
      throw EParseError(rkDamaged, "APFS free queue record %d+%d covers blocks the bitmaps call free", r.FirstBlock,
                        r.BlockCount);
    }
    list.Add(r.FirstBlock, r.BlockCount);
    sum += r.BlockCount;
    // Records inside the container that add up to more than its blocks must overlap; saying so
    // now keeps the sum from growing without bound.
    if (sum > blockCount_) throw EParseError(rkDamaged, "APFS free queue records overlap one another");
  }
  list.Normalize();
  // Merging shortens the total when runs overlap: 10+5 and 12+5 sum to 10 but cover only 7 blocks.
  if (list.TotalLength() != sum) throw EParseError(rkDamaged, "APFS free queue records overlap one another");
  if (sum != freeQueueBlockCount_) {
    throw EParseError(rkDamaged, "APFS free queue holds %d blocks, the space manager says %d", sum,
                      freeQueueBlockCount_);
  }
  // The records are sorted by transaction, so the first one holds the oldest.
  if (!queueRecords_.empty() && queueRecords_.front().TransactionId != freeQueueOldestTransaction_) {
    throw EParseError(rkDamaged, "APFS free queue starts at transaction %d, the space manager says %d",
                      queueRecords_.front().TransactionId, freeQueueOldestTransaction_);
  }
}
