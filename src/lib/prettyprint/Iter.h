#pragma once
// Single-pass, pull-driven sequences: the pretty printer lays out and walks only what its
// consumer pulls, so every stage hands the next one an iterator rather than a container.
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/base/TextForms.h"
#include "lib/prettyprint/Errors.h"

namespace glenth {

template <class T>
class Iterator;

template <class T>
using IterPtr = std::shared_ptr<Iterator<T>>;

// Every operation below is defined through hasNext and next, so each one works on any
// iterator of this library. The consuming ones (fold, find, size, mkString, to...) drain
// what they read. The lazy ones (map, filter, take, drop, concat, ...) keep this iterator
// alive inside the one they return, so this iterator must be owned by a shared pointer
// (an IterPtr), as every iterator the printer hands out is; reading this one afterwards
// takes elements from under the returned one.
template <class T>
class Iterator : public std::enable_shared_from_this<Iterator<T>> {
 public:
  using value_type = T;
  virtual ~Iterator() = default;
  virtual bool hasNext() = 0;
  virtual T next() = 0;

  std::string toString() const { return "<iterator>"; }

  // ---- lazy: nothing is read until the returned iterator is ----
  template <class F, class U = std::invoke_result_t<F&, T>>
  IterPtr<U> map(F f);
  template <class P>
  IterPtr<T> filter(P pred);
  template <class P>
  IterPtr<T> filterNot(P pred) {
    return filter([pred = std::move(pred)](const T& v) mutable { return !pred(v); });
  }
  template <class P>
  IterPtr<T> takeWhile(P pred);
  template <class P>
  IterPtr<T> dropWhile(P pred);
  // A negative count takes nothing / drops nothing.
  IterPtr<T> take(int64_t n);
  IterPtr<T> drop(int64_t n);
  // The elements of f(element), for each element in turn.
  template <class F>
  IterPtr<typename std::invoke_result_t<F&, T>::element_type::value_type> flatMap(F f);
  // This iterator's elements, then those of `other`.
  IterPtr<T> concat(IterPtr<T> other);
  IterPtr<std::pair<T, int32_t>> zipWithIndex();

  // ---- consuming ----
  template <class F>
  void foreach (F f) {
    while (hasNext()) f(next());
  }
  template <class A, class F>
  A foldLeft(A acc, F f) {
    while (hasNext()) acc = f(std::move(acc), next());
    return acc;
  }
  // Fails with "empty.reduceLeft" on an empty iterator.
  template <class F>
  T reduceLeft(F f) {
    if (!hasNext()) throw krovi::UnsupportedOperation("empty.reduceLeft");
    T acc = next();
    while (hasNext()) acc = f(std::move(acc), next());
    return acc;
  }
  template <class P>
  std::optional<T> find(P pred) {
    while (hasNext()) {
      T v = next();
      if (pred(v)) return v;
    }
    return std::nullopt;
  }
  template <class P>
  bool exists(P pred) {
    return find(std::move(pred)).has_value();
  }
  template <class P>
  bool forall(P pred) {
    while (hasNext())
      if (!pred(next())) return false;
    return true;
  }
  template <class P>
  int32_t count(P pred) {
    int32_t n = 0;
    while (hasNext())
      if (pred(next())) ++n;
    return n;
  }
  int32_t size() {
    int32_t n = 0;
    while (hasNext()) {
      next();
      ++n;
    }
    return n;
  }
  bool isEmpty() { return !hasNext(); }
  bool nonEmpty() { return hasNext(); }
  // The elements' text forms with the separator between them, between start and end.
  std::string mkString(const std::string& start, const std::string& sep, const std::string& end) {
    std::string out = start;
    bool first = true;
    while (hasNext()) {
      if (!first) out += sep;
      first = false;
      out += textOf(next());
    }
    return out + end;
  }
  std::string mkString(const std::string& sep = "") { return mkString("", sep, ""); }
  std::vector<T> toVector() {
    std::vector<T> out;
    while (hasNext()) out.push_back(next());
    return out;
  }
  std::list<T> toList() {
    std::list<T> out;
    while (hasNext()) out.push_back(next());
    return out;
  }
  std::set<T> toSet() {
    std::set<T> out;
    while (hasNext()) out.insert(next());
    return out;
  }
  // For iterators of pairs; a later key replaces the value of an earlier one.
  auto toMap() {
    std::map<typename T::first_type, typename T::second_type> out;
    while (hasNext()) {
      T kv = next();
      out.insert_or_assign(std::move(kv.first), std::move(kv.second));
    }
    return out;
  }

