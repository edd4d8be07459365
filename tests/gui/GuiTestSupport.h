// Fixtures of the desktop program's tests: small raw disks made with sfdisk at test time, and a
// job runner that is never started, whose items the tests put into the states they need.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/app/App.Jobs.h"
#include "tests/support/TestSupport.h"

namespace guitest {

void RegisterEngine();

// A raw disk of Mib MiB of random bytes with the given sfdisk script ("" leaves it without a
// partition table).
void MakeDisk(const std::string& path, int mib, const std::string& script);
// An ext4 file system of Mib MiB over random bytes: its free blocks are what a trim frees.
void MakeExt4(const std::string& path, int mib);
// 8 MiB with two volumes: ext4 in a primary partition and a logical one without a file system.
void MakePartitioned(const std::string& path);

// A primary partition and an extended one holding a logical partition.
inline const char* const kExtended =
    "label: dos\nstart=2048, size=6144, type=83\nstart=8192, size=8192, type=5\nstart=10240, size=2048, type=83\n";

// Lists Path in a runner that is not started and makes it analysed and idle.
TImageItem* AddReady(TJobRunner& runner, const std::string& path);
// Lists Path as declined (not an image).
TImageItem* AddDeclined(TJobRunner& runner, const std::string& path);

// A test of the program's windows: the engine registered, settings of its own in the test's
// folder, message boxes the test answers; skipped where the tool its disks are made with is missing
// (a derived SetUp returns when IsSkipped()).
class TWindowTest : public ::testing::Test {
 protected:
  explicit TWindowTest(const char* tool) : tool_(tool) {}
  void SetUp() override;
  void TearDown() override;

  pnxtest::TTempDir dir_;

 private:
  const char* tool_;
};

}  // namespace guitest
