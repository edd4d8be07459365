// A working list that borrows its memory from the last one of its kind on this thread, for lists
// made and dropped once per line or per box: the thousands of them on a page then take no
// allocation each. A list made while another of its kind is in use (a nested layout) starts empty
// and gives its memory back if it grew larger.
#pragma once

#include <vector>

template <class T>
class TOrlixScratchList {
 public:
  TOrlixScratchList() {
    list_.swap(Spare());
    list_.clear();
  }
  ~TOrlixScratchList() {
    if (list_.capacity() > Spare().capacity()) list_.swap(Spare());
  }
  TOrlixScratchList(const TOrlixScratchList&) = delete;
  TOrlixScratchList& operator=(const TOrlixScratchList&) = delete;

  std::vector<T>& operator*() { return list_; }
  std::vector<T>* operator->() { return &list_; }

 private:
  static std::vector<T>& Spare() {
    static thread_local std::vector<T> spare;
    return spare;
  }
  std::vector<T> list_;
};
