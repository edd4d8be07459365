/*
 * Decodes integers, GUIDs, text and raw bytes from bounds-checked views, and loads or stores the
 * same sorts of values in plain byte arrays. A view's readers pass an offset relative to the view
 * through CheckRange, and At then adds start_ to reach the shared array; slices differ only in
 * their window, name and base. The free functions check through Idx or CheckPutRange instead, so a
 * bad position there raises std::out_of_range or EPnxError, not EParseError. Integers are put
 * together byte by byte, so the host's byte order and alignment do not matter.
 */
#include "engine/core/Core.Buffer.h"

#include <cstring>
#include <stdexcept>

std::string TGuid::ToString() const {
  char buf[40];
  // The text takes 36 characters and a terminator, which fits in 40. Data4 is split after its
  // second byte.
  snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Data1, Data2, Data3, Data4[0], Data4[1],
           Data4[2], Data4[3], Data4[4], Data4[5], Data4[6], Data4[7]);
  return buf;
}

TParseBuffer::TParseBuffer(std::string name, TBytes data, int64_t baseOffset)
    : TParseBuffer(std::move(name), std::make_shared<const TBytes>(std::move(data)), baseOffset) {}

TParseBuffer::TParseBuffer(std::string name, std::shared_ptr<const TBytes> data, int64_t baseOffset)
    : data_(std::move(data)), start_(0), name_(std::move(name)), baseOffset_(baseOffset) {
  // A null pointer becomes an empty array, because the size below and At both dereference data_.
  // This must come before size_ is set.
  if (!data_) data_ = std::make_shared<const TBytes>();
  size_ = static_cast<int64_t>(data_->size());
}

// Takes the window as given without a check; Slice has tested it against the parent before it
// calls this.
TParseBuffer::TParseBuffer(std::string name, std::shared_ptr<const TBytes> data, int64_t start, int64_t size,
                           int64_t baseOffset)
    : data_(std::move(data)), start_(start), size_(size), name_(std::move(name)), baseOffset_(baseOffset) {}

std::unique_ptr<TParseBuffer> TParseBuffer::Slice(const std::string& name, int64_t offset, int64_t size) const {
  CheckRange(offset, size);
  // Both positions are shifted, so slices of slices still report their place on the disk: a view
  // with start_ 0 and base 0x1000, sliced at 0x200, gives start_ 0x200 and base 0x1200. The
  // constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<TParseBuffer>(new TParseBuffer(name, data_, start_ + offset, size, baseOffset_ + offset));
}

void TParseBuffer::CheckRange(int64_t offset, int64_t count) const {
  // The order matters: once offset is known to lie in 0..size_, size_ - offset cannot overflow,
  // while offset + count could with values from disk. In a 16-byte view, offset 12 with count 8
  // fails as 8 > 4, but offset 16 with count 0 passes.
  if (offset >= 0 && count >= 0 && offset <= size_ && count <= size_ - offset) return;
  throw EParseError(rkOther, "%s at 0x%x: field at %d (%d bytes) lies outside the %d-byte structure", name_,
                    baseOffset_, offset, count, size_);
}

const uint8_t* TParseBuffer::Ptr(int64_t offset, int64_t count) const {
  CheckRange(offset, count);
  return At(offset);
}

uint8_t TParseBuffer::ReadU8(int64_t offset) const { return *Ptr(offset, 1); }

