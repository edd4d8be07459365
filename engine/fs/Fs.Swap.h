// Linux swap areas: a whole swap partition or logical volume, and the signature test that the ext
// reader applies to the first page of a swap file. The area is mapped as in use and offered,
// less its header page and its bad pages, as one discardable; an area that holds a suspend or
// hibernation image is offered as Active, so no discard choice ever drops it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/Core.Buffer.h"
#include "engine/fs/Fs.Volume.h"

// True for a swap or suspend signature (trailing zero characters ignored); active tells whether
// the area holds a saved system image. False (and active false) for anything else.
bool ClassifySwapSignature(const std::string& signature, bool& active);

// The first page size (4096, 16384, 65536) whose signature field lies in the buffer and holds a
// signature; 0 when none does. Raises nothing of its own.
int32_t FindSwapSignature(const TParseBuffer& buffer, bool& active);

class TSwapReader : public TVolumeReader {
 public:
  const char* ClassName() const override { return "TSwapReader"; }
  bool Probe(const TParseBuffer& boot) const override;
  std::unique_ptr<TVolumeMap> Read(TContainer& container, int64_t start, int64_t length) const override;
};

extern const TSwapReader SwapReaderClass;
