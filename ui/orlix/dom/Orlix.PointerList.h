// A list of pointers that takes 8 bytes in its owner instead of std::vector's 24, with the part of
// std::vector's interface the element tree uses. The count and the room sit in front of the
// pointers, in the same block, so an empty list that never held anything is a null pointer: every
// word and space of a page is an element without children, and millions of them make the 16 bytes
// count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <stdexcept>
#include <utility>

template <class T>
class TOrlixPointerList {
 public:
  using value_type = T*;
  using iterator = value_type*;
  using const_iterator = const value_type*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  TOrlixPointerList() = default;
  ~TOrlixPointerList() { ::operator delete(Block); }
  TOrlixPointerList(const TOrlixPointerList&) = delete;
  TOrlixPointerList& operator=(const TOrlixPointerList&) = delete;
  TOrlixPointerList(TOrlixPointerList&& other) noexcept { swap(other); }
  TOrlixPointerList& operator=(TOrlixPointerList&& other) noexcept {
    if (this != &other) {
      ::operator delete(Block);
      Block = nullptr;
      swap(other);
    }
    return *this;
  }

  size_t size() const { return Block ? Block->Size : 0; }
  size_t capacity() const { return Block ? Block->Capacity : 0; }
  bool empty() const { return size() == 0; }
  value_type* data() { return Data(); }
  const value_type* data() const { return Data(); }
  value_type& operator[](size_t i) { return Data()[i]; }
  const value_type& operator[](size_t i) const { return Data()[i]; }
  value_type& at(size_t i) { return Data()[Checked(i)]; }
  const value_type& at(size_t i) const { return Data()[Checked(i)]; }
  value_type& front() { return Data()[0]; }
  const value_type& front() const { return Data()[0]; }
  value_type& back() { return Data()[size() - 1]; }
  const value_type& back() const { return Data()[size() - 1]; }
  iterator begin() { return Data(); }
  iterator end() { return Data() + size(); }
  const_iterator begin() const { return Data(); }
  const_iterator end() const { return Data() + size(); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  void push_back(value_type value) {
    Grow(size() + 1);
    Data()[Block->Size++] = value;
  }
  void pop_back() { --Block->Size; }
  // Inserts before pos and returns where the value went.
  iterator insert(const_iterator pos, value_type value) {
    const size_t at = static_cast<size_t>(pos - Data());
    push_back(value);
    value_type* data = Data();
    for (size_t i = size() - 1; i > at; --i) data[i] = data[i - 1];
    data[at] = value;
    return data + at;
  }
  // Removes the pointer at pos and returns the position after it.
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(const_iterator first, const_iterator last) {
    value_type* data = Data();
    const size_t at = static_cast<size_t>(first - data), count = static_cast<size_t>(last - first);
    for (size_t i = at; i + count < size(); ++i) data[i] = data[i + count];
    if (Block) Block->Size -= static_cast<uint32_t>(count);
    return data + at;
  }
  // Keeps the room, as std::vector does.
  void clear() {
    if (Block) Block->Size = 0;
  }
  void reserve(size_t capacity) { Grow(capacity, true); }
  void swap(TOrlixPointerList& other) noexcept { std::swap(Block, other.Block); }

 private:
  // The count and the room, followed by the pointers.
  struct THeader {
    uint32_t Size, Capacity;
  };
  static_assert(sizeof(THeader) % alignof(value_type) == 0, "pointers follow the header unpadded");

  size_t Checked(size_t i) const {
    if (i >= size()) throw std::out_of_range("child element index out of range");
    return i;
  }
  value_type* Data() const { return Block ? reinterpret_cast<value_type*>(Block + 1) : nullptr; }

  // Makes room for needed pointers: exactly that many when asked (reserve), else at least twice
  // the room held.
  void Grow(size_t needed, bool exact = false) {
    const size_t have = capacity();
    if (needed <= have) return;
    if (needed > UINT32_MAX / 2) throw std::length_error("too many child elements");
    size_t room = exact || have == 0 ? needed : have * 2;
    if (room < needed) room = needed;
    auto* fresh = static_cast<THeader*>(::operator new(sizeof(THeader) + room * sizeof(value_type)));
    fresh->Size = static_cast<uint32_t>(size());
    fresh->Capacity = static_cast<uint32_t>(room);
    value_type* from = Data();
    auto* to = reinterpret_cast<value_type*>(fresh + 1);
    for (uint32_t i = 0; i < fresh->Size; ++i) to[i] = from[i];
    ::operator delete(Block);
    Block = fresh;
  }

  THeader* Block = nullptr;
};
