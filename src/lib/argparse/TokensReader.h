#pragma once
// Token readers: turn the value texts collected for one argument into a typed value or a
// failure text. The kind of a reader tells the grouping how to treat its argument.
#include <any>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/Either.h"
#include "lib/base/Exception.h"
#include "lib/base/TextForms.h"

namespace pilvane {

using zarn::base::Either;
using Tokens = std::vector<std::string>;

// The text form of a raised failure: its type name, then ": " and its message when it has one.
std::string exceptionText(const std::exception_ptr& e);

// The trace form of a raised failure: the text form, then one "Caused by: " line per cause.
std::string exceptionTrace(const std::exception_ptr& e);

// The integer reader's failure type.
using zarn::base::NumberFormatException;

// The value of a presence flag: whether it occurred.
struct Flag {
  bool value = false;
  bool operator==(const Flag&) const = default;
  std::string toString() const { return value ? "Flag(true)" : "Flag(false)"; }
};

// The values read from the tokens that no other argument claimed, in token order.
template <class T>
struct Leftover {
  std::vector<T> value;
  bool operator==(const Leftover&) const = default;
  std::string toString() const { return "Leftover(" + zarn::base::show(value) + ")"; }
};

enum class ReaderKind { Simple, Flag, Leftover, Class };

// Any reader. Kinds: Simple (values of a named or positional argument), Flag (presence only),
// Leftover (the unclaimed tail), Class (a nested record parser).
class TokensReader {
 public:
  virtual ~TokensReader() = default;
  virtual ReaderKind kind() const = 0;
  virtual bool isConstant() const { return false; }
  virtual bool isLeftover() const { return kind() == ReaderKind::Leftover; }
  // The type name labels show; empty for kinds without one.
  virtual std::string shortName() const { return {}; }
  virtual bool allowEmpty() const { return false; }
  virtual bool alwaysRepeatable() const { return false; }
  // Simple and leftover readers: the value (type-erased) or a failure text. May raise; the
  // invocation catches what is raised.
  virtual Either<std::string, std::any> readAny(const Tokens& tokens) const;
};
using ReaderPtr = std::shared_ptr<const TokensReader>;

// Runs f; what it raises becomes the failure side as the failure's text form.
template <class F>
auto tryEither(F&& f) -> Either<std::string, decltype(f())> {
  using R = decltype(f());
  try {
    return Either<std::string, R>::right(f());
  } catch (...) {
    return Either<std::string, R>::left(exceptionText(std::current_exception()));
  }
}

template <class T>
class SimpleReader : public TokensReader {
 public:
  using value_type = T;
  ReaderKind kind() const final { return ReaderKind::Simple; }
  virtual Either<std::string, T> read(const Tokens& tokens) const = 0;
  Either<std::string, std::any> readAny(const Tokens& tokens) const final {
    auto r = read(tokens);
    if (r.isLeft()) return Either<std::string, std::any>::left(r.leftValue());
    return Either<std::string, std::any>::right(std::any(std::move(r.rightValue())));
  }
};
template <class T>
using SimplePtr = std::shared_ptr<const SimpleReader<T>>;

class FlagReader : public TokensReader {
 public:
  ReaderKind kind() const final { return ReaderKind::Flag; }
};

template <class T>
class LeftoverReader : public TokensReader {
 public:
  ReaderKind kind() const final { return ReaderKind::Leftover; }
  virtual Either<std::string, Leftover<T>> read(const Tokens& tokens) const = 0;
  Either<std::string, std::any> readAny(const Tokens& tokens) const final {
    auto r = read(tokens);
    if (r.isLeft()) return Either<std::string, std::any>::left(r.leftValue());
    return Either<std::string, std::any>::right(std::any(std::move(r.rightValue())));
  }
};

// ---- The library's readers ----

class StringRead final : public SimpleReader<std::string> {
 public:
  std::string shortName() const override { return "str"; }
  Either<std::string, std::string> read(const Tokens& tokens) const override;
};

class BooleanRead final : public SimpleReader<bool> {
 public:
  std::string shortName() const override { return "bool"; }
  Either<std::string, bool> read(const Tokens& tokens) const override;
};

class IntRead final : public SimpleReader<std::int32_t> {
 public:
  std::string shortName() const override { return "int"; }
  Either<std::string, std::int32_t> read(const Tokens& tokens) const override;
};

class FlagRead final : public FlagReader {};

// The shared singletons.
std::shared_ptr<const StringRead> stringRead();
std::shared_ptr<const BooleanRead> booleanRead();
std::shared_ptr<const IntRead> intRead();
std::shared_ptr<const FlagRead> flagRead();

// Parses a decimal 32-bit integer the way the integer reader does (digits of any script).
std::int32_t parseInt32(std::string_view token);

template <class T>
class OptionRead final : public SimpleReader<std::optional<T>> {
 public:
  explicit OptionRead(SimplePtr<T> inner) : inner_(std::move(inner)) {}
  std::string shortName() const override { return inner_->shortName(); }
  bool allowEmpty() const override { return true; }
  Either<std::string, std::optional<T>> read(const Tokens& tokens) const override {
    using E = Either<std::string, std::optional<T>>;
    if (tokens.empty()) return E::right(std::nullopt);
    auto r = inner_->read(Tokens{tokens.back()});
    if (r.isLeft()) return E::left(r.leftValue());
    return E::right(std::optional<T>(std::move(r.rightValue())));
  }

