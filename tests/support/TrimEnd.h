// A trim to a copy or in place, run for a test that looks at how it ended: done, or the failure it
// raised, kept as its kind and words. Header-only: only test programs that link the app library
// use it.
#pragma once

#include <string>

#include "engine/app/App.Replace.h"
#include "engine/app/App.Trim.h"
#include "engine/core/Core.Errors.h"

namespace pnxtest {

struct TTrimEnd {
  bool Done = false;
  bool Declined = false;  // an EDeclined
  TReasonKind Kind = rkOther;
  std::string Message;
};

// Trims the image in place, or to copy, with the default options.
inline TTrimEnd TrimImage(const std::string& image, const std::string& copy, bool replace, TProgressSink* sink) {
  TTrimEnd end;
  try {
    if (replace) {
      TrimInPlace(image, DefaultTrimOptions(), sink);
    } else {
      TrimToFile(image, copy, DefaultTrimOptions(), "", sink);
    }
    end.Done = true;
  } catch (const EDeclined& e) {
    end.Declined = true;
    end.Kind = e.Kind();
    end.Message = e.what();
  } catch (const EPnxError& e) {
    end.Kind = e.Kind();
    end.Message = e.what();
  }
  return end;
}

}  // namespace pnxtest