uint16_t TParseBuffer::ReadU16(int64_t offset) const {
  const uint8_t* p = Ptr(offset, 2);
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t TParseBuffer::ReadU32(int64_t offset) const {
  const uint8_t* p = Ptr(offset, 4);
  // The bytes are widened before the shift, since a byte of 0x80 or more shifted by 24 would not
  // fit in an int.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t TParseBuffer::ReadU64(int64_t offset) const {
  // Checks the whole field first, so that an error reports eight bytes at offset and not one of
  // the four-byte halves.
  CheckRange(offset, 8);
  return static_cast<uint64_t>(ReadU32(offset)) | (static_cast<uint64_t>(ReadU32(offset + 4)) << 32);
}

// Values from 2^63 up come out negative: eight bytes of 0xFF give -1. Callers that expect a size
// must test for that.
int64_t TParseBuffer::ReadI64(int64_t offset) const { return static_cast<int64_t>(ReadU64(offset)); }

uint16_t TParseBuffer::ReadU16BE(int64_t offset) const {
  const uint8_t* p = Ptr(offset, 2);
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t TParseBuffer::ReadU32BE(int64_t offset) const {
  const uint8_t* p = Ptr(offset, 4);
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

uint64_t TParseBuffer::ReadU64BE(int64_t offset) const {
  CheckRange(offset, 8);
  return (static_cast<uint64_t>(ReadU32BE(offset)) << 32) | ReadU32BE(offset + 4);
}

TGuid TParseBuffer::ReadGuid(int64_t offset) const {
  CheckRange(offset, 16);
  TGuid g;
  g.Data1 = ReadU32(offset);
  g.Data2 = ReadU16(offset + 4);
  g.Data3 = ReadU16(offset + 6);
  // Data4 is a byte string and is copied without swapping. At does no check of its own and relies
  // on the CheckRange above.
  std::memcpy(g.Data4.data(), At(offset + 8), 8);
  return g;
}

TBytes TParseBuffer::ReadBytes(int64_t offset, int64_t count) const {
  const uint8_t* p = Ptr(offset, count);
  return TBytes(p, p + count);
}

std::string TParseBuffer::ReadAnsi(int64_t offset, int64_t maxLen) const {
  // The full maxLen must lie inside the view, even when a zero byte ends the text earlier. Without
  // a zero, the text is maxLen bytes long.
  const uint8_t* p = Ptr(offset, maxLen);
  int64_t n = 0;
  while (n < maxLen && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

std::string TParseBuffer::ReadUtf16(int64_t offset, int64_t byteCount) const {
  const uint8_t* p = Ptr(offset, byteCount);
  std::vector<uint16_t> units;
  // An odd last byte is ignored: byteCount 5 reads the units at 0 and 2. A zero unit ends the text
  // early.
  for (int64_t i = 0; i + 1 < byteCount; i += 2) {
    uint16_t u = static_cast<uint16_t>(p[i] | (p[i + 1] << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  return Utf16ToUtf8(units.data(), units.size());
}

bool TParseBuffer::HasSignature(int64_t offset, const std::string& sig) const {
  const uint8_t* p = Ptr(offset, static_cast<int64_t>(sig.size()));
  // An empty signature matches wherever Ptr accepts the offset. Testing for it first keeps memcmp
  // from getting a null pointer, which an empty array may return from data().
  return sig.empty() || std::memcmp(p, sig.data(), sig.size()) == 0;
}

bool TParseBuffer::SameBytes(int64_t offset, const TBytes& b) const {
  const uint8_t* p = Ptr(offset, static_cast<int64_t>(b.size()));
  return b.empty() || std::memcmp(p, b.data(), b.size()) == 0;
}

namespace {
inline size_t Idx(const TBytes& b, int64_t pos, int64_t width) {
  // The negative test comes first, as the cast would turn such a position into a huge one. The
  // unsigned sum of a non-negative pos and a width of at most 8 cannot wrap. In a 10-byte array
  // with width 4, pos 6 passes and pos 7 throws.
  if (pos < 0 || static_cast<uint64_t>(pos) + static_cast<uint64_t>(width) > b.size()) {
    throw std::out_of_range("Byte index out of range");
  }
  return static_cast<size_t>(pos);
}
}  // namespace

uint16_t GetU16LE(const TBytes& b, int64_t pos) {
  size_t i = Idx(b, pos, 2);
  return static_cast<uint16_t>(b[i] | (b[i + 1] << 8));
}

uint32_t GetU32LE(const TBytes& b, int64_t pos) {
  size_t i = Idx(b, pos, 4);
  return static_cast<uint32_t>(b[i]) | (static_cast<uint32_t>(b[i + 1]) << 8) |
         (static_cast<uint32_t>(b[i + 2]) << 16) | (static_cast<uint32_t>(b[i + 3]) << 24);
}

uint64_t GetU64LE(const TBytes& b, int64_t pos) {
  Idx(b, pos, 8);
  return static_cast<uint64_t>(GetU32LE(b, pos)) | (static_cast<uint64_t>(GetU32LE(b, pos + 4)) << 32);
}

uint32_t GetU32BE(const TBytes& b, int64_t pos) {
  size_t i = Idx(b, pos, 4);
  return (static_cast<uint32_t>(b[i]) << 24) | (static_cast<uint32_t>(b[i + 1]) << 16) |
         (static_cast<uint32_t>(b[i + 2]) << 8) | static_cast<uint32_t>(b[i + 3]);
}

void PutU16LE(TBytes& b, int64_t pos, uint16_t v) {
  // The check covers the full width before the first store, so a refused write leaves the array
  // unchanged. The other integer stores work the same way.
  size_t i = Idx(b, pos, 2);
  b[i] = static_cast<uint8_t>(v);
  b[i + 1] = static_cast<uint8_t>(v >> 8);
}

void PutU32LE(TBytes& b, int64_t pos, uint32_t v) {
  size_t i = Idx(b, pos, 4);
  for (int k = 0; k < 4; ++k) b[i + k] = static_cast<uint8_t>(v >> (8 * k));
}

void PutU64LE(TBytes& b, int64_t pos, uint64_t v) {
  size_t i = Idx(b, pos, 8);
  for (int k = 0; k < 8; ++k) b[i + k] = static_cast<uint8_t>(v >> (8 * k));
}

void PutU16BE(TBytes& b, int64_t pos, uint16_t v) {
  size_t i = Idx(b, pos, 2);
  b[i] = static_cast<uint8_t>(v >> 8);
  b[i + 1] = static_cast<uint8_t>(v);
}

void PutU32BE(TBytes& b, int64_t pos, uint32_t v) {
  size_t i = Idx(b, pos, 4);
  // The shifts run 24, 16, 8, 0, so 0x11223344 is stored as 11 22 33 44.
  for (int k = 0; k < 4; ++k) b[i + k] = static_cast<uint8_t>(v >> (8 * (3 - k)));
}

void PutU64BE(TBytes& b, int64_t pos, uint64_t v) {
  size_t i = Idx(b, pos, 8);
  for (int k = 0; k < 8; ++k) b[i + k] = static_cast<uint8_t>(v >> (8 * (7 - k)));
}

void CheckPutRange(const TBytes& b, int64_t pos, int64_t count) {
  const auto len = static_cast<int64_t>(b.size());
  // Written like TParseBuffer::CheckRange to avoid overflow in pos + count; a zero-byte write at
  // the very end is accepted.
  if (pos >= 0 && count >= 0 && pos <= len && count <= len - pos) return;
  throw EPnxError(rkOther, "Write of %d bytes at %d exceeds the %d-byte buffer", count, pos, len);
}

void PutGuid(TBytes& b, int64_t pos, const TGuid& g) {
  // Without this check, a GUID that runs past the end could be stored in part before Idx threw,
  // and the memcpy below has no check of its own.
  CheckPutRange(b, pos, 16);
  PutU32LE(b, pos, g.Data1);
  PutU16LE(b, pos + 4, g.Data2);
  PutU16LE(b, pos + 6, g.Data3);
  std::memcpy(b.data() + pos + 8, g.Data4.data(), 8);
}

// Writes the characters alone, with no terminator or padding; bytes after them keep their old
// values.
void PutAnsi(TBytes& b, int64_t pos, const std::string& s) {
  CheckPutRange(b, pos, static_cast<int64_t>(s.size()));
  if (!s.empty()) std::memcpy(b.data() + pos, s.data(), s.size());
}

std::string Utf16ToUtf8(const uint16_t* units, size_t count) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair and skips its second unit: D83D DE00 gives 0x10000 + (0x3D << 10) +
      // 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // Only this unit is replaced; the one after it is decoded on its own in the next round.
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}