 protected:
  IterPtr<T> self() { return this->shared_from_this(); }

 private:
  static std::string textOf(const T& v) {
    if constexpr (std::is_convertible_v<const T&, std::string>)
      return std::string(v);
    else
      return zarn::base::show(v);
  }
};

template <class T>
class VectorIterator final : public Iterator<T> {
 public:
  explicit VectorIterator(std::vector<T> items) : items_(std::move(items)) {}
  bool hasNext() override { return pos_ < items_.size(); }
  T next() override {
    if (pos_ >= items_.size()) throw krovi::NoSuchElement();
    return std::move(items_[pos_++]);
  }

 private:
  std::vector<T> items_;
  std::size_t pos_ = 0;
};

template <class T>
IterPtr<T> iteratorOf(std::vector<T> items) {
  return std::make_shared<VectorIterator<T>>(std::move(items));
}

template <class T>
IterPtr<T> emptyIterator() {
  return std::make_shared<VectorIterator<T>>(std::vector<T>{});
}

template <class T>
IterPtr<T> singleIterator(T item) {
  std::vector<T> v;
  v.push_back(std::move(item));
  return iteratorOf(std::move(v));
}

// An iterator from a generator that returns std::nullopt at the end; looks one element ahead.
template <class T>
class GeneratorIterator final : public Iterator<T> {
 public:
  explicit GeneratorIterator(std::function<std::optional<T>()> gen) : gen_(std::move(gen)) {}
  bool hasNext() override {
    fill();
    return ahead_.has_value();
  }
  T next() override {
    fill();
    if (!ahead_) throw krovi::NoSuchElement();
    T out = std::move(*ahead_);
    ahead_.reset();
    return out;
  }

 private:
  void fill() {
    if (!ahead_ && !done_) {
      ahead_ = gen_();
      if (!ahead_) done_ = true;
    }
  }
  std::function<std::optional<T>()> gen_;
  std::optional<T> ahead_;
  bool done_ = false;
};

// Each element of `source` mapped through `f` as it is pulled.
template <class T, class U>
class MappedIterator final : public Iterator<U> {
 public:
  MappedIterator(IterPtr<T> source, std::function<U(T)> f)
      : source_(std::move(source)), f_(std::move(f)) {}
  bool hasNext() override { return source_->hasNext(); }
  U next() override { return f_(source_->next()); }

 private:
  IterPtr<T> source_;
  std::function<U(T)> f_;
};

template <class T, class U>
IterPtr<U> mapIterator(IterPtr<T> source, std::function<U(T)> f) {
  return std::make_shared<MappedIterator<T, U>>(std::move(source), std::move(f));
}

// The iterators of `outer` one after another, with the joiner's elements between two
// consecutive ones (never before the first or after the last, also around empty ones).
template <class T>
class ConcatIterator final : public Iterator<T> {
 public:
  ConcatIterator(IterPtr<IterPtr<T>> outer, std::function<IterPtr<T>()> joiner)
      : outer_(std::move(outer)), joiner_(std::move(joiner)) {}

  bool hasNext() override { return check(); }
  T next() override {
    if (!check()) throw krovi::NoSuchElement();
    return current_->next();
  }

 private:
  bool check() {
    while (true) {
      if (current_ && current_->hasNext()) return true;
      if (!outer_->hasNext()) return false;
      if (steps_ % 2 == 0) {
        current_ = outer_->next();
      } else {
        current_ = joiner_();
      }
      ++steps_;
    }
  }

  IterPtr<IterPtr<T>> outer_;
  std::function<IterPtr<T>()> joiner_;
  IterPtr<T> current_;
  int32_t steps_ = 0;
};

// ---- the adapters behind the lazy operations ----

template <class T, class P>
class FilteredIterator final : public Iterator<T> {
 public:
  FilteredIterator(IterPtr<T> source, P pred, bool whileMode)
      : source_(std::move(source)), pred_(std::move(pred)), takeWhile_(whileMode) {}
  bool hasNext() override {
    while (!ahead_ && !done_ && source_->hasNext()) {
      T v = source_->next();
      if (pred_(v))
        ahead_ = std::move(v);
      else if (takeWhile_)
        done_ = true;
    }
    return ahead_.has_value();
  }
  T next() override {
    if (!hasNext()) throw krovi::NoSuchElement();
    T out = std::move(*ahead_);
    ahead_.reset();
    return out;
  }

