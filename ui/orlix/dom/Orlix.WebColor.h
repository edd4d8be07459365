// The colour value of the whole rendering engine: computed styles, borders, backgrounds,
// gradients, SVG paint and font keys carry it. Straight (not premultiplied) 8-bit channels and a
// flag for the CSS keyword currentcolor, which whoever computes the style replaces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct TOrlixWebColor {
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;
  uint8_t A = 0;  // 0 transparent .. 255 opaque
  bool IsCurrentColor = false;

  static constexpr TOrlixWebColor Make(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return {r, g, b, a, false}; }
  static const TOrlixWebColor Transparent;   // 0, 0, 0, 0
  static const TOrlixWebColor Black;         // 0, 0, 0, 255
  static const TOrlixWebColor CurrentColor;  // 0, 0, 0, 255 with IsCurrentColor

  // R, G, B and A equal; IsCurrentColor is not compared.
  static constexpr bool Equal(const TOrlixWebColor& a, const TOrlixWebColor& b) {
    return a.R == b.R && a.G == b.G && a.B == b.B && a.A == b.A;
  }
  static constexpr bool NotEqual(const TOrlixWebColor& a, const TOrlixWebColor& b) { return !Equal(a, b); }
  friend constexpr bool operator==(const TOrlixWebColor& a, const TOrlixWebColor& b) { return Equal(a, b); }
  friend constexpr bool operator!=(const TOrlixWebColor& a, const TOrlixWebColor& b) { return !Equal(a, b); }

  // Upper-case hex without "#": RRGGBBAA, or RRGGBB when A is 0 (part of cache keys).
  std::string ToHex() const;
  // 3, 4, 6 or 8 hex digits with or without one leading "#"; no white space. On false the colour
  // is left untouched.
  static bool FromHex(std::string_view text, TOrlixWebColor& color);
  // The ASCII-lower-cased name among the CSS named colours and "transparent".
  static bool FromName(std::string_view name, TOrlixWebColor& color);
  // A colour that needs no function syntax: trimmed of CSS white space; "currentcolor" in any
  // case; else hex digits; else a colour name.
  static bool FromString(std::string_view text, TOrlixWebColor& color);
};

inline constexpr TOrlixWebColor TOrlixWebColor::Transparent{0, 0, 0, 0, false};
inline constexpr TOrlixWebColor TOrlixWebColor::Black{0, 0, 0, 255, false};
inline constexpr TOrlixWebColor TOrlixWebColor::CurrentColor{0, 0, 0, 255, true};

// The CSS Color standard's HSL to RGB conversion. h in degrees (NaN or beyond +-1e9 counts as 0),
// s and l in percent (limited to 0..100); r, g, b come out in 0..1.
void HslToRgb(float h, float s, float l, float& r, float& g, float& b);
