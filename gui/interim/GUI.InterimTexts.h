// Stand-in for the program's texts unit (sizes, percentages, durations, reasons, row and status
// texts, the trim dialog's short texts) until the services library brings the real one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/app/App.Jobs.h"

namespace pnx_interim {

// Fills "%s" and "%d" in order with the given texts; "%%" is a percent sign.
std::string FormatText(const std::string& format, const std::vector<std::string>& args);

std::string SizeText(int64_t bytes);
std::string PercentText(int64_t part, int64_t whole);
std::string DurationText(int64_t seconds);
std::string ImageCountText(int32_t count);
std::string ImagesCaption(const std::vector<TImageItem*>& items);
std::string FileNameOf(const std::string& path);
std::string ReasonKindText(TReasonKind kind);

std::string FormatNameText(const TImageItem& item);
std::string ImageSizeText(const TImageItem& item);
std::string SavingsText(const TImageItem& item, const TDiscardChoice& choice);
std::string StatusText(const TImageItem& item, const TActivity& activity, const TDiscardChoice& choice);
std::string StatusHint(const TImageItem& item);
double TrimProgress(const TImageItem& item, const TActivity& activity);
double SavingsFraction(int64_t value, int64_t max);
int32_t StatusIconIndex(const TImageItem& item, const TDiscardChoice& choice);

std::string VolumeNameText(const TVolumeReport& volume);
std::string FileSystemText(const TVolumeReport& volume);
std::string VolumeSizeText(const TVolumeReport& volume);
std::string VolumeStatusText(const TVolumeReport& volume, bool detailed);
int32_t VolumeIconIndex(const TVolumeReport& volume);

std::string SpaceShortText(const TSpaceReport& report);
std::string SpaceTightText(const TSpaceReport& report);
std::string ClashText(const TTrimTargetArray& targets);
std::string ExistingQuestion(const TTrimTargetArray& targets, std::string& argument);
std::string NothingToTrimText(int64_t sizeOnDisk);

struct TRateState {
  const TImageItem* Item = nullptr;
  uint32_t Phase = 0;
  int64_t Done = 0;
  uint64_t Tick = 0;
  int64_t BytesPerSecond = 0;
  int64_t SecondsLeft = 0;
};
void UpdateRate(TRateState& state, const TActivity& activity, uint64_t now);
std::string ActivityText(const TActivity& activity, int64_t bytesPerSecond, int64_t secondsLeft);

}  // namespace pnx_interim
