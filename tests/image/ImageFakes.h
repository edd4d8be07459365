// In-memory stand-ins for the image tests: a container whose blocks and states are given, and a
// signature-only container class for detection.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/image/Image.Container.h"

// A virtual disk held in memory; byte i reads as (i % 251) + 1 in present blocks, so a zero byte
// always means "not stored".
class TMemContainer : public TContainer {
 public:
  TMemContainer(int64_t size, int64_t blockSize, std::vector<TBlockState> states, int32_t sectorSize = 512)
      : TContainer(nullptr), states_(std::move(states)) {
    SetGeometry(cfVhdx, size, sectorSize, blockSize);
  }
  static uint8_t ByteAt(int64_t i) { return static_cast<uint8_t>(i % 251 + 1); }
  TBlockState BlockState(int64_t block) override {
    CheckBlock(block);
    return states_.at(static_cast<size_t>(block));
  }
  int64_t BlockFileOffset(int64_t block) override { return BlockState(block) == bsPresent ? block * BlockSize() : -1; }
  void ReadBlockData(int64_t, int64_t fileOffset, int64_t inBlock, void* buffer, int32_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    for (int32_t i = 0; i < count; ++i) out[i] = ByteAt(fileOffset + inBlock + i);
  }

 private:
  std::vector<TBlockState> states_;
};

// Accepts files that begin with its signature; never constructs anything.
class TSignatureClass : public TContainerClass {
 public:
  TSignatureClass(TContainerFormat format, std::string signature) : format_(format), signature_(std::move(signature)) {}
  const char* ClassName() const override { return "TSignatureClass"; }
  TContainerFormat Format() const override { return format_; }
  bool Probe(TImageFile& file) const override {
    if (file.Size() < static_cast<int64_t>(signature_.size())) return false;
    std::string head(signature_.size(), '\0');
    file.Read(0, head.data(), static_cast<int32_t>(head.size()));
    return head == signature_;
  }
  std::unique_ptr<TContainer> Create(std::unique_ptr<TImageFile>) const override { return nullptr; }

 private:
  TContainerFormat format_;
  std::string signature_;
};

// Runs f and expects it to raise E with exactly this message and reason kind.
template <typename E, typename F>
void ExpectError(F&& f, const std::string& message, TReasonKind kind) {
  try {
    f();
    ADD_FAILURE() << "nothing raised; expected: " << message;
  } catch (const E& e) {
    EXPECT_EQ(e.Message(), message);
    EXPECT_EQ(e.Kind(), kind) << message;
  }
}
