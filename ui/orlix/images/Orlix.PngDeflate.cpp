#include "ui/orlix/images/Orlix.PngDeflate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Bands are this many bytes (the last may be shorter), wherever rows begin and end.
constexpr size_t kBandBytes = 0x10000;
constexpr size_t kSmallBand = 1024;
// Costs in sixteenths of a bit: a run (a length code and the distance 1), a string match (a
// length and a distance code, with their extra bits).
constexpr uint64_t kRunCost = 14 * 16;
constexpr uint64_t kMatchCost = 24 * 16;
constexpr size_t kMinRun = 3, kMinMatch = 4, kMaxMatch = 258;
// The shortest match deflate's strategy for filtered data keeps.
constexpr size_t kMinFilteredMatch = 6;
constexpr int kHashBits = 14;

// What coding every byte by its frequency in the band would take, what runs of one byte would
// save on it, and what the string matches the level-6 search takes would save and lose (it
// takes every match of six bytes or more, also where its codes cost more than the bytes'), in
// sixteenths of a bit.
struct TBandCosts {
  uint64_t Literals = 0, Runs = 0, MatchGains = 0, MatchLosses = 0;
};

// Sixteenths of a bit for each byte value coded by its frequency (a code is at least one bit).
void ByteCosts(const uint8_t* data, size_t size, uint32_t cost[256], uint64_t& total) {
  size_t count[256] = {};
  for (size_t i = 0; i < size; ++i) ++count[data[i]];
  total = 0;
  for (int b = 0; b < 256; ++b) {
    const double bits = count[b] ? std::max(1.0, -std::log2(double(count[b]) / double(size))) : 16.0;
    cost[b] = uint32_t(bits * 16);
    total += uint64_t(count[b]) * cost[b];
  }
}

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The bytes from At on that repeat the byte before it, at most kMaxMatch.
size_t RunFrom(const uint8_t* p, size_t at, size_t n) {
  size_t j = at;
  while (j < n && p[j] == p[at - 1] && j - at < kMaxMatch) ++j;
  return j - at;
}

// The bytes from At on equal to those from Earlier on, at most kMaxMatch; Bits gets their cost.
size_t MatchFrom(const uint8_t* p, size_t earlier, size_t at, size_t n, const uint32_t cost[256], uint64_t& bits) {
  size_t l = 0;
  bits = 0;
  for (; at + l < n && l < kMaxMatch && p[earlier + l] == p[at + l]; ++l) bits += cost[p[at + l]];
  return l;
}

// A greedy pass like a fast match finder's: a run where the byte repeats the one before (or from
// the next byte on), else the latest earlier place with the same four bytes (every second place is looked up while
// nothing matches); a match whose bytes cost more than its codes saves the difference, one of six bytes or more that
// costs less loses it.
TBandCosts EstimateBand(const uint8_t* p, size_t n) {
  TBandCosts c;
  uint32_t cost[256];
  ByteCosts(p, n, cost, c.Literals);
  std::vector<uint32_t> latest(size_t(1) << kHashBits, 0);
  size_t i = 1;
  while (i + 8 <= n) {
    const size_t run = RunFrom(p, i, n);
    if (run >= kMinRun) {
      const uint64_t bits = uint64_t(cost[p[i]]) * run;
      if (bits > kRunCost) c.Runs += bits - kRunCost;
      i += run;
      continue;
    }
    if (RunFrom(p, i + 1, n) >= kMinRun) {  // a run begins after this byte
      ++i;
      continue;
    }
    const uint32_t v = Load32(p + i);
    uint32_t& slot = latest[(v * 2654435761u) >> (32 - kHashBits)];
    const size_t earlier = slot;
    slot = uint32_t(i);
    uint64_t bits = 0;
    const size_t l = earlier != 0 && Load32(p + earlier) == v ? MatchFrom(p, earlier, i, n, cost, bits) : 0;
    if (l >= kMinMatch && bits > kMatchCost) {
      c.MatchGains += bits - kMatchCost;
    } else if (l >= kMinFilteredMatch) {
      c.MatchLosses += kMatchCost - bits;
    } else {
      i += 2;
      continue;
    }
    i += l;
  }
  return c;
}

void PutBE32At(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) out[at + size_t(k)] = uint8_t(v >> (24 - 8 * k));
}

int StrategyOf(TPngDeflateMode mode) {
  switch (mode) {
    case TPngDeflateMode::pdFrequencies:
      return Z_HUFFMAN_ONLY;
    case TPngDeflateMode::pdRuns:
      return Z_RLE;
    default:
      return Z_FILTERED;
  }
}

}  // namespace

