// Bounded views of on-disk structures and byte-order helpers for plain byte arrays.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Core.Errors.h"

using TBytes = std::vector<uint8_t>;

// A GUID in the Windows layout (Data1..3 little-endian on disk, Data4 as stored).
struct TGuid {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  std::array<uint8_t, 8> Data4{};
  bool operator==(const TGuid&) const = default;
  bool IsNull() const { return *this == TGuid{}; }
  // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in upper case.
  std::string ToString() const;
};

// A view over bytes read from a disk or file. Every read is checked against the view's bounds
// first, and a field outside the structure raises one EParseError that names the structure and
// its position. The bytes are shared with the creator and with every slice, never changed.
class TParseBuffer {
 public:
  TParseBuffer(std::string name, TBytes data, int64_t baseOffset);
  TParseBuffer(std::string name, std::shared_ptr<const TBytes> data, int64_t baseOffset);

  std::unique_ptr<TParseBuffer> Slice(const std::string& name, int64_t offset, int64_t size) const;

  void CheckRange(int64_t offset, int64_t count) const;

  uint8_t ReadU8(int64_t offset) const;
  uint16_t ReadU16(int64_t offset) const;
  uint32_t ReadU32(int64_t offset) const;
  uint64_t ReadU64(int64_t offset) const;
  int64_t ReadI64(int64_t offset) const;
  uint16_t ReadU16BE(int64_t offset) const;
  uint32_t ReadU32BE(int64_t offset) const;
  uint64_t ReadU64BE(int64_t offset) const;
  TGuid ReadGuid(int64_t offset) const;
  TBytes ReadBytes(int64_t offset, int64_t count) const;
  std::string ReadAnsi(int64_t offset, int64_t maxLen) const;
  std::string ReadUtf16(int64_t offset, int64_t byteCount) const;
  bool HasSignature(int64_t offset, const std::string& sig) const;
  bool SameBytes(int64_t offset, const TBytes& b) const;

  // Direct access to the view's bytes after a bounds check (for checksums over a range).
  const uint8_t* Ptr(int64_t offset, int64_t count) const;

  int64_t Size() const { return size_; }
  int64_t BaseOffset() const { return baseOffset_; }
  const std::string& Name() const { return name_; }

 private:
  TParseBuffer(std::string name, std::shared_ptr<const TBytes> data, int64_t start, int64_t size, int64_t baseOffset);
  const uint8_t* At(int64_t offset) const { return data_->data() + start_ + offset; }

  std::shared_ptr<const TBytes> data_;
  int64_t start_ = 0;
  int64_t size_ = 0;
  std::string name_;
  int64_t baseOffset_ = 0;
};

// Loads and stores of fixed-width integers in byte arrays. Each byte index is checked like any
// array access: an index outside the array raises std::out_of_range (not an engine error).
uint32_t GetU32LE(const TBytes& b, int64_t pos);
uint64_t GetU64LE(const TBytes& b, int64_t pos);
uint32_t GetU32BE(const TBytes& b, int64_t pos);
uint16_t GetU16LE(const TBytes& b, int64_t pos);
void PutU16LE(TBytes& b, int64_t pos, uint16_t v);
void PutU32LE(TBytes& b, int64_t pos, uint32_t v);
void PutU64LE(TBytes& b, int64_t pos, uint64_t v);
void PutU16BE(TBytes& b, int64_t pos, uint16_t v);
void PutU32BE(TBytes& b, int64_t pos, uint32_t v);
void PutU64BE(TBytes& b, int64_t pos, uint64_t v);
void CheckPutRange(const TBytes& b, int64_t pos, int64_t count);
void PutGuid(TBytes& b, int64_t pos, const TGuid& g);
void PutAnsi(TBytes& b, int64_t pos, const std::string& s);

// UTF-16LE code units to UTF-8 (unpaired surrogates become U+FFFD).
std::string Utf16ToUtf8(const uint16_t* units, size_t count);
