/*
 * Makes random GUIDs, puts their text in braces, and reads or writes the 16-byte layout whose
 * first three fields are big-endian.
 */
#include "engine/core/Core.Guid.h"

#include <cstring>

#include "platform/Platform.System.h"

bool NewGuid(TGuid& guid) {
  uint8_t b[16];
  // On failure guid keeps its old value, as nothing has been copied yet.
  if (!OsRandomBytes(b, sizeof b)) return false;
  b[7] = static_cast<uint8_t>((b[7] & 0x0F) | 0x40);  // version 4 in the third part's top nibble
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // Copied in host order: on a little-endian machine b[7] is the top byte of Data3, where 0xAB has
  // become 0x4B.
  std::memcpy(&guid.Data1, b, 4);
  std::memcpy(&guid.Data2, b + 4, 2);
  std::memcpy(&guid.Data3, b + 6, 2);
  std::memcpy(guid.Data4.data(), b + 8, 8);
  return true;
}

std::string GuidRegistryForm(const TGuid& guid) {
  // Appended piece by piece: g++ 12 at -O2 takes "{" + text for an overlapping copy (-Wrestrict).
  std::string text = "{";
  text += guid.ToString();
  text += '}';
  return text;
}

TGuid ReadGuidBe(const TParseBuffer& buffer, int64_t offset) {
  buffer.CheckRange(offset, 16);
  TGuid g;
  g.Data1 = buffer.ReadU32BE(offset);
  g.Data2 = buffer.ReadU16BE(offset + 4);
  g.Data3 = buffer.ReadU16BE(offset + 6);
  std::memcpy(g.Data4.data(), buffer.Ptr(offset + 8, 8), 8);
  return g;
}

void PutGuidBe(TBytes& data, int64_t offset, const TGuid& guid) {
  // Covers all 16 bytes, because the closing memcpy checks no bounds itself.
  CheckPutRange(data, offset, 16);
  PutU32BE(data, offset, guid.Data1);
  PutU16BE(data, offset + 4, guid.Data2);
  PutU16BE(data, offset + 6, guid.Data3);
  std::memcpy(data.data() + offset + 8, guid.Data4.data(), 8);
}
