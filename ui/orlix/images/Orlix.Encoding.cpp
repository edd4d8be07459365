#include "ui/orlix/images/Orlix.Encoding.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

namespace {

// One zlib inflate stream over a byte array, ended on every path.
class TInflater {
 public:
  explicit TInflater(const std::vector<uint8_t>& input) {
    z_.next_in = const_cast<Bytef*>(input.data());
    remaining_ = input.size();
    if (inflateInit(&z_) != Z_OK) throw EOrlixInflateError("cannot start zlib inflate");
    open_ = true;
  }
  ~TInflater() {
    if (open_) inflateEnd(&z_);
  }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;

  // Reads up to Count bytes into Dest; answers how many arrived (fewer only at the stream's end).
  int64_t Read(uint8_t* dest, int64_t count) {
    int64_t done = 0;
    while (done < count && !ended_) {
      const int64_t want = std::min<int64_t>(count - done, UINT_MAX);
      z_.next_out = dest + done;
      z_.avail_out = static_cast<uInt>(want);
      if (z_.avail_in == 0 && remaining_ > 0) {
        const size_t feed = std::min<size_t>(remaining_, UINT_MAX);
        z_.avail_in = static_cast<uInt>(feed);
        remaining_ -= feed;
      }
      const int rc = inflate(&z_, Z_NO_FLUSH);
      done += want - static_cast<int64_t>(z_.avail_out);
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc == Z_BUF_ERROR) {
        // No progress possible: the input ran out before the stream's end.
        if (z_.avail_in == 0 && remaining_ == 0) ended_ = true;
      } else if (rc != Z_OK) {
        throw EOrlixInflateError(std::string("compressed data is damaged: ") + (z_.msg ? z_.msg : "zlib error"));
      }
    }
    return done;
  }

 private:
  z_stream z_{};
  size_t remaining_ = 0;
  bool open_ = false;
  bool ended_ = false;
};

constexpr int64_t kFirstRequest = 0x10000;

// Reads exactly Expected bytes; the buffer grows with the data, so a false size costs nothing.
bool ReadKnown(TInflater& z, std::vector<uint8_t>& out, int64_t expected) {
  int64_t total = 0;
  int64_t request = std::min(expected, kFirstRequest);
  while (total < expected) {
    out.resize(static_cast<size_t>(total + request));
    const int64_t got = z.Read(out.data() + total, request);
    total += got;
    if (got < request) break;
    request = std::min(expected - total, std::max(total, kFirstRequest));
  }
  out.resize(static_cast<size_t>(total));
  return total == expected;
}

// Reads the whole stream, doubling the request each round, up to the limit.
bool ReadUnknown(TInflater& z, std::vector<uint8_t>& out) {
  int64_t total = 0;
  int64_t request = kFirstRequest;
  for (;;) {
    out.resize(static_cast<size_t>(total + request));
    const int64_t got = std::max<int64_t>(0, z.Read(out.data() + total, request));
    total += got;
    if (got < request) break;
    if (total >= kOrlixInflateLimit) {
      out.clear();
      return false;
    }
    request = total;
  }
  out.resize(static_cast<size_t>(total));
  return total > 0;
}

}  // namespace

bool InflateBytes(const std::vector<uint8_t>& Input, std::vector<uint8_t>& Output, int64_t ExpectedSize) {
  Output.clear();
  if (Input.empty()) return false;
  bool ok = false;
  try {
    TInflater z(Input);
    ok = ExpectedSize >= 1 ? ReadKnown(z, Output, ExpectedSize) : ReadUnknown(z, Output);
  } catch (...) {
    Output.clear();
    throw;
  }
  if (!ok) Output.clear();
  return ok;
}
