// The machine-readable account of a run: every image the job runner holds, with its states,
// reasons, analysis and trim result, as one JSON document.
#pragma once

#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/core/Core.Version.h"
#include "engine/image/Image.Container.h"

class TImageItem;
struct TTrimReport;

using TJsonObject = nlohmann::ordered_json;

// The clock of "generated"; tests fix it.
using TReportClock = std::function<std::time_t()>;
void SetReportClock(TReportClock clock);  // empty restores the system clock

// Built while the caller holds the runner's lock: the items are read directly.
TJsonObject BuildReport(const std::vector<TImageItem*>& items);
// Indent of 2, " : " between name and value, CR LF line ends, one more CR LF at the end.
// The text with every sequence that is not UTF-8 replaced by U+FFFD.
std::string ValidUtf8(const std::string& s);
std::string FormatReport(const TJsonObject& report);
// Saved through SaveFileSafely.
void SaveReport(const TJsonObject& report, const std::string& path);

std::string FormatName(TContainerFormat format);
// What a finished trim did not do as it should have (a set-aside file left behind, the trimmed
// disk not analysed again), one "Warning: ..." line each, as the console prints them, the
// desktop program shows them and the report lists them.
std::vector<std::string> TrimWarnings(const TTrimReport& r);
