/*
 * Checks the bounded reader over a named block of bytes and the free functions that store into and
 * load from byte arrays. The reader knows the block's name and its position in the image, and
 * every refused access reports both in one form of message. Slices are readers of their own, with
 * a narrower limit and a shifted position. Stores of text and GUIDs are refused as a whole,
 * leaving the array as it was.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "engine/core/Core.Buffer.h"

namespace {

// Gives the text of a raised EPnxError; the fixed text for no error makes the comparison fail.
std::string BufferMessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EPnxError& e) {
    return e.what();
  }
  return "(nothing raised)";
}

}  // namespace

TEST(ParseBuffer, FieldsOutsideTheStructureRaiseOneMessage) {
  TBytes bytes(512);
  bytes[510] = 0x55;
  bytes[511] = 0xAA;
  TParseBuffer b("boot sector", bytes, 0x7E00);
  // The field ends exactly at 512, the last place where two bytes fit.
  EXPECT_EQ(b.ReadU16(510), 0xAA55);
  EXPECT_EQ(b.ReadBytes(512, 0).size(), 0u) << "an empty field at the very end is inside";

  struct TCase {
    std::function<void()> read;
    std::string message;
  } cases[] = {
      {[&] { b.ReadU32(510); }, "boot sector at 0x7E00: field at 510 (4 bytes) lies outside the 512-byte structure"},
      {[&] { b.ReadU8(-1); }, "boot sector at 0x7E00: field at -1 (1 bytes) lies outside the 512-byte structure"},
      {[&] { b.ReadU64(INT64_MAX - 2); },
       "boot sector at 0x7E00: field at 9223372036854775805 (8 bytes) lies outside the 512-byte structure"},
      {[&] { b.ReadBytes(0, -1); }, "boot sector at 0x7E00: field at 0 (-1 bytes) lies outside the 512-byte structure"},
      // Text readers test their whole width, even when the text ends early.
      {[&] { b.ReadAnsi(500, 16); },
       "boot sector at 0x7E00: field at 500 (16 bytes) lies outside the 512-byte structure"},
      {[&] { b.ReadUtf16(508, 6); },
       "boot sector at 0x7E00: field at 508 (6 bytes) lies outside the 512-byte structure"},
      {[&] { b.Slice("entry", 500, 13); },
       "boot sector at 0x7E00: field at 500 (13 bytes) lies outside the 512-byte structure"},
  };
  // The offset INT64_MAX - 2 is there because adding the field's 8 bytes to it would overflow, so
  // the limit has to be tested without that sum.
  for (const auto& c : cases) EXPECT_EQ(BufferMessageOf(c.read), c.message);
  try {
    b.ReadU32(510);
  } catch (const EPnxError& e) {
    EXPECT_EQ(e.Kind(), rkDamaged);
  }
}

TEST(ParseBuffer, ReadsBothByteOrdersAndSlicesShareBytes) {
  TBytes bytes(64);
  // Byte i holds i + 1, so a value read shows which bytes were used and in what order.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  TParseBuffer b("table", bytes, 4096);
  EXPECT_EQ(b.ReadU32(0), 0x04030201u);
  EXPECT_EQ(b.ReadU32BE(0), 0x01020304u);
  EXPECT_EQ(b.ReadU64(0), 0x0807060504030201u);
  EXPECT_EQ(b.ReadU64BE(0), 0x0102030405060708u);
  EXPECT_EQ(b.ReadU16BE(2), 0x0304);
  EXPECT_EQ(b.ReadI64(56), static_cast<int64_t>(0x403F3E3D3C3B3A39u));
  // The first three GUID fields are little-endian and the last eight bytes keep their order.
  EXPECT_EQ(b.ReadGuid(16).ToString(), "14131211-1615-1817-191A-1B1C1D1E1F20");

  auto s = b.Slice("entry", 32, 16);
  EXPECT_EQ(s->ReadU32(0), b.ReadU32(32));
  EXPECT_EQ(s->ReadU32(12), b.ReadU32(44));
  // The parent has bytes beyond the slice, yet the slice stops at its own 16. Its position is 4096
  // + 32 = 0x1020.
  EXPECT_EQ(BufferMessageOf([&] { s->ReadU8(16); }),
            "entry at 0x1020: field at 16 (1 bytes) lies outside the 16-byte structure");
}

TEST(ParseBuffer, TextAndSignatures) {
  TParseBuffer ansi("label", TBytes{'A', 'B', 'C', 0, 'D', 'E', 'F', 'G'}, 0);
  EXPECT_EQ(ansi.ReadAnsi(0, 8), "ABC");
  // Text that fills its field needs no closing zero.
  EXPECT_EQ(ansi.ReadAnsi(4, 4), "DEFG");
  EXPECT_TRUE(ansi.HasSignature(0, "ABC"));
  EXPECT_FALSE(ansi.HasSignature(0, "abc"));
  // An empty signature matches even at the very end, where no byte is left.
  EXPECT_TRUE(ansi.HasSignature(8, ""));
  EXPECT_TRUE(ansi.SameBytes(4, TBytes{'D', 'E'}));

  // "Hé" then a surrogate pair (U+1F600), then a zero unit; ByteCount 5 reads at most two units.
  TParseBuffer utf16("name", TBytes{'H', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0, 'X', 0}, 0);
  EXPECT_EQ(utf16.ReadUtf16(0, 12), "H\xC3\xA9\xF0\x9F\x98\x80");
  // Five bytes are two whole units; the odd byte is dropped.
  EXPECT_EQ(utf16.ReadUtf16(0, 5), "H\xC3\xA9");
  // Half a pair becomes U+FFFD, written as three UTF-8 bytes.
  EXPECT_EQ(utf16.ReadUtf16(4, 2), "\xEF\xBF\xBD") << "an unpaired surrogate";
}

TEST(ByteArrays, StoresCheckTheirRange) {
  TBytes b(16);
  PutU32BE(b, 0, 0x01020304);
  PutU64LE(b, 8, 0x1122334455667788u);
  EXPECT_EQ(GetU32LE(b, 0), 0x04030201u);
  EXPECT_EQ(GetU32BE(b, 0), 0x01020304u);
  EXPECT_EQ(GetU64LE(b, 8), 0x1122334455667788u);
  // Four bytes at 13 would end at 17, one past the array.
  EXPECT_THROW(PutU32LE(b, 13, 1), std::out_of_range);
  EXPECT_THROW(GetU64LE(b, -1), std::out_of_range);

  const TBytes before = b;
  EXPECT_EQ(BufferMessageOf([&] { PutAnsi(b, 14, "ABCD"); }), "Write of 4 bytes at 14 exceeds the 16-byte buffer");
  EXPECT_EQ(BufferMessageOf([&] { PutGuid(b, 1, TGuid{}); }), "Write of 16 bytes at 1 exceeds the 16-byte buffer");
  EXPECT_EQ(b, before) << "nothing stored";
  // Zero bytes at offset 16 still fit.
  PutAnsi(b, 16, "");

  TGuid g{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  PutGuid(b, 0, g);
  EXPECT_EQ(TParseBuffer("guid", b, 0).ReadGuid(0), g);
}
