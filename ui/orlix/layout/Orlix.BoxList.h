// The owned children of a render box: a vector of unique pointers that takes 16 bytes in its box
// instead of 24, with the part of std::vector's interface the layout code uses. Every word of a
// page is a box, almost always without children, so the 8 bytes count on large pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

template <class T>
class TOrlixBoxList {
 public:
  using value_type = std::unique_ptr<T>;
  using iterator = value_type*;
  using const_iterator = const value_type*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  TOrlixBoxList() = default;
  ~TOrlixBoxList() { Free(); }
  TOrlixBoxList(const TOrlixBoxList&) = delete;
  TOrlixBoxList& operator=(const TOrlixBoxList&) = delete;
  TOrlixBoxList(TOrlixBoxList&& other) noexcept { swap(other); }
  TOrlixBoxList& operator=(TOrlixBoxList&& other) noexcept {
    if (this != &other) {
      Free();
      swap(other);
    }
    return *this;
  }

  size_t size() const { return Size; }
  bool empty() const { return Size == 0; }
  value_type& operator[](size_t i) { return Data[i]; }
  const value_type& operator[](size_t i) const { return Data[i]; }
  value_type& front() { return Data[0]; }
  const value_type& front() const { return Data[0]; }
  value_type& back() { return Data[Size - 1]; }
  const value_type& back() const { return Data[Size - 1]; }
  iterator begin() { return Data; }
  iterator end() { return Data + Size; }
  const_iterator begin() const { return Data; }
  const_iterator end() const { return Data + Size; }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  void push_back(value_type&& value) {
    Grow(Size + 1);
    new (Data + Size) value_type(std::move(value));
    ++Size;
  }
  void pop_back() { Data[--Size].~value_type(); }
  // Inserts before pos and returns where the value went.
  iterator insert(const_iterator pos, value_type&& value) {
    const size_t at = static_cast<size_t>(pos - Data);
    push_back(std::move(value));
    for (size_t i = Size - 1; i > at; --i) std::swap(Data[i], Data[i - 1]);
    return Data + at;
  }
  // Removes the child at pos (freeing it) and returns the position after it.
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  // Removes the children in [first, last), freeing those still held first to last.
  iterator erase(const_iterator first, const_iterator last) {
    const size_t at = static_cast<size_t>(first - Data), count = static_cast<size_t>(last - first);
    for (size_t i = at; i < at + count; ++i) Data[i].reset();
    for (size_t i = at; i + count < Size; ++i) Data[i] = std::move(Data[i + count]);
    for (size_t i = 0; i < count; ++i) pop_back();
    return Data + at;
  }
  // Frees the children first to last, as std::vector does.
  void clear() {
    for (uint32_t i = 0; i < Size; ++i) Data[i].~value_type();
    Size = 0;
  }
  void reserve(size_t capacity) { Grow(capacity); }
  void swap(TOrlixBoxList& other) noexcept {
    std::swap(Data, other.Data);
    std::swap(Size, other.Size);
    std::swap(Capacity, other.Capacity);
  }

 private:
  void Grow(size_t needed) {
    if (needed <= Capacity) return;
    if (needed > UINT32_MAX / 2) throw std::length_error("too many child boxes");
    size_t capacity = Capacity == 0 ? 1 : size_t(Capacity) * 2;
    if (capacity < needed) capacity = needed;
    auto* fresh = static_cast<value_type*>(::operator new(capacity * sizeof(value_type)));
    for (uint32_t i = 0; i < Size; ++i) {
      new (fresh + i) value_type(std::move(Data[i]));
      Data[i].~value_type();
    }
    ::operator delete(Data);
    Data = fresh;
    Capacity = static_cast<uint32_t>(capacity);
  }
  void Free() {
    clear();
    ::operator delete(Data);
    Data = nullptr;
    Capacity = 0;
  }

  value_type* Data = nullptr;
  uint32_t Size = 0, Capacity = 0;
};
