#pragma once
// The result of a visitor event: one value of any type, or nothing (a JSON null read by a
// reader that has no value for it). Readers of different types meet in one container
// visitor, so results travel type-erased; small values (numbers, strings, vectors, maps,
// optionals, small records) are held inline without a heap allocation.
#include <cstddef>
#include <new>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "lib/base/Exception.h"

namespace vostel::core {

class Box {
 public:
  static constexpr std::size_t kInline = 48;

  Box() noexcept = default;

  template <class T, class D = std::decay_t<T>, std::enable_if_t<!std::is_same_v<D, Box>, int> = 0>
  explicit Box(T&& v) {
    emplace<D>(std::forward<T>(v));
  }

  Box(Box&& o) noexcept { moveFrom(o); }
  Box& operator=(Box&& o) noexcept {
    if (this != &o) {
      reset();
      moveFrom(o);
    }
    return *this;
  }
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;
  ~Box() { reset(); }

  bool empty() const noexcept { return ops_ == nullptr; }
  bool present() const noexcept { return ops_ != nullptr; }

  template <class T>
  bool holds() const noexcept {
    return ops_ == &opsFor<T>;
  }

  template <class T>
  T& get() {
    if (!holds<T>()) badCast(typeid(T).name());
    return *ptr<T>();
  }
  template <class T>
  const T& get() const {
    if (!holds<T>()) badCast(typeid(T).name());
    return *const_cast<Box*>(this)->ptr<T>();
  }

  // Moves the value out; the box is empty afterwards.
  template <class T>
  T take() {
    T v = std::move(get<T>());
    reset();
    return v;
  }

  // The held value, or T{} for an empty box (how an absent result becomes a field value).
  template <class T>
  T takeOr() {
    if (empty()) return T{};
    return take<T>();
  }

  void reset() noexcept {
    if (ops_) {
      ops_->destroy(buf_);
      ops_ = nullptr;
    }
  }

  template <class T, class... A>
  T& emplace(A&&... a) {
    reset();
    if constexpr (fits<T>) {
      ::new (static_cast<void*>(buf_)) T(std::forward<A>(a)...);
    } else {
      T* p = new T(std::forward<A>(a)...);
      ::new (static_cast<void*>(buf_)) T*(p);
    }
    ops_ = &opsFor<T>;
    return *ptr<T>();
  }

  const char* typeName() const noexcept { return ops_ ? ops_->name() : "nothing"; }

 private:
  struct Ops {
    void (*destroy)(void*) noexcept;
    void (*move)(void* dst, void* src) noexcept;
    const char* (*name)() noexcept;
  };

  template <class T>
  static constexpr bool fits =
      sizeof(T) <= kInline &&
      alignof(T) <= alignof(std::max_align_t) && std::is_nothrow_move_constructible_v<T>;

  template <class T>
  static void destroyImpl(void* p) noexcept {
    if constexpr (fits<T>) {
      static_cast<T*>(p)->~T();
    } else {
      delete *static_cast<T**>(p);
    }
  }
  template <class T>
  static void moveImpl(void* dst, void* src) noexcept {
    if constexpr (fits<T>) {
      ::new (dst) T(std::move(*static_cast<T*>(src)));
      static_cast<T*>(src)->~T();
    } else {
      ::new (dst) T*(*static_cast<T**>(src));
    }
  }

  template <class T>
  static const char* nameImpl() noexcept {
    return typeid(T).name();
  }

  template <class T>
  static inline constexpr Ops opsFor{&destroyImpl<T>, &moveImpl<T>, &nameImpl<T>};

  template <class T>
  T* ptr() noexcept {
    if constexpr (fits<T>) {
      return std::launder(reinterpret_cast<T*>(buf_));
    } else {
      return *std::launder(reinterpret_cast<T**>(buf_));
    }
  }

  void moveFrom(Box& o) noexcept {
    if (o.ops_) {
      o.ops_->move(buf_, o.buf_);
      ops_ = o.ops_;
      o.ops_ = nullptr;
    }
  }

  [[noreturn]] void badCast(const char* wanted) const {
    throw zarn::base::IllegalState(std::string("visitor result holds ") + typeName() + ", not " +
                                   wanted);
  }

  alignas(std::max_align_t) unsigned char buf_[kInline];
  const Ops* ops_ = nullptr;
};

}  // namespace vostel::core
