// Makes LVM2 fixtures with the real tools: a loop device over (a part of) an image file, lvm
// commands that see only the test's own devices and touch nothing outside them, and the places
// of logical volumes on the disk as lvs and pvs report them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/Core.Buffer.h"
#include "engine/image/Image.Container.h"
#include "tests/support/TestSupport.h"

namespace pnxtest {

// A loop device over bytes offset .. offset + size of a file; detached when the object goes.
class TLoopDevice {
 public:
  TLoopDevice(const std::string& file, int64_t offset, int64_t size) {
    const TCommandResult r = Run("losetup -f --show -o " + std::to_string(offset) + " --sizelimit " +
                                 std::to_string(size) + " " + Quote(file));
    if (r.ExitCode == 0 && r.Output.rfind("/dev/loop", 0) == 0) device_ = r.Output.substr(0, r.Output.find('\n'));
  }
  ~TLoopDevice() {
    if (!device_.empty()) Run("losetup -d " + device_);
  }
  TLoopDevice(const TLoopDevice&) = delete;
  TLoopDevice& operator=(const TLoopDevice&) = delete;
  bool Ok() const { return !device_.empty(); }
  const std::string& Device() const { return device_; }

 private:
  std::string device_;
};

// One place of a logical volume: lvs' segment start and size, and where its extents lie.
struct TLvPlace {
  std::string Lv;
  int64_t LvOffset = 0;
  int64_t Length = 0;
  int64_t DiskOffset = 0;
};

// Runs the lvm tools on a set of loop devices (each over a part of one image file), with
// activation off, no backups or archives, and a filter that hides every other device. The
// settings go into an lvm.conf of the tools' own: LVM copies its command lines into the
// metadata text, and settings given there would bring quoted strings into it.
class TLvmTools {
 public:
  // A loop device and the byte offset of its first byte in the image file.
  void AddDevice(const std::string& device, int64_t offsetInImage) {
    devices_[device] = offsetInImage;
    std::string filter;
    for (const auto& [dev, off] : devices_) filter += "\"a|^" + dev + "$|\", ";
    const std::string conf =
        "global { activation = 0 }\n"
        "devices { filter = [ " +
        filter +
        "\"r|.*|\" ] obtain_device_list_from_udev = 0 "
        "use_devicesfile = 0 }\n"
        "backup { backup = 0 archive = 0 }\n";
    WriteFileBytes(dir_ / "lvm.conf", std::vector<uint8_t>(conf.begin(), conf.end()));
  }
  std::string Command(const std::string& tool, const std::string& args) const {
    return "LVM_SUPPRESS_FD_WARNINGS=1 LVM_SYSTEM_DIR=" + Quote(dir_.Path()) + " " + tool + " " + args;
  }
  // Runs the tool; fails the test with the output when the tool fails.
  std::string Ok(const std::string& tool, const std::string& args) const { return RunOk(Command(tool, args)); }
  TCommandResult Try(const std::string& tool, const std::string& args) const { return Run(Command(tool, args)); }
  // Standard output only, for the reports.
  std::string Query(const std::string& tool, const std::string& args) const {
    return RunOk(Command(tool, args) + " 2>/dev/null");
  }

  // Every linear segment of every logical volume (hidden ones included), with its disk offset in
  // the image file.
  std::vector<TLvPlace> Places(const std::string& vg) const {
    std::map<std::string, int64_t> peStart;
    for (const std::string& line :
         Lines(Query("pvs", "--noheadings --units b --nosuffix --separator ';' -o pv_name,pe_start"))) {
      std::string dev, start;
      std::istringstream in(line);
      std::getline(in, dev, ';');
      std::getline(in, start, ';');
      peStart[Trim(dev)] = std::stoll(start);
    }
    const int64_t extent = std::stoll(Trim(Query("vgs", "--noheadings --units b --nosuffix -o vg_extent_size " + vg)));
    std::vector<TLvPlace> out;
    for (const std::string& line : Lines(Query("lvs",
                                               "-a --segments --noheadings --units b --nosuffix --separator ';' "
                                               "-o lv_name,seg_start,seg_size,seg_pe_ranges " +
                                                   vg))) {
      std::istringstream in(line);
      std::string name, start, size, ranges;
      std::getline(in, name, ';');
      std::getline(in, start, ';');
      std::getline(in, size, ';');
      std::getline(in, ranges, ';');
      // One range per stripe; a striped segment's stripes are listed in stripe order.
      std::vector<std::string> list;
      std::istringstream rs(Trim(ranges));
      for (std::string r; rs >> r;) list.push_back(r);
      const auto stripes = static_cast<int64_t>(list.size());
      for (int64_t j = 0; j < stripes; ++j) {
        const std::string& r = list[static_cast<size_t>(j)];
        const size_t colon = r.find(':');
        if (colon == std::string::npos || r.rfind("/dev/", 0) != 0) continue;  // not on a device
        const std::string dev = r.substr(0, colon);
        TLvPlace p;
        p.Lv = Trim(name);
        if (p.Lv.size() > 2 && p.Lv.front() == '[') p.Lv = p.Lv.substr(1, p.Lv.size() - 2);
        p.Length = std::stoll(size) / stripes;
        p.LvOffset = std::stoll(start) + j * p.Length;
        p.DiskOffset = devices_.at(dev) + peStart.at(dev) + std::stoll(r.substr(colon + 1)) * extent;
        out.push_back(p);
      }
    }
    return out;
  }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("WARNING") != std::string::npos || Trim(line).empty()) continue;
      out.push_back(line);
    }
    return out;
  }
  static std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\n");
    if (a == std::string::npos) return std::string();
    return s.substr(a, s.find_last_not_of(" \t\n") - a + 1);
  }

 private:
  TTempDir dir_;
  std::map<std::string, int64_t> devices_;
};

