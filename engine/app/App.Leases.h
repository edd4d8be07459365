// Read leases on every file of a trim's source, taken before the trim's stamp and held until the
// last rename, so that writers the file's times cannot show (a shared writable mapping whose
// pages are dirty already, a write in the same tick of a coarse clock) are seen: a program that
// holds a file open for writing refuses the trim up front, and one that opens a file for writing
// while the lease is held breaks it, which counts as a write. A file on which no lease can be had
// (a volume without leases, a file of another user) is flushed to its device at once, so that a
// mapping writer's next write faults and moves its times, and the trim reads the kept blocks of
// such a source again against the checksums its copy took (Unleased).
#pragma once

#include <string>
#include <utility>
#include <vector>

class TSourceLeases {
 public:
  // Raises EDeclined (rkInUse) "X is in use by another program; the image was left as it is"
  // for the first file another program may write.
  explicit TSourceLeases(const std::vector<std::string>& files);
  ~TSourceLeases();
  TSourceLeases(const TSourceLeases&) = delete;
  TSourceLeases& operator=(const TSourceLeases&) = delete;

  // The first file whose lease was broken since it was taken; empty when none.
  std::string Broken() const;
  // Whether some file has no lease.
  bool Unleased() const { return unleased_; }
  // Gives up every lease (before a file is deleted: an open file deleted on some volumes lingers).
  void Release();

 private:
  std::vector<std::pair<std::string, int>> held_;
  bool unleased_ = false;
};
