/*
 * Checks URL splitting, composing and resolving, data URI decoding, a seekable memory stream and
 * the conversion of images to premultiplied BGRA. URL cases go through ParseUrl and compare either
 * the separate parts or the recomposed text. The data URI cases reuse one output vector, so a
 * success has to replace the earlier bytes and a failure has to empty it. The pixel cases run the
 * same image through raw rows and through single pixels and expect equal bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/orlix/dom/Orlix.DataUri.h"
#include "ui/orlix/dom/Orlix.Url.h"

namespace {

std::string Resolve(const char* base, const char* ref) { return ResolveUrl(ParseUrl(base), ParseUrl(ref)).Url; }

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// An RGBA image held in memory; it can describe its rows or hide them (pixel access only).
class TTestImage : public TOrlixDecodedImage {
 public:
  // Expects rgba to hold w * h * 4 bytes with no padding between rows, because both accessors
  // compute offsets from W alone.
  TTestImage(int32_t w, int32_t h, std::vector<uint8_t> rgba, bool describe)
      : W(w), H(h), Rgba(std::move(rgba)), Describe(describe) {
    Desc.IsRgba = true;
    Desc.BitsPerPixel = 32;
    Desc.RedPrec = Desc.GreenPrec = Desc.BluePrec = Desc.AlphaPrec = 8;
    // These shifts match the byte order R, G, B, A when a pixel is read as a little-endian 32-bit
    // value.
    Desc.RedShift = 0, Desc.GreenShift = 8, Desc.BlueShift = 16, Desc.AlphaShift = 24;
  }
  int32_t GetWidth() const override { return W; }
  int32_t GetHeight() const override { return H; }
  TOrlixColor16 GetPixel(int32_t x, int32_t y) const override {
    // Widening y first keeps the product from overflowing int32_t.
    const uint8_t* p = &Rgba[(static_cast<size_t>(y) * W + x) * 4];
    // Multiplying by 257 spreads 8 bits over the full 16-bit range: 255 becomes 65535 and 128
    // becomes 32896 (0x8080).
    return {static_cast<uint16_t>(p[0] * 257), static_cast<uint16_t>(p[1] * 257), static_cast<uint16_t>(p[2] * 257),
            static_cast<uint16_t>(p[3] * 257)};
  }
  // Null tells the converter that it has no row layout to rely on and must go through GetPixel.
  const TOrlixRawImageDescription* GetRawDescription() const override { return Describe ? &Desc : nullptr; }
  const uint8_t* GetRawRow(int32_t y) const override { return &Rgba[static_cast<size_t>(y) * W * 4]; }

 private:
  int32_t W, H;
  std::vector<uint8_t> Rgba;
  bool Describe;
  TOrlixRawImageDescription Desc;
};

}  // namespace

TEST(OrlixUrl, ParsesParts) {
  const auto u = ParseUrl("res://h:80/a/b?x=1#top");
  EXPECT_EQ(u.Scheme, "res");
  EXPECT_EQ(u.Authority, "h:80");
  EXPECT_EQ(u.Path, "/a/b");
  EXPECT_EQ(u.Query, "x=1");
  EXPECT_EQ(u.Fragment, "top");
  EXPECT_EQ(u.Url, "res://h:80/a/b?x=1#top");
  // A drive letter has the form of a scheme, so it is split off like one and the backslashes stay
  // in the path.
  EXPECT_EQ(ParseUrl("C:\\dir\\f.png").Scheme, "C");
  EXPECT_EQ(ParseUrl("C:\\dir\\f.png").Path, "\\dir\\f.png");
  EXPECT_FALSE(ParseUrl(":x").HasScheme());
  EXPECT_FALSE(ParseUrl("a b:c").HasScheme());
  // The '#' comes first, so the '?' after it belongs to the fragment and starts no query.
  const auto frag = ParseUrl("a#b?c");
  EXPECT_EQ(frag.Path, "a");
  EXPECT_EQ(frag.Fragment, "b?c");
  EXPECT_FALSE(frag.HasQuery());
  const auto auth = ParseUrl("//host?q");
  EXPECT_EQ(auth.Authority, "host");
  EXPECT_EQ(auth.Query, "q");
  EXPECT_FALSE(auth.HasPath());
}

TEST(OrlixUrl, MakesAndDecodes) {
  // Empty parts leave out their delimiters too, so a lone path comes back unchanged.
  EXPECT_EQ(MakeUrl("", "", "p/q", "", "").Url, "p/q");
  EXPECT_EQ(MakeUrl("file", "", "/x", "", "").Url, "file:/x");
  EXPECT_EQ(MakeUrl("http", "h", "/x", "a=1", "f").Url, "http://h/x?a=1#f");
  // "%zz" and "%4" lack two hex digits and stay as they are, while '+' becomes a space.
  EXPECT_EQ(UrlDecode("a%2Fb+c%zz%4"), "a/b c%zz%4");
  EXPECT_EQ(UrlPathDirectory("file.css"), ".");
  EXPECT_EQ(UrlPathDirectory("/a/b.css"), "/a/");
  // The directory of a bare file name is ".", hence the "./" in the result.
  EXPECT_EQ(MergePaths("file.css", "img.png"), "./img.png");
  EXPECT_EQ(MergePaths("/a/b", "/c"), "/c");
  EXPECT_EQ(JoinUrlPath("a", "b"), "a/b");
  EXPECT_EQ(JoinUrlPath("a/", "b"), "a/b");
  EXPECT_EQ(JoinUrlPath("", "b"), "b");
  EXPECT_TRUE(IsSchemeChar('+'));
  EXPECT_FALSE(IsSchemeChar('_'));
}

TEST(OrlixUrl, RemovesDotSegments) {
  // A final ".." keeps the slash of the directory it leads to, and ".." above the root is dropped.
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {{"/a/b/../c", "/a/c"}, {"/a/./b", "/a/b"}, {"/a/b/..", "/a/"}, {"/a/b/", "/a/b/"},
               {"/..", "/"},          {"/../../x", "/x"}, {"/.", "/"},        {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(RemoveDotSegments(c.In), c.Out) << c.In;
}

TEST(OrlixUrl, ResolvesReferences) {
  // The last segment "d" goes first, giving /a/b/../c, which reduces to /a/c.
  EXPECT_EQ(Resolve("res://h/a/b/d", "../c"), "res://h/a/c");
  EXPECT_EQ(Resolve("res://h/p?old#f", "?q"), "res://h/p?q");
  EXPECT_EQ(Resolve("res://h/p?old#f", "#f2"), "res://h/p?old#f2");
  EXPECT_EQ(Resolve("res://h/p", "//other/x"), "res://other/x");
  // The base has an authority but no path, so a slash must be put between host and "g".
  EXPECT_EQ(Resolve("res://h", "g"), "res://h/g");
  EXPECT_EQ(Resolve("res://h/a/b", "/x/../y"), "res://h/y");
  EXPECT_EQ(Resolve("res://h/a/b", "data:,x"), "data:,x");
  EXPECT_EQ(Resolve("http://h/a/b", "http://o/./p/../q"), "http://o/q");
  EXPECT_EQ(Resolve("file.css", "img.png"), "./img.png");  // relative stays relative
  EXPECT_EQ(Resolve("res://h/a/b", ""), "res://h/a/b");
}

TEST(OrlixDataUri, Decodes) {
  std::vector<uint8_t> data;
  ASSERT_TRUE(DecodeDataUri("data:,Hello%20World", data));
  EXPECT_EQ(Bytes(data), "Hello World");
  ASSERT_TRUE(DecodeDataUri("data:text/plain;base64,SGk=", data));
  EXPECT_EQ(Bytes(data), "Hi");
  ASSERT_TRUE(DecodeDataUri("data:;base64,S G\nk", data));  // MIME mode skips foreign characters
  EXPECT_EQ(Bytes(data), "Hi");
  // The "data:" prefix may be missing when ";base64," is there.
  ASSERT_TRUE(DecodeDataUri("x;base64,SGk=", data));
  EXPECT_EQ(Bytes(data), "Hi");
  ASSERT_TRUE(DecodeDataUri("data:,a+b%2", data));
  EXPECT_EQ(Bytes(data), "a b%2");
  // An empty payload counts as failure, and the bytes of the previous call must not remain.
  EXPECT_FALSE(DecodeDataUri("data:,", data));
  EXPECT_TRUE(data.empty());
  EXPECT_FALSE(DecodeDataUri("DATA:,x", data));
  EXPECT_FALSE(DecodeDataUri("data:x", data));
  EXPECT_FALSE(DecodeDataUri("data:;base64,", data));
  EXPECT_FALSE(DecodeDataUri("data:;base64,=", data));
  EXPECT_FALSE(DecodeDataUri("", data));
}

TEST(OrlixDataUri, ReadOnlyStream) {
  const char text[] = "abcdef";
  TReadOnlyStream s(text, 6);
  char buf[4];
  EXPECT_EQ(s.Read(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  // Two of the six bytes are left, so the read comes up short; the next one returns 0 at the end.
  EXPECT_EQ(s.Read(buf, 4), 2u);
  EXPECT_EQ(s.Read(buf, 4), 0u);
  // A position past the end is clamped to the length.
  s.Seek(100);
  EXPECT_EQ(s.GetPosition(), 6u);
  s.Seek(1);
  EXPECT_EQ(s.Read(buf, 1), 1u);
  EXPECT_EQ(buf[0], 'b');
}

TEST(OrlixDataUri, PremultipliedPixels) {
  // Opaque red, half-transparent white, fully transparent green.
  const std::vector<uint8_t> rgba = {255, 0, 0, 255, 255, 255, 255, 128, 0, 255, 0, 0};
  for (const bool describe : {true, false}) {
    TTestImage image(3, 1, rgba, describe);
    std::vector<uint8_t> px;
    int32_t w, h, stride;
    ASSERT_TRUE(ImageToPremultipliedBgra(image, px, w, h, stride));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(stride, 12);
    // Each colour is scaled by alpha / 255 and stored as B, G, R, A: white at alpha 128 gives 128
    // throughout, and the transparent green loses its colour.
    EXPECT_EQ(px, (std::vector<uint8_t>{0, 0, 255, 255, 128, 128, 128, 128, 0, 0, 0, 0})) << describe;
  }
  TTestImage empty(0, 5, {}, true);
  // Starts non-empty to show that a zero-width image clears the output as well as failing.
  std::vector<uint8_t> px{1, 2};
  int32_t w, h, stride;
  EXPECT_FALSE(ImageToPremultipliedBgra(empty, px, w, h, stride));
  EXPECT_TRUE(px.empty());
  EXPECT_EQ(w, 0);
}
