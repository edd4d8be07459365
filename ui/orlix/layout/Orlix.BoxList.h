// The owned children of a render box: a vector of unique pointers that takes 8 bytes in its box
// instead of 24, with the part of std::vector's interface the layout code uses. The count and the
// room sit in front of the children, in the same block, so a box without children (every word of a
// page, nearly always) holds a null pointer and nothing else. The block also carries a payload of
// the owner's (TPayload, value-initialized with the block): state that only a box with children
// needs, which thus costs a childless box nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

struct TOrlixNoPayload {};

template <class T, class TPayload = TOrlixNoPayload>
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

  size_t size() const { return Block ? Block->Size : 0; }
  bool empty() const { return size() == 0; }
  value_type& operator[](size_t i) { return Data()[i]; }
  const value_type& operator[](size_t i) const { return Data()[i]; }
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

  void push_back(value_type&& value) {
    Grow(size() + 1);
    new (Data() + Block->Size) value_type(std::move(value));
    ++Block->Size;
  }
  void pop_back() { Data()[--Block->Size].~value_type(); }
  // Inserts before pos and returns where the value went.
  iterator insert(const_iterator pos, value_type&& value) {
    const size_t at = static_cast<size_t>(pos - Data());
    push_back(std::move(value));
    value_type* data = Data();
    for (size_t i = size() - 1; i > at; --i) std::swap(data[i], data[i - 1]);
    return data + at;
  }
  // Removes the child at pos (freeing it) and returns the position after it.
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  // Removes the children in [first, last), freeing those still held first to last.
  iterator erase(const_iterator first, const_iterator last) {
    value_type* data = Data();
    const size_t at = static_cast<size_t>(first - data), count = static_cast<size_t>(last - first);
    for (size_t i = at; i < at + count; ++i) data[i].reset();
    for (size_t i = at; i + count < size(); ++i) data[i] = std::move(data[i + count]);
    for (size_t i = 0; i < count; ++i) pop_back();
    return data + at;
  }
  // Frees the children first to last, as std::vector does.
  void clear() {
    if (!Block) return;
    value_type* data = Data();
    for (uint32_t i = 0; i < Block->Size; ++i) data[i].~value_type();
    Block->Size = 0;
  }
  void reserve(size_t capacity) { Grow(capacity); }
  // The payload, null while the list never held a child (it then has no block).
  TPayload* Payload() { return Block ? &Block->Payload : nullptr; }
  const TPayload* Payload() const { return Block ? &Block->Payload : nullptr; }
  void swap(TOrlixBoxList& other) noexcept { std::swap(Block, other.Block); }

 private:
  // The count, the room and the payload, followed by the children.
  struct alignas(value_type) THeader {
    uint32_t Size, Capacity;
    [[no_unique_address]] TPayload Payload;
  };
  static_assert(sizeof(THeader) % alignof(value_type) == 0, "children follow the header unpadded");

  value_type* Data() const { return Block ? reinterpret_cast<value_type*>(Block + 1) : nullptr; }

  void Grow(size_t needed) {
    const size_t have = Block ? Block->Capacity : 0;
    if (needed <= have) return;
    if (needed > UINT32_MAX / 2) throw std::length_error("too many child boxes");
    size_t capacity = have == 0 ? 1 : have * 2;
    if (capacity < needed) capacity = needed;
    auto* fresh = static_cast<THeader*>(::operator new(sizeof(THeader) + capacity * sizeof(value_type)));
    fresh->Size = Block ? Block->Size : 0;
    fresh->Capacity = static_cast<uint32_t>(capacity);
    new (&fresh->Payload) TPayload(Block ? std::move(Block->Payload) : TPayload{});
    auto* to = reinterpret_cast<value_type*>(fresh + 1);
    value_type* from = Data();
    for (uint32_t i = 0; i < fresh->Size; ++i) {
      new (to + i) value_type(std::move(from[i]));
      from[i].~value_type();
    }
    if (Block) Block->Payload.~TPayload();
    ::operator delete(Block);
    Block = fresh;
  }
  void Free() {
    clear();
    if (Block) Block->Payload.~TPayload();
    ::operator delete(Block);
    Block = nullptr;
  }

  THeader* Block = nullptr;
};
