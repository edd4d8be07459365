// Inflate of zlib-wrapped deflate data (RFC 1950 around RFC 1951) held in a byte array, for the
// image decoders. The work is zlib's; this unit only bounds how much it may produce.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

// Raised when the compressed bytes are damaged (a data error of zlib, a missing zlib header).
class EOrlixInflateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The most an inflate of unknown size may produce: a stream that reaches it fails.
constexpr int64_t kOrlixInflateLimit = 0x10000000;

// Inflates Input into Output.
// ExpectedSize >= 1: exactly that many bytes are wanted; True only when the stream delivers all
// of them (a longer stream is cut there). ExpectedSize < 1: the whole stream, of unknown length;
// True when it yields at least one byte and stays under kOrlixInflateLimit.
// Output is empty on False. Damaged data raises EOrlixInflateError.
bool InflateBytes(const std::vector<uint8_t>& Input, std::vector<uint8_t>& Output, int64_t ExpectedSize);
