// What the file-system readers share for files stored as runs of clusters: a growing run list,
// the checks and the read of a file's bytes through its runs, the conversion of runs into
// cluster extents for the volume map, and the walk of a FAT-style cluster chain through a
// windowed cache of the allocation table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/Core.Buffer.h"
#include "engine/core/Core.Extents.h"
#include "engine/image/Image.Container.h"

// One run of a file: Length clusters from Vcn in the file at Lcn on the volume (-1 = a hole that
// reads as zeros).
struct TRun {
  int64_t Vcn = 0;
  int64_t Lcn = 0;
  int64_t Length = 0;
  bool IsHole() const { return Lcn < 0; }
  bool operator==(const TRun&) const = default;
};
using TRunArray = std::vector<TRun>;

// Runs added in file order; a run that continues the previous one on the volume (or a hole
// after a hole) extends it.
class TRunList {
 public:
  TRunList() = default;
  // Appends Length clusters at Lcn; returns the new Total. Raises EPnxError "Invalid run %d+%d".
  int64_t AddRun(int64_t lcn, int64_t length);
  // Appends Length clusters that read as zeros; raises EPnxError "Invalid hole of %d clusters".
  int64_t AddHole(int64_t length);
  TRunArray ToArray() const;

  const TRunArray& Runs() const { return runs_; }
  int32_t Count() const { return static_cast<int32_t>(runs_.size()); }
  // Clusters added so far: the next run's Vcn.
  int64_t Total() const { return total_; }

 private:
  void Append(const TRun& run);

  TRunArray runs_;
  int64_t total_ = 0;
};

// Where one volume's clusters lie: cluster 0 at byte Start of the container.
struct TRunGeometry {
  TContainer* Container = nullptr;  // not owned
  int64_t Start = 0;
  int32_t ClusterSize = 0;
  int64_t ClusterCount = 0;
};

TRunGeometry MakeRunGeometry(TContainer& container, int64_t start, int32_t clusterSize, int64_t clusterCount);

// Raises EParseError unless the runs start at VCN 0, follow on without gaps and cover size bytes.
void CheckRunsContiguous(const TRunArray& runs, int64_t size, int32_t clusterSize, const std::string& name);
// Reads count bytes of a file from fileOffset; bytes at or past validSize read as zeros.
void ReadThroughRuns(const TRunGeometry& geometry, const TRunArray& runs, int64_t validSize, int64_t fileOffset,
                     void* buffer, int32_t count, const std::string& name);
int64_t TotalRunLength(const TRunArray& runs);
// The volume clusters that hold the file from fromVcn on, sorted with touching extents merged.
TExtentArray RunsToExtents(const TRunArray& runs, int64_t fromVcn = 0);

// A FAT-style allocation table: entry c gives the cluster after c. Valid cluster numbers are
// 2 .. ClusterCount + 1. Subclasses decode the entries in NextCluster.
class TClusterChain {
 public:
  TClusterChain(TContainer& container, int64_t tableOffset, int64_t tableSize, int64_t clusterCount, uint32_t endMarker,
                uint32_t badMarker);
  virtual ~TClusterChain() = default;
  TClusterChain(const TClusterChain&) = delete;
  TClusterChain& operator=(const TClusterChain&) = delete;

  // The entry value of the cluster.
  virtual uint32_t NextCluster(int64_t cluster) = 0;

  // Makes sure table bytes offset .. offset + count - 1 are in the window. Raises EPnxError
  // "Table entry at %d lies outside the %d-byte table".
  void LoadTable(int64_t offset, int64_t count);
  // A byte of the table that LoadTable made present.
  uint8_t WindowByte(int64_t offset) const;
  // The chain from first, at most `most` clusters, as runs whose Lcn counts from the first data
  // cluster (cluster number - 2). Loops and over-long chains stop at the limit.
  TRunArray WalkChain(int64_t first, int64_t most, const std::string& name);

  TContainer& Container() const { return *container_; }
  int64_t TableOffset() const { return tableOffset_; }
  int64_t TableSize() const { return tableSize_; }
  int64_t ClusterCount() const { return clusterCount_; }
  uint32_t EndMarker() const { return endMarker_; }
  uint32_t BadMarker() const { return badMarker_; }
  const TBytes& Window() const { return window_; }
  int64_t WindowStart() const { return windowStart_; }

 private:
  TContainer* container_;
  int64_t tableOffset_;
  int64_t tableSize_;
  int64_t clusterCount_;
  uint32_t endMarker_;
  uint32_t badMarker_;
  TBytes window_;
  int64_t windowStart_ = -1;
};
