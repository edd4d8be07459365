// The program's HTML pages, built as text: the savings meter of the main window's status line,
// the notes under the trim dialog's options, and the about page. Every page carries its own
// style sheet whose last rule is the body rule that receives the caller's font declarations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/app/App.Jobs.h"

std::string SizesHtml(int64_t from, int64_t saved, const std::string& pill);
// The savings, then the error and the warning, then each of leftOutTexts as a plain note about
// images the trim leaves out; with no image to trim (totals of none) only the error, the warning
// and those notes are shown.
std::string TrimNotesHtml(const TRunnerTotals& totals, bool replace, const std::string& errorText,
                          const std::string& warningText, const std::string& bodyCss,
                          const std::vector<std::string>& leftOutTexts = {});
std::string SavingsBarHtml(const TRunnerTotals& totals, const std::string& stateText, const std::string& bodyCss);
std::string AboutHtml(const std::string& bodyCss);

extern const char* const kWebSiteUrl;  // the maker's web site; empty when there is none
