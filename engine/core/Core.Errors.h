// The engine's exception family and the reason kinds that say why an image was declined or failed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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

// What a reason tells beyond its kind, for a front end that words it in its own language rather
// than reading the engine's sentence: the case, set where the error is raised.
enum TReasonDetail : int32_t {
  rdNone = 0,
  rdNotAFile,         // the path names a folder, a FIFO, a device: no plain file
  rdCompressedQcow2,  // a QCOW2 with compressed clusters
  rdSplitPiece,       // one piece of a split disk opened on its own; Name: its descriptor, if found
  rdBtrfsPool,        // a btrfs pool of several devices; Number: how many
  rdDiskFull,         // the system's cause of an input/output failure: a full volume or quota
  rdNotFound,         // a missing file or folder
  rdAccessDenied,     // refused access (a read-only volume too); Name: a copies' folder refused
};

// The detail of a reason with the one figure or name the case names: {rdDiskFull},
// {rdBtrfsPool, 3}, {rdSplitPiece, 0, descriptor}.
struct TReasonFacts {
  TReasonFacts() = default;
  TReasonFacts(TReasonDetail detail, int64_t number = 0, std::string name = {})  // NOLINT(google-explicit-constructor)
      : Detail(detail), Number(number), Name(std::move(name)) {}
  TReasonDetail Detail = rdNone;
  int64_t Number = 0;
  std::string Name;
  bool operator==(const TReasonFacts&) const = default;
};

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
  // rdNone unless the raise site set it (WithFacts); a copy keeps it.
  const TReasonFacts& Facts() const { return facts_; }
  TReasonDetail Detail() const { return facts_.Detail; }
  void SetFacts(TReasonFacts facts) { facts_ = std::move(facts); }

 private:
  TReasonKind kind_;
  TReasonFacts facts_;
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

// The error with its facts set, of its own class, to be raised:
// throw WithFacts(EDeclined(rkUnsupported, ...), {rdNotAFile}).
template <typename E>
E WithFacts(E error, TReasonFacts facts) {
  error.SetFacts(std::move(facts));
  return error;
}

// The reason of any exception: the family's kind, rkIo for the run-time's input/output and
// operating-system errors, rkOther for everything else.
TReasonKind ReasonOf(const std::exception& e);
// The same for an exception in flight (call inside a catch block); unknown objects give rkOther.
TReasonKind ReasonOfCurrent();
// The facts of any exception: those of the family's, none for everything else.
TReasonFacts FactsOf(const std::exception& e);