 private:
  SimplePtr<T> inner_;
};

// How a repeated-value reader builds its sequence: an empty one from the factory, then each
// value appended (push_back where the container has it, else insert, so sets and ordered
// containers work too).
template <class Seq>
using SeqFactory = std::function<Seq()>;

namespace detail {
template <class Seq, class V>
void appendTo(Seq& seq, V&& v) {
  if constexpr (requires { seq.push_back(std::forward<V>(v)); })
    seq.push_back(std::forward<V>(v));
  else
    seq.insert(std::forward<V>(v));
}
}  // namespace detail

template <class T, class Seq = std::vector<T>>
class SeqRead final : public SimpleReader<Seq> {
 public:
  explicit SeqRead(
      SimplePtr<T> element, SeqFactory<Seq> factory = [] { return Seq{}; })
      : element_(std::move(element)), factory_(std::move(factory)) {}
  std::string shortName() const override { return element_->shortName(); }
  bool allowEmpty() const override { return true; }
  bool alwaysRepeatable() const override { return true; }
  Either<std::string, Seq> read(const Tokens& tokens) const override {
    using E = Either<std::string, Seq>;
    Seq out = factory_();
    if constexpr (requires { out.reserve(tokens.size()); }) out.reserve(out.size() + tokens.size());
    for (const auto& t : tokens) {
      auto r = element_->read(Tokens{t});
      if (r.isLeft()) return E::left(r.leftValue());
      detail::appendTo(out, std::move(r.rightValue()));
    }
    return E::right(std::move(out));
  }

 private:
  SimplePtr<T> element_;
  SeqFactory<Seq> factory_;
};

template <class K, class V>
class MapRead final : public SimpleReader<std::map<K, V>> {
 public:
  MapRead(SimplePtr<K> key, SimplePtr<V> value) : key_(std::move(key)), value_(std::move(value)) {}
  std::string shortName() const override { return "k=v"; }
  bool allowEmpty() const override { return true; }
  bool alwaysRepeatable() const override { return true; }
  Either<std::string, std::map<K, V>> read(const Tokens& tokens) const override {
    using E = Either<std::string, std::map<K, V>>;
    std::map<K, V> out;
    for (const auto& t : tokens) {
      auto eq = t.find('=');
      if (eq == std::string::npos) return E::left("parameter must be in k=v format");
      auto k = key_->read(Tokens{t.substr(0, eq)});
      if (k.isLeft()) return E::left(k.leftValue());
      auto v = value_->read(Tokens{t.substr(eq + 1)});
      if (v.isLeft()) return E::left(v.leftValue());
      out.insert_or_assign(std::move(k.rightValue()), std::move(v.rightValue()));
    }
    return E::right(std::move(out));
  }

 private:
  SimplePtr<K> key_;
  SimplePtr<V> value_;
};

template <class T>
class LeftoverRead final : public LeftoverReader<T> {
 public:
  explicit LeftoverRead(SimplePtr<T> element) : element_(std::move(element)) {}
  std::string shortName() const override { return element_->shortName(); }
  Either<std::string, Leftover<T>> read(const Tokens& tokens) const override {
    using E = Either<std::string, Leftover<T>>;
    Leftover<T> out;
    out.value.reserve(tokens.size());
    for (const auto& t : tokens) {
      auto r = element_->read(Tokens{t});
      if (r.isLeft()) return E::left(r.leftValue());
      out.value.push_back(std::move(r.rightValue()));
    }
    return E::right(std::move(out));
  }

 private:
  SimplePtr<T> element_;
};

}  // namespace pilvane
