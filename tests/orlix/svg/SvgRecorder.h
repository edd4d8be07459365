// A renderer that draws nothing and records the walk's drawing operations as text, one line per
// call, with a fixed text advance of 10 per byte (letter spacing added), for tests of the walk,
// the geometry and the text layout.
#pragma once

#include <cstdio>
#include <string>

#include "ui/orlix/svg/Orlix.SvgRenderer.h"

class TSvgRecorder : public TOrlixSvgRendererBase {
 public:
  // Loads the text and walks it; the log holds the calls.
  bool Run(const std::string& text) {
    float w = 0, h = 0;
    if (!LoadFromText(text.data(), text.size(), w, h)) return false;
    Log.clear();
    Shaped = 0;
    RenderTree();
    return true;
  }
  std::string Log;
  // Bytes of text handed to DrawText and MeasureText in the last run.
  size_t Shaped = 0;

 protected:
  static std::string N(float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", double(v));
    return b;
  }
  void Add(const std::string& s) { Log += s + "\n"; }
  void MoveTo(float x, float y) override { Add("M " + N(x) + " " + N(y)); }
  void LineTo(float x, float y) override { Add("L " + N(x) + " " + N(y)); }
  void CurveTo(float x1, float y1, float x2, float y2, float x, float y) override {
    Add("C " + N(x1) + " " + N(y1) + " " + N(x2) + " " + N(y2) + " " + N(x) + " " + N(y));
  }
  void ClosePath() override { Add("Z"); }
  void SaveState() override { Add("save"); }
  void RestoreState() override { Add("restore"); }
  void Transform(const TOrlixAffineMatrix& m) override {
    Add("transform " + N(m.A) + " " + N(m.B) + " " + N(m.C) + " " + N(m.D) + " " + N(m.E) + " " + N(m.F));
  }
  void DrawPath(const TOrlixSvgState& s) override {
    Add("draw fill=" + (s.HasFill ? (s.FillRef.empty() ? s.Fill.ToHex() : "url:" + s.FillRef) : "none"));
  }
  void PushOpacity(float o) override { Add("opacity " + N(o)); }
  void PopOpacity() override { Add("pop opacity"); }
  void ClipPath(bool evenOdd) override { Add(evenOdd ? "clip evenodd" : "clip"); }
  void BeginMask(const std::string& href, float x, float y, float w, float h) override {
    Add("mask " + href + " " + N(x) + " " + N(y) + " " + N(w) + " " + N(h));
  }
  void EndMask() override { Add("end mask"); }
  void DrawText(const std::string& t, const TOrlixSvgState&, float x, float y) override {
    Shaped += t.size();
    Add("text '" + t + "' " + N(x) + " " + N(y));
  }
  float MeasureText(const std::string& t, const TOrlixSvgState& s) override {
    Shaped += t.size();
    return 10.0f * float(t.size()) + (t.size() >= 2 ? s.LetterSpacing * float(t.size() - 1) : 0.0f);
  }
  void DrawImage(const std::string& href, float x, float y, float w, float h) override {
    Add("image " + href + " " + N(x) + " " + N(y) + " " + N(w) + " " + N(h));
  }
};

// Counts the lines of the log that begin with the prefix.
inline int CountLines(const std::string& log, const std::string& prefix) {
  int n = 0;
  size_t at = 0;
  while (at < log.size()) {
    const size_t end = log.find('\n', at);
    if (log.compare(at, prefix.size(), prefix) == 0) ++n;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return n;
}
