// Image files built from fuzz input, and the checks every opened container must pass. Image
// formats are read from files, so their targets write the input into a memory file (or a scratch
// folder, for disks of several files) and open it the way a user's image is opened.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Buffer.h"
#include "engine/core/Core.Checked.h"
#include "engine/image/Image.Container.h"
#include "fuzz/Fuzz.Disks.h"

inline uint32_t FuzzLe32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// One memory file for the process, emptied and refilled for every input.
inline int FuzzMemoryFile() {
  static const int fd = memfd_create("image-fuzz", 0);
  if (fd < 0) __builtin_trap();
  return fd;
}

inline std::string FuzzFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Images are mostly zeros, so the input describes the file compactly:
//   bytes 0..3   file size in units of `unit` bytes (little-endian, at most maxUnits)
//   then pieces: unit index (u32 LE), length (u16 LE), that many bytes, placed at index × unit
// Writes that file into fd; returns its size, or -1 when the input is too short to say one.
inline int64_t FuzzBuildFile(const uint8_t* data, size_t size, int fd, int64_t unit, int64_t maxUnits) {
  if (size < 4) return -1;
  const int64_t fileSize = std::min<int64_t>(FuzzLe32(data), maxUnits) * unit;
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, fileSize) != 0) __builtin_trap();
  size_t pos = 4;
  while (pos + 6 <= size) {
    const int64_t at = static_cast<int64_t>(FuzzLe32(data + pos)) * unit;
    size_t len = static_cast<size_t>(data[pos + 4] | data[pos + 5] << 8);
    pos += 6;
    len = std::min(len, size - pos);
    if (at < fileSize) {
      const size_t fit = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(len), fileSize - at));
      if (pwrite(fd, data + pos, fit, at) != static_cast<ssize_t>(fit)) __builtin_trap();
    }
    pos += len;
  }
  return fileSize;
}

// A folder for the process on a memory file system when there is one, removed with the files in it
// at exit. The name lives in a static buffer, which outlives the exit handlers.
inline const char* FuzzScratchFolder() {
  static char folder[256];
  if (folder[0] == 0) {
    const char* tmp = std::getenv("TMPDIR");
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
    std::snprintf(folder, sizeof folder, "%s/pnxfuzz.XXXXXX", base);
    if (!::mkdtemp(folder)) __builtin_trap();
    std::atexit([] {
      if (DIR* d = ::opendir(folder)) {
        while (const dirent* e = ::readdir(d)) {
          if (e->d_name[0] != '.') ::unlinkat(::dirfd(d), e->d_name, 0);
        }
        ::closedir(d);
      }
      ::rmdir(folder);
    });
  }
  return folder;
}

// Creates (or empties) a file for writing; traps when it cannot.
inline int FuzzCreateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) __builtin_trap();
  return fd;
}

// How a target walks an opened container, and what its format promises beyond every container.
struct TFuzzWalk {
  int64_t Probe = 64;          // blocks visited: half from the start, half from the end
  int64_t ReadEvery = 1;       // read every n-th visited block (and the last one)
  int64_t ReadBytes = 4096;    // bytes read from a visited block on (less at the disk's end)
  int64_t ReadSkip = 0;        // start the read this far in, so that it straddles sectors
  int64_t PresentBlocks = -1;  // PresentBytes over the first n blocks; -1: the whole disk
  // Whether a stored block's file offset is one the format can give.
  std::function<bool(const TContainer& c, int64_t block, int64_t offset)> OffsetFits;
};

// What callers rely on once an image opened: states, offsets and counts agree, stored blocks lie
// where the format allows, and blocks that are not stored read as zeros. A disk small enough to
// be walked whole has its counts made at open checked against the states. Returns those counts.
inline TBlockCounts FuzzExerciseContainer(TContainer& c, const TFuzzWalk& walk = {}) {
  const TBlockCounts counts = c.CountBlocks();
  FuzzCheck(counts[bsAbsent] + counts[bsZero] + counts[bsPresent] == c.BlockCount());
  const int64_t probe = std::min<int64_t>(c.BlockCount(), walk.Probe);
  TBlockCounts seen;
  TBytes buf(static_cast<size_t>(walk.ReadBytes));
  for (int64_t i = 0; i < probe; ++i) {
    const int64_t b = i < probe / 2 ? i : c.BlockCount() - 1 - (i - probe / 2);
    const TBlockState s = c.BlockState(b);
    ++seen[s];
    const int64_t off = c.BlockFileOffset(b);
    FuzzCheck((off >= 0) == (s == bsPresent));
    if (off >= 0 && walk.OffsetFits) FuzzCheck(walk.OffsetFits(c, b, off));
    if (i % walk.ReadEvery != 0 && i != probe - 1) continue;
    const int64_t start = b * c.BlockSize();
    const int64_t skip = std::min<int64_t>(walk.ReadSkip, c.VirtualSize() - start - 1);
    const auto n = static_cast<int32_t>(std::min<int64_t>(walk.ReadBytes, c.VirtualSize() - start - skip));
    c.Read(start + skip, buf.data(), n);
    if (s != bsPresent) FuzzCheck(IsAllZero(buf.data(), n));
  }
  if (probe == c.BlockCount()) FuzzCheck(seen.Count == counts.Count);
  const int64_t span =
      walk.PresentBlocks < 0 ? c.VirtualSize() : std::min<int64_t>(c.VirtualSize(), walk.PresentBlocks * c.BlockSize());
  FuzzCheck(c.PresentBytes(0, span) <= c.VirtualSize());
  c.Description();
  c.GetFacts();
  return counts;
}

// One input of a container target: the file at fd is probed and opened as a TC, then exercised;
// an engine error (or an overflow caught by checked arithmetic) ends the input as it should.
template <typename TC>
void FuzzOpenAndExercise(int fd, const TContainerClass& cls, void (*exercise)(TC&)) {
  try {
    auto file = TImageFile::Open(FuzzFdPath(fd));
    cls.Probe(*file);
    TC c(std::move(file));
    exercise(c);
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
}
