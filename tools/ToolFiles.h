// File helpers the developer tools share.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

// The whole file as bytes; False when it cannot be opened or read.
inline bool ReadToolFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return !in.bad();
}
