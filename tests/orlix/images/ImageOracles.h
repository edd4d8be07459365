// What the differential image tests share: the reference tools' outputs read back as RGBA, and a
// comparison that names the first differing pixel and the largest difference per channel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace imgtest {

// ImageMagick's own convert, not a wrapper that may stand before it on PATH.
inline std::string Magick() { return pnxtest::HaveTool("convert-im6.q16") ? "convert-im6.q16" : "convert"; }
inline std::string Identify() { return pnxtest::HaveTool("identify-im6.q16") ? "identify-im6.q16" : "identify"; }

// A shell command line run in Dir, where "M" runs ImageMagick's convert.
inline std::string Shell(const std::string& dir, const std::string& commands) {
  return "cd " + pnxtest::Quote(dir) + " && M() { " + Magick() + " \"$@\"; } && " + commands;
}

// Frames of Width × Height RGBA bytes, one after another in the file (ImageMagick's "rgba:").
inline std::vector<std::vector<uint8_t>> ReadRawFrames(const std::string& path, int w, int h) {
  const std::vector<uint8_t> all = pnxtest::ReadFileBytes(path);
  const size_t frame = size_t(w) * size_t(h) * 4;
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = 0; frame > 0 && at + frame <= all.size(); at += frame)
    frames.emplace_back(all.begin() + long(at), all.begin() + long(at + frame));
  return frames;
}

// A PAM file (dwebp -pam) of RGB_ALPHA: its size and RGBA bytes.
inline bool ReadPam(const std::string& path, int& w, int& h, std::vector<uint8_t>& rgba) {
  const std::vector<uint8_t> all = pnxtest::ReadFileBytes(path);
  const std::string text(all.begin(), all.end());
  const size_t end = text.find("ENDHDR\n");
  if (text.rfind("P7\n", 0) != 0 || end == std::string::npos) return false;
  std::istringstream head(text.substr(3, end - 3));
  std::string key;
  int depth = 0;
  while (head >> key) {
    if (key == "WIDTH")
      head >> w;
    else if (key == "HEIGHT")
      head >> h;
    else if (key == "DEPTH")
      head >> depth;
    else
      head.ignore(1000, '\n');
  }
  rgba.assign(all.begin() + long(end + 7), all.end());
  return depth == 4 && rgba.size() == size_t(w) * size_t(h) * 4;
}

// "" when our straight BGRA equals the reference RGBA; pixels transparent in both compare equal
// whatever their colour bytes. Otherwise the first difference and the largest one per channel.
// Slack: what a pixel may differ by in each channel (compositing with semi-transparent pixels
// rounds differently from one decoder to the next).
inline std::string CompareToRgba(const std::vector<uint8_t>& rgba, const std::vector<uint8_t>& bgra, int w,
                                 int slack = 0) {
  if (rgba.size() != bgra.size())
    return "sizes differ: " + std::to_string(rgba.size()) + " vs " + std::to_string(bgra.size());
  int worst[4] = {}, first = -1;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    if (rgba[i + 3] == 0 && bgra[i + 3] == 0) continue;
    const int d[4] = {std::abs(rgba[i] - bgra[i + 2]), std::abs(rgba[i + 1] - bgra[i + 1]),
                      std::abs(rgba[i + 2] - bgra[i]), std::abs(rgba[i + 3] - bgra[i + 3])};
    for (int c = 0; c < 4; ++c) worst[c] = std::max(worst[c], d[c]);
    if (first < 0 && std::max({d[0], d[1], d[2], d[3]}) > slack) first = int(i / 4);
  }
  if (first < 0) return "";
  char text[200];
  const size_t i = size_t(first) * 4;
  std::snprintf(text, sizeof text, "pixel (%d,%d) is %d,%d,%d,%d, reference %d,%d,%d,%d; largest R %d G %d B %d A %d",
                first % w, first / w, bgra[i + 2], bgra[i + 1], bgra[i], bgra[i + 3], rgba[i], rgba[i + 1], rgba[i + 2],
                rgba[i + 3], worst[0], worst[1], worst[2], worst[3]);
  return text;
}

}  // namespace imgtest
