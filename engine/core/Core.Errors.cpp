/*
 * Builds message texts from a format and typed arguments, and sorts exceptions into reason kinds.
 * FormatMsg walks the format once from left to right and hands integers to AppendInt. ReasonOf and
 * FactsOf recognise the engine's family by dynamic_cast, and ReasonOfCurrent rethrows the
 * exception in flight to pass it to ReasonOf.
 */
#include "engine/core/Core.Errors.h"

#include <exception>
#include <ios>
#include <system_error>

namespace {

// Indexed by the value of TReasonKind, so the order must follow the enum. A kind added there
// without a word here would leave a null pointer.
const char* const kReasonWords[kReasonKindCount] = {
    "other",       "inUse",      "unclean",  "busy",         "snapshot",      "encrypted",
    "unsupported", "incomplete", "notImage", "damaged",      "nothingToFree", "noSpace",
    "cannotSave",  "inTheWay",   "io",       "verifyFailed", "unrecognised",  "keptAsIs",
};

void AppendInt(std::string& out, const TFmtArg& arg, bool hex, int minDigits) {
  char buf[40];
  if (arg.Sort() == TFmtArg::fsSigned) {
    if (hex) {
      // A negative value prints as its 64-bit two's complement: -1 gives sixteen Fs.
      snprintf(buf, sizeof buf, "%0*llX", minDigits, static_cast<unsigned long long>(arg.Signed()));
    } else {
      snprintf(buf, sizeof buf, "%0*lld", minDigits, static_cast<long long>(arg.Signed()));
    }
  } else {
    auto u = arg.Unsigned();
    if (hex) {
      snprintf(buf, sizeof buf, "%0*llX", minDigits, static_cast<unsigned long long>(u));
    } else {
      snprintf(buf, sizeof buf, "%0*llu", minDigits, static_cast<unsigned long long>(u));
    }
  }
  out += buf;
}

}  // namespace

const char* ReasonWord(TReasonKind kind) {
  auto i = static_cast<int>(kind);
  // A value outside the enum, such as one cast from an integer, reads as "other" instead of
  // indexing past the table.
  return (i >= 0 && i < kReasonKindCount) ? kReasonWords[i] : "other";
}

std::string FormatMsg(std::string_view fmt, std::initializer_list<TFmtArg> args) {
  std::string out;
  out.reserve(fmt.size() + 32);
  auto next = args.begin();
  size_t i = 0;
  while (i < fmt.size()) {
    char c = fmt[i];
    // A percent sign at the very end has no letter after it and is copied as text.
    if (c != '%' || i + 1 >= fmt.size()) {
      out += c;
      ++i;
      continue;
    }
    size_t j = i + 1;
    if (fmt[j] == '%') {
      out += '%';
      i = j + 1;
      continue;
    }
    int minDigits = 0;
    if (fmt[j] == '.') {
      ++j;
      while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
        minDigits = minDigits * 10 + (fmt[j] - '0');
        ++j;
      }
    }
    if (j >= fmt.size() || (fmt[j] != 's' && fmt[j] != 'd' && fmt[j] != 'x') || next == args.end()) {
      // Copies the placeholder up to and including the character that did not fit, and uses up no
      // argument: "%q" stays "%q", and the next valid placeholder gets the argument. If the format
      // ended first, i moves past the end and the loop stops.
      out.append(fmt.substr(i, j - i + (j < fmt.size() ? 1 : 0)));
      i = j + 1;
      continue;
    }
    const TFmtArg& arg = *next++;
    const bool isString = arg.Sort() == TFmtArg::fsString;
    if (fmt[j] == 's') {
      if (isString) {
        out += arg.Text();
      } else {
        AppendInt(out, arg, false, 0);
      }
    } else if (isString) {
      // A string given to %d or %x is written as its text, with minDigits ignored.
      out += arg.Text();
    } else {
      AppendInt(out, arg, fmt[j] == 'x', minDigits);
    }
    i = j + 1;
  }
  return out;
}

TReasonKind ReasonOf(const std::exception& e) {
  // Kind() also applies the class default, so an EIOError raised with rkOther still gives rkIo.
  if (const auto* p = dynamic_cast<const EPnxError*>(&e)) return p->Kind();
  if (dynamic_cast<const std::ios_base::failure*>(&e)) return rkIo;
  if (dynamic_cast<const std::system_error*>(&e)) return rkIo;
  return rkOther;
}

TReasonFacts FactsOf(const std::exception& e) {
  if (const auto* p = dynamic_cast<const EPnxError*>(&e)) return p->Facts();
  return {};
}

TReasonKind ReasonOfCurrent() {
  try {
    // Needs an exception being handled; with none, this throw would end the program through
    // std::terminate.
    throw;
  } catch (const std::exception& e) {
    return ReasonOf(e);
  } catch (...) {
    return rkOther;
  }
}
