// The console's plain-text reports: one image's analysis, a trim's result, summary and totals
// lines of a batch, and the warning of a volume whose free space is tight.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/app/App.Jobs.h"

void PrintAnalysis(const TAnalysis& a);
void PrintVolume(const TVolumeReport& v, int32_t depth);
int32_t VolumeDepth(const TAnalysis& a, int32_t index);
void PrintTrimReport(const TTrimReport& r);
std::string SummaryLine(const TImageItem& item, const TDiscardChoice& choice);
std::string TotalsLine(const TRunnerTotals& t, bool trimming, bool replace);
std::string FormatSpaceTight(const TVolumeNeed& volume);

std::string FormatPercent(int64_t part, int64_t whole);
std::string ContainerText(TContainerFormat format, TContainerLayout layout);
std::string FilesText(TContainerLayout layout, int32_t fileCount);
std::string OnDiskText(int64_t size, int64_t sizeOnDisk);
