#include "ui/orlix/view/Orlix.Container.h"

#include <cmath>

#include "ui/orlix/dom/Orlix.Utils.h"

TOrlixFontObject* TOrlixContainer::CreateFont(const TOrlixFontDescription& description, TOrlixDocument*,
                                              TOrlixFontMetrics& metrics) {
  // Without a text engine: fixed proportions of the em size, so layout arithmetic is predictable.
  metrics = TOrlixFontMetrics{};
  metrics.FontSize = description.Size;
  metrics.Ascent = description.Size * 0.8f;
  metrics.Descent = description.Size * 0.2f;
  metrics.Height = description.Size * 1.2f;
  metrics.XHeight = description.Size * 0.5f;
  metrics.ChWidth = description.Size * 0.5f;
  metrics.SetShifts();
  return nullptr;
}

float TOrlixContainer::TextWidth(const std::string& text, TOrlixFontObject*) {
  return static_cast<float>(text.size()) * 8.0f;
}

int32_t TOrlixContainer::CharIndexAtX(const std::string& text, TOrlixFontObject* font, float x) {
  return OrlixCharIndexAtX(text, x, [this, font](const std::string& prefix) { return TextWidth(prefix, font); });
}

int32_t OrlixCharIndexAtX(const std::string& text, float x, const std::function<float(const std::string&)>& width) {
  // Offsets are 32-bit; no run or field holds anywhere near 2 GiB.
  if (text.empty() || !(x > 0) || text.size() > static_cast<size_t>(INT32_MAX)) return 0;
  int32_t lo = 0, hi = static_cast<int32_t>(text.size());
  float loWidth = 0, hiWidth = width(text);
  while (NextCharPos(text, lo) < hi) {
    int32_t mid = PrevCharPos(text, lo + (hi - lo) / 2 + 1);
    if (mid <= lo) mid = NextCharPos(text, lo);
    const float w = width(text.substr(0, static_cast<size_t>(mid)));
    if (w <= x) {
      lo = mid;
      loWidth = w;
    } else {
      hi = mid;
      hiWidth = w;
    }
  }
  return std::fabs(x - hiWidth) < std::fabs(x - loWidth) ? hi : lo;
}

void TOrlixContainer::GetMediaFeatures(TOrlixMediaFeatures& features) const {
  features.Clear();
  features.Width = features.DeviceWidth = ClientWidth;
  features.Height = features.DeviceHeight = ClientHeight;
  features.Color = 8;
  features.Resolution = 96;
}

TOrlixPosition TOrlixContainer::GetViewport() const {
  TOrlixPosition p{};
  p.Width = ClientWidth;
  p.Height = ClientHeight;
  return p;
}

void TOrlixContainer::SplitText(std::string_view text, TOrlixTextPieceSink callback) {
  // Words and runs of space are ranges of the text, each ended by a character that cannot join it:
  // the pending one is [runStart, runEnd) of kind runKind (-1 none), handed over as a view.
  size_t runStart = 0, runEnd = 0;
  int32_t runKind = -1;
  bool hangulWord = false;  // the pending word is one Hangul syllable block
  uint32_t previous = 0;
  auto flush = [&] {
    if (runKind >= 0) callback(text.substr(runStart, runEnd - runStart), runKind);
    runKind = -1;
    hangulWord = false;
  };
  auto extend = [&](int32_t kind, size_t begin, size_t end) {
    if (runKind != kind) {
      flush();
      runKind = kind;
      runStart = begin;
    }
    runEnd = end;
  };
  size_t pos = 1;
  while (pos <= text.size()) {
    // Printable ASCII, most of a page, is neither space nor wide nor Hangul: it joins the word.
    const auto byte = static_cast<unsigned char>(text[pos - 1]);
    if (byte > ' ' && byte < 0x7F) {
      if (hangulWord) flush();
      extend(0, pos - 1, pos);
      previous = byte;
      ++pos;
      continue;
    }
    const size_t start = pos;
    const uint32_t c = Utf8ReadChar(text, pos);
    if (pos == start) break;
    const size_t begin = start - 1, end = pos - 1;
    if (c == ' ' || c == '\t') {
      extend(1, begin, end);
    } else if (c == '\n' || c == '\r' || c == '\f') {
      flush();
      callback(text.substr(begin, end - begin), 1);
    } else if (HangulSyllableType(c) != 0) {
      // Jamo and syllables that join make one block, which breaks like one wide character.
      if (!(hangulWord && HangulJoins(previous, c))) flush();
      extend(0, begin, end);
      hangulWord = true;
    } else if (ClassifyWideChar(c) != 0) {
      flush();
      callback(text.substr(begin, end - begin), 0);
    } else {
      if (hangulWord) flush();
      extend(0, begin, end);
    }
    previous = c;
  }
  flush();
}
