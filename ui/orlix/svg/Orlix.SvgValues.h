// The value parsers of the SVG renderer: numbers, lengths with units, number lists, view boxes,
// dash arrays, colours (CSS forms, rgb()/rgba() and var() fallbacks), url(#id) references,
// transform lists and path data. None raises: an unreadable value gives 0, false or an empty
// result, and every number is clamped to +-1e15 so that hostile values cannot overflow.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/orlix/dom/Orlix.WebColor.h"
#include "ui/orlix/layout/Orlix.ScrollView.h"

constexpr float kSvgNumberLimit = 1e15f;

// Characters 0..32 removed at both ends.
std::string_view SvgTrim(std::string_view s);
std::string SvgLower(std::string_view s);
bool SvgStartsWithLower(std::string_view s, std::string_view lowerPrefix);
// The 0-based end of the UTF-8 character at pos (ill-formed bytes count one by one); Cp receives
// its code point, 0 at the end.
size_t SvgNextChar(std::string_view Text, size_t Pos, uint32_t& Cp);

// A decimal number (sign, digits, fraction, exponent) with nothing after it; 0 on any error.
// Exponents that would pass 30 integer digits give +-1e15 (0 when every digit is 0), below -60 0.
float ParseSvgNumber(std::string_view S);
// Units px, cm, mm, in, pt, pc become px; em and rem stay bare numbers (the caller scales); a
// percentage gives its fraction (50% is 0.5); an unknown unit gives 0.
float ParseLength(std::string_view S);
// A percentage of Ref, else ParseLength.
float ParseLengthRef(std::string_view S, float Ref);
// True (and the length) when the text starts like a number after blanks.
bool TryParseLength(std::string_view S, float& V);
// Percentages and em units as multiples of Ref (a font size), else ParseLength.
float ParseRelativeLength(std::string_view S, float Ref);
bool IsRelativeLength(std::string_view S);

void ParseNumberList(std::vector<float>& List, std::string_view S);
void ParseViewBox(std::string_view S, float& X, float& Y, float& W, float& H);
// Negative values or only zeros give a solid line (empty); an odd count is repeated once.
void ParseDashArray(std::vector<float>& Dashes, std::string_view S);
// False for "none", empty or unreadable text. currentColor gives the current-colour value.
bool ParseSvgColor(std::string_view S, TOrlixWebColor& C);
// The id of url(#id) (any text with a "#"); empty when there is none.
std::string ExtractUrlId(std::string_view S);

// A transform list; unknown names and malformed matrices are ignored.
TOrlixAffineMatrix ParseTransform(std::string_view S);

struct TOrlixSvgPathCmd {
  char Cmd = 0;  // the letter as written
  std::vector<float> Args;
};
std::vector<TOrlixSvgPathCmd> ParsePathData(std::string_view D);

// An outline in user units: what the shapes, path data and clip geometry emit before it goes to
// the drawing operations.
struct TOrlixSvgOutline {
  struct TOp {
    char Kind;  // 'M', 'L', 'C', 'Z'
    float P[6];
  };
  std::vector<TOp> Ops;
  void MoveTo(float X, float Y) { Ops.push_back({'M', {X, Y, 0, 0, 0, 0}}); }
  void LineTo(float X, float Y) { Ops.push_back({'L', {X, Y, 0, 0, 0, 0}}); }
  void CurveTo(float X1, float Y1, float X2, float Y2, float X, float Y) {
    Ops.push_back({'C', {X1, Y1, X2, Y2, X, Y}});
  }
  void Close() { Ops.push_back({'Z', {0, 0, 0, 0, 0, 0}}); }
  // Maps every point through M.
  void Map(const TOrlixAffineMatrix& M);
};

// The four quarter curves of an ellipse, clockwise from the top, not closed.
void AddSvgEllipse(TOrlixSvgOutline& Out, float Cx, float Cy, float Rx, float Ry);
// Path commands to segments: relative commands, smooth curves, quadratics and arcs as cubics.
void EmitSvgPath(TOrlixSvgOutline& Out, const std::vector<TOrlixSvgPathCmd>& Cmds);
// An elliptical arc from (X0, Y0) to (X, Y) as at most four cubics; degenerate arcs become a line
// or nothing.
void SvgArcTo(TOrlixSvgOutline& Out, bool LargeArc, bool Sweep, float X0, float Y0, float Rx, float Ry, float Angle,
              float X, float Y);

struct TOrlixSvgPathEnds {
  float StartX = 0, StartY = 0, EndX = 0, EndY = 0, NextX = 0, NextY = 0, PrevX = 0, PrevY = 0;
  bool Valid = false;  // at least one segment was seen
};
// The path's first and last points and the points that fix its start and end directions.
TOrlixSvgPathEnds GetSvgPathEnds(const std::vector<TOrlixSvgPathCmd>& Cmds);
