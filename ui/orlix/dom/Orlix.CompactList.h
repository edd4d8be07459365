// A list that takes 8 bytes in its owner instead of std::vector's 24, with the part of
// std::vector's interface the element tree and the layout use. The count and the room sit in
// front of the entries, in the same block, so a list that never held anything is a null pointer:
// every word and space of a page is an element and a box without children, and millions of them
// make the 16 bytes count. The block may also carry a payload of the owner's (TPayload,
// value-initialized with the block): state that only an owner with children needs, which thus
// costs a childless one nothing. Blocks come from the pools by size (see Orlix.SlabPool.h): a page
// makes one for every element and every box that has children.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <stdexcept>
#include <utility>

#include "ui/orlix/dom/Orlix.SlabPool.h"

struct TOrlixNoPayload {};

template <class TValue, class TPayload = TOrlixNoPayload>
class TOrlixCompactList {
 public:
  using value_type = TValue;
  using iterator = value_type*;
  using const_iterator = const value_type*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  TOrlixCompactList() = default;
  ~TOrlixCompactList() { Free(); }
  TOrlixCompactList(const TOrlixCompactList&) = delete;
  TOrlixCompactList& operator=(const TOrlixCompactList&) = delete;
  TOrlixCompactList(TOrlixCompactList&& other) noexcept { swap(other); }
  TOrlixCompactList& operator=(TOrlixCompactList&& other) noexcept {
    if (this != &other) {
      Free();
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
    Grow(size() + 1, false);
    new (Data() + Block->Size) value_type(std::move(value));
    ++Block->Size;
  }
  void pop_back() { Data()[--Block->Size].~value_type(); }
  // Inserts before pos and returns where the value went.
  iterator insert(const_iterator pos, value_type value) {
    const size_t at = static_cast<size_t>(pos - Data());
    push_back(std::move(value));
    value_type* data = Data();
    for (size_t i = size() - 1; i > at; --i) std::swap(data[i], data[i - 1]);
    return data + at;
  }
  // Removes the entry at pos and returns the position after it.
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  // Removes the entries in [first, last), letting go of those still held first to last.
  iterator erase(const_iterator first, const_iterator last) {
    value_type* data = Data();
    const size_t at = static_cast<size_t>(first - data), count = static_cast<size_t>(last - first);
    for (size_t i = at; i < at + count; ++i) data[i] = value_type();
    for (size_t i = at; i + count < size(); ++i) data[i] = std::move(data[i + count]);
    for (size_t i = 0; i < count; ++i) pop_back();
    return data + at;
  }
  // Lets go of the entries first to last and keeps the room, as std::vector does.
  void clear() {
    if (!Block) return;
    value_type* data = Data();
    for (uint32_t i = 0; i < Block->Size; ++i) data[i].~value_type();
    Block->Size = 0;
  }
  // Room for exactly that many entries, when the list has less.
  void reserve(size_t capacity) { Grow(capacity, true); }
  // The payload, null while the list never held anything (it then has no block).
  TPayload* Payload() { return Block ? &Block->Payload : nullptr; }
  const TPayload* Payload() const { return Block ? &Block->Payload : nullptr; }
  void swap(TOrlixCompactList& other) noexcept { std::swap(Block, other.Block); }

 private:
  // The count, the room and the payload, followed by the entries.
  struct alignas(value_type) THeader {
    uint32_t Size, Capacity;
    [[no_unique_address]] TPayload Payload;
  };
  static_assert(sizeof(THeader) % alignof(value_type) == 0, "entries follow the header unpadded");
  static_assert(alignof(THeader) <= OrlixSizedPools::kSizedPoolStep, "the pools align blocks to their step");
  static size_t BlockBytes(size_t room) { return sizeof(THeader) + room * sizeof(value_type); }

  size_t Checked(size_t i) const {
    if (i >= size()) throw std::out_of_range("list index out of range");
    return i;
  }
  value_type* Data() const { return Block ? reinterpret_cast<value_type*>(Block + 1) : nullptr; }

  // Makes room for needed entries: exactly that many when asked (reserve), else at least twice
  // the room held.
  void Grow(size_t needed, bool exact) {
    const size_t have = capacity();
    if (needed <= have) return;
    if (needed > UINT32_MAX / 2) throw std::length_error("too many entries in a list");
    size_t room = exact || have == 0 ? needed : have * 2;
    if (room < needed) room = needed;
    auto* fresh = static_cast<THeader*>(OrlixSizedPools::New(BlockBytes(room)));
    fresh->Size = static_cast<uint32_t>(size());
    fresh->Capacity = static_cast<uint32_t>(room);
    new (&fresh->Payload) TPayload(Block ? std::move(Block->Payload) : TPayload{});
    auto* to = reinterpret_cast<value_type*>(fresh + 1);
    value_type* from = Data();
    for (uint32_t i = 0; i < fresh->Size; ++i) {
      new (to + i) value_type(std::move(from[i]));
      from[i].~value_type();
    }
    if (Block) {
      Block->Payload.~TPayload();
      OrlixSizedPools::Delete(Block, BlockBytes(have));
    }
    Block = fresh;
  }
  void Free() {
    clear();
    if (!Block) return;
    Block->Payload.~TPayload();
    OrlixSizedPools::Delete(Block, BlockBytes(Block->Capacity));
    Block = nullptr;
  }

  THeader* Block = nullptr;
};
