// The IDAT chunk of the PNG files the engine writes: the filtered rows deflated a band at a
// time, each band with the deflate approach that suits it. On the residuals of a photograph,
// string matches save less than they cost and searching for them takes most of the writing
// time, so such bands are coded by their byte frequencies alone; bands of flat colour get runs;
// drawn content (text, repeated shapes) gets the full match search at level 6.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The writer deflates into the end of the file this many bytes of room at a time (a caller that
// reserves the file's room adds it).
constexpr size_t kPngDeflateOutStep = 0x10000;

enum class TPngDeflateMode { pdFrequencies, pdRuns, pdMatches };

// The approach for a band of filtered bytes, by an estimate of what runs and repeated strings
// would save against coding each byte by its frequency in the band. Bands under 1 KiB get the
// match search.
TPngDeflateMode ChoosePngDeflateMode(const uint8_t* Data, size_t Size);

// Writes one IDAT chunk at the end of Png: Open, the filtered rows through Write, then Finish,
// which ends the zlib stream and fills in the chunk's length and checksum. False on any failure
// (the chunk is then incomplete).
class TPngIdatWriter {
 public:
  explicit TPngIdatWriter(std::vector<uint8_t>& Png);
  ~TPngIdatWriter();
  TPngIdatWriter(const TPngIdatWriter&) = delete;
  TPngIdatWriter& operator=(const TPngIdatWriter&) = delete;

  bool Open();
  bool Write(const uint8_t* Data, size_t Size);
  bool Finish();
  // How many bands were deflated each way (for tests).
  size_t BandsOf(TPngDeflateMode Which) const { return Bands[size_t(Which)]; }

 private:
  bool DeflateBand(bool last);
  bool Deflate(int flush);
  bool SwitchTo(TPngDeflateMode mode);

  std::vector<uint8_t>& Png;
  z_stream Stream{};
  std::vector<uint8_t> Band;
  size_t Start = 0;
  size_t Bands[3] = {};
  bool Opened = false;
  TPngDeflateMode Mode = TPngDeflateMode::pdMatches;
};