TPngDeflateMode ChoosePngDeflateMode(const uint8_t* Data, size_t Size) {
  if (Data == nullptr || Size < kSmallBand) return TPngDeflateMode::pdMatches;
  const TBandCosts c = EstimateBand(Data, Size);
  // The match search (which finds the runs too) when its matches save half a percent on the
  // whole after what they lose; runs when they save 5 %.
  if (c.MatchGains >= c.MatchLosses && (c.MatchGains - c.MatchLosses) * 200 >= c.Literals)
    return TPngDeflateMode::pdMatches;
  if (c.Runs * 20 >= c.Literals) return TPngDeflateMode::pdRuns;
  return TPngDeflateMode::pdFrequencies;
}

TPngIdatWriter::TPngIdatWriter(std::vector<uint8_t>& Png) : Png(Png) {}

TPngIdatWriter::~TPngIdatWriter() {
  if (Opened) deflateEnd(&Stream);
}

bool TPngIdatWriter::Open() {
  Start = Png.size();
  Png.insert(Png.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T'});
  Opened = deflateInit2(&Stream, 6, Z_DEFLATED, 15, 8, StrategyOf(Mode)) == Z_OK;
  Band.reserve(kBandBytes);
  return Opened;
}

bool TPngIdatWriter::Write(const uint8_t* Data, size_t Size) {
  if (!Opened) return false;
  while (Size > 0) {
    const size_t take = std::min(Size, kBandBytes - Band.size());
    Band.insert(Band.end(), Data, Data + take);
    Data += take;
    Size -= take;
    if (Band.size() == kBandBytes && !DeflateBand(false)) return false;
  }
  return true;
}

bool TPngIdatWriter::Finish() {
  if (!Opened || !DeflateBand(true)) return false;
  const size_t length = Png.size() - Start - 8;
  if (length > 0x7FFFFFFF) return false;
  PutBE32At(Png, Start, uint32_t(length));
  const uint32_t crc = uint32_t(crc32(0, Png.data() + Start + 4, uInt(length + 4)));
  Png.resize(Png.size() + 4);
  PutBE32At(Png, Png.size() - 4, crc);
  return true;
}

bool TPngIdatWriter::DeflateBand(bool last) {
  if (!Band.empty()) {
    const TPngDeflateMode mode = ChoosePngDeflateMode(Band.data(), Band.size());
    if (!SwitchTo(mode)) return false;
    ++Bands[size_t(mode)];
  }
  Stream.next_in = Band.data();
  Stream.avail_in = uInt(Band.size());
  const bool ok = Deflate(last ? Z_FINISH : Z_NO_FLUSH);
  Band.clear();
  return ok;
}

// Runs deflate until it has taken all the input and, with Z_FINISH, ended the stream; output
// goes straight to the end of the file.
bool TPngIdatWriter::Deflate(int flush) {
  for (;;) {
    const size_t at = Png.size();
    Png.resize(at + kPngDeflateOutStep);
    Stream.next_out = Png.data() + at;
    Stream.avail_out = uInt(kPngDeflateOutStep);
    const int rc = deflate(&Stream, flush);
    Png.resize(at + kPngDeflateOutStep - Stream.avail_out);
    if (rc == Z_STREAM_END) return flush == Z_FINISH;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
    const bool roomLeft = Stream.avail_out != 0;
    if (flush != Z_FINISH && Stream.avail_in == 0 && roomLeft) return true;
    if (rc == Z_BUF_ERROR && roomLeft) return false;  // no progress possible
  }
}

// A new approach starts a new deflate block: what came before is flushed to a block boundary
// first, so that the change takes effect at once.
bool TPngIdatWriter::SwitchTo(TPngDeflateMode mode) {
  if (mode == Mode) return true;
  if (Stream.total_in > 0 && !Deflate(Z_BLOCK)) return false;
  // Room for whatever the change itself still writes.
  const size_t at = Png.size();
  Png.resize(at + kPngDeflateOutStep);
  Stream.next_out = Png.data() + at;
  Stream.avail_out = uInt(kPngDeflateOutStep);
  const int rc = deflateParams(&Stream, 6, StrategyOf(mode));
  Png.resize(at + kPngDeflateOutStep - Stream.avail_out);
  if (rc != Z_OK) return false;
  Mode = mode;
  return true;
}
