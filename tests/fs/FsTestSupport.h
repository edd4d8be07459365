// Helpers shared by the file-system reader tests: volume images made by the tools are opened as
// raw disks and mapped the ways the engine maps them, and the files put into them are random.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "engine/core/Core.Buffer.h"
#include "engine/core/Core.Errors.h"
#include "engine/core/Core.ImageFile.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/fs/Fs.Volume.h"
#include "engine/image/Image.Raw.h"
#include "tests/support/TestSupport.h"

namespace pnxfs {

inline std::unique_ptr<TContainer> OpenRaw(const std::string& path) {
  return RawContainerClass().Create(TImageFile::Open(path));
}

// The volume at start (the whole image unless given) through the registered readers: a reader's
// refusal is raised.
inline std::unique_ptr<TVolumeMap> MapImage(const std::string& path, int64_t start = 0, int64_t length = -1) {
  RegisterVolumeReaders();
  auto disk = OpenRaw(path);
  return DispatchVolume(*disk, start, length < 0 ? disk->VirtualSize() - start : length);
}

// The whole image as the volume walk maps it: a reader's refusal becomes a map that keeps the
// volume whole.
inline std::unique_ptr<TVolumeMap> MapImageOrKeep(const std::string& path) {
  RegisterVolumeReaders();
  auto disk = OpenRaw(path);
  return MapVolume(*disk, 0, disk->VirtualSize());
}

// The whole image read by one reader, without the probe.
inline std::unique_ptr<TVolumeMap> ReadImage(const TVolumeReader& reader, const std::string& path) {
  auto disk = OpenRaw(path);
  return reader.Read(*disk, 0, disk->VirtualSize());
}

// What the volume walk makes of the whole image: a kept map's reason (empty when mapped), or the
// decline that ends the disk.
struct TOutcome {
  bool Declined = false;
  TReasonKind Kind = rkOther;
  std::string Message;
};

inline TOutcome Outcome(const std::string& img) {
  RegisterVolumeReaders();
  auto disk = OpenRaw(img);
  TOutcome o;
  try {
    const auto map = MapVolume(*disk, 0, disk->VirtualSize());
    o.Kind = map->ReasonKind();
    o.Message = map->Reason();
  } catch (const EDeclined& e) {
    o.Declined = true;
    o.Kind = e.Kind();
    o.Message = e.Message();
  }
  return o;
}

// How one reader's read of an image ends: which error class, its kind and its message.
struct TReadOutcome {
  std::string Class;  // "ok", "EDeclined", "EParseError", "EPnxError"
  TReasonKind Kind = rkOther;
  std::string Message;
};

inline TReadOutcome ReadOutcome(const TVolumeReader& reader, const std::string& path) {
  try {
    ReadImage(reader, path);
    return {"ok", rkOther, ""};
  } catch (const EDeclined& e) {
    return {"EDeclined", e.Kind(), e.what()};
  } catch (const EParseError& e) {
    return {"EParseError", e.Kind(), e.what()};
  } catch (const EPnxError& e) {
    return {"EPnxError", e.Kind(), e.what()};
  }
}

// Files of pseudo-random bytes with no zero byte, so that no block of them reads as zeros.
inline void WriteRandomFile(const std::string& path, size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  TBytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(gen() | 1);
  pnxtest::WriteFileBytes(path, bytes);
}

inline const TDiscardable* FindDiscardable(const TVolumeMap& map, const std::string& name) {
  for (const TDiscardable& d : map.Discardables()) {
    if (d.Name == name) return &d;
  }
  return nullptr;
}

}  // namespace pnxfs