// Copies bytes of src (from srcOffset, count bytes) into dst at dstOffset, in place.
inline void CopyInto(const std::string& src, int64_t srcOffset, const std::string& dst, int64_t dstOffset,
                     int64_t count) {
  RunOk("dd if=" + Quote(src) + " of=" + Quote(dst) + " bs=512 skip=" + std::to_string(srcOffset / 512) + " seek=" +
        std::to_string(dstOffset / 512) + " count=" + std::to_string(count / 512) + " conv=notrunc,sparse status=none");
}

// A disk over shared bytes whose changes go into pages of its own: each mutated case of a large
// tool-made disk costs no copy of the whole disk.
class TCowDisk : public TContainer {
 public:
  explicit TCowDisk(std::shared_ptr<const TBytes> base) : TContainer(nullptr), base_(std::move(base)) {
    SetGeometry(cfRaw, static_cast<int64_t>(base_->size()), 512, 65536);
  }
  std::string GetName() const override { return "patched disk"; }
  void ReadData(int64_t offset, void* buffer, int32_t count) override { Get(offset, buffer, count); }
  TBlockState BlockState(int64_t block) override {
    CheckBlock(block);
    return bsPresent;
  }
  int64_t BlockFileOffset(int64_t block) override { return -1; }

  void Get(int64_t offset, void* out, int64_t count) const {
    auto* o = static_cast<uint8_t*>(out);
    while (count > 0) {
      const int64_t page = offset / kPage, in = offset % kPage, n = std::min(count, kPage - in);
      auto it = pages_.find(page);
      std::memcpy(o, (it != pages_.end() ? it->second.data() : base_->data() + page * kPage) + in,
                  static_cast<size_t>(n));
      o += n, offset += n, count -= n;
    }
  }
  TBytes Get(int64_t offset, int64_t count) const {
    TBytes b(static_cast<size_t>(count));
    Get(offset, b.data(), count);
    return b;
  }
  void Put(int64_t offset, const void* data, int64_t count) {
    const auto* d = static_cast<const uint8_t*>(data);
    while (count > 0) {
      const int64_t page = offset / kPage, in = offset % kPage, n = std::min(count, kPage - in);
      auto it = pages_.find(page);
      if (it == pages_.end()) {
        it = pages_
                 .emplace(page, TBytes(base_->begin() + page * kPage,
                                       base_->begin() + std::min<int64_t>((page + 1) * kPage, base_->size())))
                 .first;
      }
      std::memcpy(it->second.data() + in, d, static_cast<size_t>(n));
      d += n, offset += n, count -= n;
    }
  }
  void Put(int64_t offset, const TBytes& b) { Put(offset, b.data(), static_cast<int64_t>(b.size())); }
  uint32_t U32(int64_t offset) const { return GetU32LE(Get(offset, 4), 0); }
  uint64_t U64(int64_t offset) const { return GetU64LE(Get(offset, 8), 0); }
  void PutU32(int64_t offset, uint32_t v) {
    TBytes b(4);
    PutU32LE(b, 0, v);
    Put(offset, b);
  }
  void PutU64(int64_t offset, uint64_t v) {
    TBytes b(8);
    PutU64LE(b, 0, v);
    Put(offset, b);
  }
  void Fill(int64_t offset, int64_t count, uint8_t value) { Put(offset, TBytes(static_cast<size_t>(count), value)); }
  void Flip(int64_t offset) {
    TBytes b = Get(offset, 1);
    b[0] ^= 1;
    Put(offset, b);
  }

 private:
  static constexpr int64_t kPage = 4096;
  std::shared_ptr<const TBytes> base_;
  std::map<int64_t, TBytes> pages_;
};

}  // namespace pnxtest
