#pragma once
// Single-pass, pull-driven sequences: the pretty printer lays out and walks only what its
// consumer pulls, so every stage hands the next one an iterator rather than a container.
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "lib/prettyprint/Errors.h"

namespace glenth {

template <class T>
class Iterator {
 public:
  virtual ~Iterator() = default;
  virtual bool hasNext() = 0;
  virtual T next() = 0;
};

template <class T>
using IterPtr = std::shared_ptr<Iterator<T>>;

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
  MappedIterator(IterPtr<T> source, std::function<U(T)> f) : source_(std::move(source)), f_(std::move(f)) {}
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

}  // namespace glenth
