// A working list (or text) that borrows its memory from the last one of its kind on this thread,
// for lists made and dropped once per line or per box: the thousands of them on a page then take
// no allocation each. One made while another of its kind is in use (a nested layout, a style
// computed within another's) starts empty and gives its memory back if it grew larger.
#pragma once

#include <string>
#include <vector>

template <class TContainer>
class TOrlixScratch {
 public:
  TOrlixScratch() {
    held_.swap(Spare());
    held_.clear();
  }
  ~TOrlixScratch() {
    if (held_.capacity() > Spare().capacity()) held_.swap(Spare());
  }
  TOrlixScratch(const TOrlixScratch&) = delete;
  TOrlixScratch& operator=(const TOrlixScratch&) = delete;

  TContainer& operator*() { return held_; }
  TContainer* operator->() { return &held_; }

 private:
  static TContainer& Spare() {
    static thread_local TContainer spare;
    return spare;
  }
  TContainer held_;
};

template <class T>
using TOrlixScratchList = TOrlixScratch<std::vector<T>>;
using TOrlixScratchText = TOrlixScratch<std::string>;