 private:
  IterPtr<T> source_;
  P pred_;
  bool takeWhile_;  // stop at the first element that fails, instead of skipping it
  bool done_ = false;
  std::optional<T> ahead_;
};

template <class T, class P>
class DropWhileIterator final : public Iterator<T> {
 public:
  DropWhileIterator(IterPtr<T> source, P pred)
      : source_(std::move(source)), pred_(std::move(pred)) {}
  bool hasNext() override {
    skip();
    return ahead_.has_value() || source_->hasNext();
  }
  T next() override {
    skip();
    if (ahead_) {
      T out = std::move(*ahead_);
      ahead_.reset();
      return out;
    }
    return source_->next();
  }

 private:
  void skip() {
    while (!dropped_ && source_->hasNext()) {
      T v = source_->next();
      if (!pred_(v)) {
        ahead_ = std::move(v);
        dropped_ = true;
      }
    }
    dropped_ = true;
  }
  IterPtr<T> source_;
  P pred_;
  bool dropped_ = false;
  std::optional<T> ahead_;
};

template <class T>
class SliceIterator final : public Iterator<T> {
 public:
  SliceIterator(IterPtr<T> source, int64_t drop, std::optional<int64_t> take)
      : source_(std::move(source)), drop_(drop), left_(take) {}
  bool hasNext() override {
    while (drop_ > 0 && source_->hasNext()) {
      source_->next();
      --drop_;
    }
    return (!left_ || *left_ > 0) && source_->hasNext();
  }
  T next() override {
    if (!hasNext()) throw krovi::NoSuchElement();
    if (left_) --*left_;
    return source_->next();
  }

 private:
  IterPtr<T> source_;
  int64_t drop_;
  std::optional<int64_t> left_;
};

template <class T>
template <class F, class U>
IterPtr<U> Iterator<T>::map(F f) {
  return std::make_shared<MappedIterator<T, U>>(self(), std::function<U(T)>(std::move(f)));
}

template <class T>
template <class P>
IterPtr<T> Iterator<T>::filter(P pred) {
  return std::make_shared<FilteredIterator<T, P>>(self(), std::move(pred), false);
}

template <class T>
template <class P>
IterPtr<T> Iterator<T>::takeWhile(P pred) {
  return std::make_shared<FilteredIterator<T, P>>(self(), std::move(pred), true);
}

template <class T>
template <class P>
IterPtr<T> Iterator<T>::dropWhile(P pred) {
  return std::make_shared<DropWhileIterator<T, P>>(self(), std::move(pred));
}

template <class T>
IterPtr<T> Iterator<T>::take(int64_t n) {
  return std::make_shared<SliceIterator<T>>(self(), 0, n < 0 ? 0 : n);
}

template <class T>
IterPtr<T> Iterator<T>::drop(int64_t n) {
  return std::make_shared<SliceIterator<T>>(self(), n < 0 ? 0 : n, std::nullopt);
}

template <class T>
template <class F>
IterPtr<typename std::invoke_result_t<F&, T>::element_type::value_type> Iterator<T>::flatMap(F f) {
  using U = typename std::invoke_result_t<F&, T>::element_type::value_type;
  auto outer = std::make_shared<MappedIterator<T, IterPtr<U>>>(
      self(), std::function<IterPtr<U>(T)>(
                  [f = std::move(f)](T v) mutable -> IterPtr<U> { return f(std::move(v)); }));
  return std::make_shared<ConcatIterator<U>>(outer, [] { return emptyIterator<U>(); });
}

template <class T>
IterPtr<T> Iterator<T>::concat(IterPtr<T> other) {
  std::vector<IterPtr<T>> parts{self(), std::move(other)};
  return std::make_shared<ConcatIterator<T>>(iteratorOf(std::move(parts)),
                                             [] { return emptyIterator<T>(); });
}

template <class T>
IterPtr<std::pair<T, int32_t>> Iterator<T>::zipWithIndex() {
  auto index = std::make_shared<int32_t>(0);
  return map([index](T v) { return std::pair<T, int32_t>(std::move(v), (*index)++); });
}

}  // namespace glenth
