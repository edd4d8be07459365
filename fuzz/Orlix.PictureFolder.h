// A folder of pictures that fuzzed SVG and HTML can name by relative references, made the working
// folder (where such references resolve): one that draws itself (self.svg), two that draw each
// other (ping.svg, pong.svg), and input.svg, which each run rewrites with its input, so that an
// input naming it draws itself. Nested pictures must stop however they refer to one another.
#pragma once

#include <unistd.h>

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace orlixfuzz {

inline const char* const kPictureFiles[] = {"self.svg", "ping.svg", "pong.svg", "input.svg"};

inline std::string& PictureFolder() {
  static std::string folder;
  return folder;
}

inline void WritePicture(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << text;
}

inline void RemovePictureFolder() {
  for (const char* name : kPictureFiles) std::remove((PictureFolder() + "/" + name).c_str());
  rmdir(PictureFolder().c_str());
}

// Makes the folder under $TMPDIR (else /tmp), enters it and removes it at exit; aborts when the
// folder cannot be had, since the target would then miss what it is for.
inline void EnterPictureFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/orlix-fuzz-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) std::abort();
  PictureFolder() = folder;
  std::atexit(RemovePictureFolder);
  const std::string head = "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'>";
  WritePicture("self.svg", head +
                               "<rect width='9' height='20' fill='red'/><image href='self.svg' x='10' width='10' "
                               "height='20'/><rect mask='url(#m)' width='4' height='4'/><mask id='m'><image "
                               "href='self.svg' width='4' height='4'/></mask></svg>");
  WritePicture("ping.svg", head +
                               "<rect width='5' height='20' fill='lime'/><image href='pong.svg' x='5' width='15' "
                               "height='20'/></svg>");
  WritePicture("pong.svg", head +
                               "<pattern id='p' width='4' height='4' patternUnits='userSpaceOnUse'><image "
                               "href='ping.svg' width='4' height='4'/></pattern><rect width='20' height='20' "
                               "fill='url(#p)'/></svg>");
  WritePicture("input.svg", head + "</svg>");
}

// What the targets that paint do before the first input: Qt without a display, and the folder.
inline void StartPainting(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QGuiApplication app(*argc, *argv);
  EnterPictureFolder();
}

}  // namespace orlixfuzz
