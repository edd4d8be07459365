// A shared reference of one pointer's size to an object that counts its own references. A page
// holds an element for every word and every space between words, each holding its computed style:
// a reference that also carries a pointer to a separate count would take eight bytes more in each.
// The count is atomic, since records such as the initial style are shared by documents laid out
// on several threads. Copying a counted object starts the copy's count afresh.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

class TOrlixRefCounted {
 public:
  TOrlixRefCounted() = default;
  TOrlixRefCounted(const TOrlixRefCounted&) noexcept {}
  TOrlixRefCounted& operator=(const TOrlixRefCounted&) noexcept { return *this; }

  void AddRef() const { Refs.fetch_add(1, std::memory_order_relaxed); }
  // True when the last reference went.
  bool ReleaseRef() const { return Refs.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  uint32_t RefCount() const { return Refs.load(std::memory_order_acquire); }

 protected:
  ~TOrlixRefCounted() = default;

 private:
  mutable std::atomic<uint32_t> Refs{0};
};

// Read like std::shared_ptr (get, use_count, reset) for the few operations the engine uses.
template <class T>
class TOrlixCountedRef {
 public:
  TOrlixCountedRef() = default;
  TOrlixCountedRef(std::nullptr_t) {}
  // Takes a reference to p (a new object, or one already held elsewhere).
  explicit TOrlixCountedRef(T* p) : Ptr(p) {
    if (Ptr) Ptr->AddRef();
  }
  TOrlixCountedRef(const TOrlixCountedRef& other) : TOrlixCountedRef(other.Ptr) {}
  TOrlixCountedRef(TOrlixCountedRef&& other) noexcept : Ptr(std::exchange(other.Ptr, nullptr)) {}
  template <class U>
  requires std::is_convertible_v<U*, T*> TOrlixCountedRef(const TOrlixCountedRef<U>& other)
      : TOrlixCountedRef(other.get()) {}
  template <class U>
  requires std::is_convertible_v<U*, T*> TOrlixCountedRef(TOrlixCountedRef<U>&& other)
  noexcept : Ptr(other.Release()) {}
  ~TOrlixCountedRef() { reset(); }

  TOrlixCountedRef& operator=(TOrlixCountedRef other) noexcept {
    std::swap(Ptr, other.Ptr);
    return *this;
  }

  void reset() {
    T* p = std::exchange(Ptr, nullptr);
    if (p && p->ReleaseRef()) delete p;
  }
  T* get() const { return Ptr; }
  T& operator*() const { return *Ptr; }
  T* operator->() const { return Ptr; }
  explicit operator bool() const { return Ptr != nullptr; }
  // 0 for a null reference, as std::shared_ptr gives.
  long use_count() const { return Ptr ? static_cast<long>(Ptr->RefCount()) : 0; }
  friend bool operator==(const TOrlixCountedRef& a, const TOrlixCountedRef& b) { return a.Ptr == b.Ptr; }
  friend bool operator==(const TOrlixCountedRef& a, std::nullptr_t) { return a.Ptr == nullptr; }

  // Gives the reference up without releasing it (for a conversion that takes it over).
  T* Release() { return std::exchange(Ptr, nullptr); }

 private:
  T* Ptr = nullptr;
};

template <class T, class... TArgs>
TOrlixCountedRef<T> MakeCounted(TArgs&&... args) {
  return TOrlixCountedRef<T>(new T(std::forward<TArgs>(args)...));
}

// The same reference with const taken away (a record its only holder may still change).
template <class T>
TOrlixCountedRef<T> ConstCountedCast(const TOrlixCountedRef<const T>& ref) {
  return TOrlixCountedRef<T>(const_cast<T*>(ref.get()));
}
