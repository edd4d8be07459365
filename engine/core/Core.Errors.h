// The engine's exception family and the reason kinds that say why an image was declined or failed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

enum TReasonKind : int32_t {
  rkOther = 0,
  rkInUse,
  rkUnclean,
  rkBusy,
  rkSnapshot,
  rkEncrypted,
  rkUnsupported,
  rkIncomplete,
  rkNotImage,
  rkDamaged,
  rkNothingToFree,
  rkNoSpace,
  rkCannotSave,
  rkInTheWay,
  rkIo,
  rkVerifyFailed,
  rkUnrecognised,
  rkKeptAsIs,
};
constexpr int kReasonKindCount = 18;

// The word the JSON report uses for a kind ("inUse", "nothingToFree"...).
const char* ReasonWord(TReasonKind kind);

// One argument of a message format: a signed or unsigned integer, or a string.
class TFmtArg {
 public:
  enum TSort { fsSigned, fsUnsigned, fsString };
  template <typename T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
  TFmtArg(T v) {  // NOLINT(google-explicit-constructor)
    if constexpr (std::is_enum_v<T> || std::is_signed_v<T>) {
      signed_ = static_cast<int64_t>(v);
    } else {
      sort_ = fsUnsigned;
      unsigned_ = static_cast<uint64_t>(v);
    }
  }
  TFmtArg(const std::string& s) : sort_(fsString), text_(s) {}    // NOLINT
  TFmtArg(std::string_view s) : sort_(fsString), text_(s) {}      // NOLINT
  TFmtArg(const char* s) : sort_(fsString), text_(s ? s : "") {}  // NOLINT
  TSort Sort() const { return sort_; }
  int64_t Signed() const { return signed_; }
  uint64_t Unsigned() const { return unsigned_; }
  const std::string& Text() const { return text_; }

 private:
  TSort sort_ = fsSigned;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
  std::string text_;
};

// Formats a message with the placeholders the engine's texts use: %s, %d, %x (hex, no prefix),
// %.Nd (zero-padded to N digits) and %%. A placeholder without an argument, or an argument of the
// wrong sort, is written as it stands rather than failing: a message must never throw.
std::string FormatMsg(std::string_view fmt, std::initializer_list<TFmtArg> args);

template <typename... A>
std::string Fmt(std::string_view fmt, const A&... args) {
  return FormatMsg(fmt, {TFmtArg(args)...});
}

class EPnxError : public std::runtime_error {
 public:
  explicit EPnxError(const std::string& msg) : std::runtime_error(msg), kind_(rkOther) {}
  EPnxError(TReasonKind kind, const std::string& msg) : std::runtime_error(msg), kind_(kind) {}
  template <typename A0, typename... A>
  EPnxError(TReasonKind kind, std::string_view fmt, const A0& a0, const A&... args)
      : EPnxError(kind, Fmt(fmt, a0, args...)) {}

  // The stored kind, or the class's default when none was set.
  TReasonKind Kind() const { return kind_ != rkOther ? kind_ : DefaultKind(); }
  virtual TReasonKind DefaultKind() const { return rkOther; }
  std::string Message() const { return what(); }

 private:
  TReasonKind kind_;
};

#define PNX_ERROR_CLASS(Name, Default)                           \
  class Name : public EPnxError {                                \
   public:                                                       \
    using EPnxError::EPnxError;                                  \
    TReasonKind DefaultKind() const override { return Default; } \
  };

PNX_ERROR_CLASS(EParseError, rkDamaged)
PNX_ERROR_CLASS(EDeclined, rkOther)
PNX_ERROR_CLASS(EIOError, rkIo)
PNX_ERROR_CLASS(EVerifyFailed, rkVerifyFailed)
PNX_ERROR_CLASS(ECancelled, rkOther)
#undef PNX_ERROR_CLASS

// The reason of any exception: the family's kind, rkIo for the run-time's input/output and
// operating-system errors, rkOther for everything else.
TReasonKind ReasonOf(const std::exception& e);
// The same for an exception in flight (call inside a catch block); unknown objects give rkOther.
TReasonKind ReasonOfCurrent();
