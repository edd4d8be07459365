// The console program's command line: dispatch, usage text, --version and the option parser.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/app/App.Trim.h"

struct TCommandLine {
  TContainerFormat Format = cfAuto;
  std::string JsonPath;
  TTrimOptions Options = DefaultTrimOptions();
  bool Replace = false;
  std::string OutputDir;
  bool Progress = false;
  std::vector<std::string> Files;
};

// Option groups, as bits.
constexpr uint32_t ogFormat = 1, ogJson = 2, ogTrim = 4, ogReplace = 8, ogOutputDir = 16, ogProgress = 32;

int32_t Dispatch();
void PrintUsage();
bool ParseCommandLine(int32_t first, uint32_t allowed, TCommandLine& cmd);
bool TakeValue(int32_t& i, std::string& value);
bool ParseSize(const std::string& s, int64_t& size);
bool TryParseLayoutName(const std::string& s, TOutputLayout& layout);
bool ParseDiscardList(const std::string& s, TDiscardChoice& choice);
bool CanWriteReport(const std::string& path);
// Writes one line to standard error (the parser's messages).
// Lines for the terminal: control characters (from file names) are shown as \xHH.
std::string EscapeControls(const std::string& line);
void ErrLine(const std::string& line);
void OutLine(const std::string& line);
// Writes text to standard output or standard error as it is. A stream whose reader has gone (a
// pipe into head, a pager quit early) is written no more: what cannot be read is not written,
// and the run stops as on Ctrl+C (OutputClosed), never ended by the failed write.
void WriteText(FILE* stream, const std::string& text);
bool OutputClosed();
bool StandardOutputClosed();
