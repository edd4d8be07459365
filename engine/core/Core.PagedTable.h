// A table of fixed-size entries (a block map, an allocation table) kept in pages of 8192
// entries, where a page whose entries all hold the table's fill value is not stored. The block
// tables of huge, mostly empty images then take memory only for the blocks they store.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/Core.Errors.h"

template <typename T>
class TPagedTable {
 public:
  static constexpr int64_t kPageEntries = 8192;

  TPagedTable() = default;
  TPagedTable(int64_t count, T fill) : count_(count), fill_(fill) {
    if (count < 0) throw EPnxError(rkOther, "Negative table size %d", count);
    pages_.resize(static_cast<size_t>((count + kPageEntries - 1) / kPageEntries));
  }

  int64_t Count() const { return count_; }
  T Fill() const { return fill_; }
  int64_t PageCount() const { return static_cast<int64_t>(pages_.size()); }
  // Entries of page p (the last page may be short).
  int64_t PageLength(int64_t p) const { return std::min(kPageEntries, count_ - p * kPageEntries); }
  // The stored entries of page p, null when every entry holds the fill value.
  const T* Page(int64_t p) const { return pages_[static_cast<size_t>(p)].get(); }
  int64_t StoredPages() const {
    return std::count_if(pages_.begin(), pages_.end(), [](const auto& p) { return p != nullptr; });
  }

  T Get(int64_t i) const {
    Check(i);
    const T* page = Page(i / kPageEntries);
    return page ? page[i % kPageEntries] : fill_;
  }

  void Set(int64_t i, T value) {
    Check(i);
    auto& page = pages_[static_cast<size_t>(i / kPageEntries)];
    if (!page) {
      if (value == fill_) return;
      page = std::make_unique<T[]>(static_cast<size_t>(kPageEntries));
      std::fill_n(page.get(), kPageEntries, fill_);
    }
    page[static_cast<size_t>(i % kPageEntries)] = value;
  }

  // Takes PageLength(p) entries for page p; stores them only when some entry differs from the fill.
  void SetPage(int64_t p, const T* entries) {
    const int64_t n = PageLength(p);
    auto& page = pages_[static_cast<size_t>(p)];
    if (std::all_of(entries, entries + n, [&](T v) { return v == fill_; })) {
      page.reset();
      return;
    }
    page = std::make_unique<T[]>(static_cast<size_t>(kPageEntries));
    std::fill_n(page.get(), kPageEntries, fill_);
    std::copy_n(entries, n, page.get());
  }

  // Copies entries [first, first + n) into out, the fill value where no page is stored.
  void CopyOut(int64_t first, int64_t n, T* out) const {
    for (int64_t done = 0; done < n;) {
      const int64_t i = first + done;
      const int64_t p = i / kPageEntries;
      const int64_t k = std::min(n - done, kPageEntries - i % kPageEntries);
      const T* page = Page(p);
      if (page) {
        std::copy_n(page + i % kPageEntries, k, out + done);
      } else {
        std::fill_n(out + done, k, fill_);
      }
      done += k;
    }
  }

 private:
  void Check(int64_t i) const {
    if (i < 0 || i >= count_) throw EPnxError(rkOther, "Table entry %d is outside the %d entries", i, count_);
  }

  int64_t count_ = 0;
  T fill_{};
  std::vector<std::unique_ptr<T[]>> pages_;
};
