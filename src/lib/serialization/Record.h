#pragma once
// Records (structs of named fields) read from and written to JSON objects, one member per
// field keyed by the field name, in declaration order. A field declared with
// VOSTEL_DEFAULT takes its default (the value it has in a default-constructed record) when
// the member is missing, and is not written while it holds that default. Members that name
// no field are skipped; a repeated member keeps its first value; missing required fields
// fail with "missing keys in dictionary: a, b".
//
// Declare at namespace scope, beside the type (found by argument-dependent lookup):
//
//   struct Config {
//     std::vector<std::string> cmd;
//     std::string cwd;
//     std::int64_t timeoutMillis = -1;
//     bool operator==(const Config&) const = default;
//   };
//   VOSTEL_RECORD(Config, VOSTEL_FIELD(cmd), VOSTEL_FIELD(cwd), VOSTEL_DEFAULT(timeoutMillis))
//
// VOSTEL_FIELD_AS(member, "key") and VOSTEL_DEFAULT_AS give a field a JSON key of its own.
//
// A case of a sum type (a std::variant of cases, written tagged under "$type") also names
// its full and short tag:
//
//   VOSTEL_CASE(RunCommand, "zarn.launcher.DaemonRpc.ClientToServer.RunCommand",
//               "RunCommand", VOSTEL_FIELD(args))
//   VOSTEL_SINGLETON(Flush, "Flush", "Flush")   // a case without fields: the bare string
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/serialization/Standard.h"
#include "lib/serialization/Types.h"

namespace vostel {

template <class T, class F>
struct FieldDef {
  using record_type = T;
  using type = F;
  std::string_view name;
  F T::*ptr;
  bool hasDefault;
};

template <class T, class F>
constexpr FieldDef<T, F> field(std::string_view name, F T::*p) {
  return {name, p, false};
}
template <class T, class F>
constexpr FieldDef<T, F> defaulted(std::string_view name, F T::*p) {
  return {name, p, true};
}

// The two names of a case of a sum type: the full dotted name and the short name.
struct CaseTags {
  std::string_view full;
  std::string_view shortName;
};

template <class T, class... Fs>
class RecordRW final : public SimpleReader<T>, public ObjectWriter<T> {
 public:
  static constexpr int N = static_cast<int>(sizeof...(Fs));
  static constexpr int kWords = N <= 64 ? 1 : N / 64 + 1;

  explicit RecordRW(std::tuple<Fs...> fields, bool allowUnknownKeys = true)
      : fields_(std::move(fields)), allowUnknownKeys_(allowUnknownKeys) {
    initTables(std::index_sequence_for<Fs...>{});
  }

  std::string expectedMsg() const override { return "expected dictionary"; }
  std::string toString() const override {
    return "CaseClassReader(" + std::string(typeid(T).name()) + ")";
  }

  ObjVisitorPtr visitObject(int, bool, int) override { return std::make_unique<Context>(*this); }

  int length(const T& v) const override {
    int n = 0;
    const T& d = defaults();
    for (int i = 0; i < N; ++i) {
      if (!hasDefault_[i] || !equalsAt_[i](*this, v, d)) ++n;
    }
    return n;
  }
  void writeToObject(ObjVisitor& o, const T& v) const override {
    const T& d = defaults();
    for (int i = 0; i < N; ++i) {
      if (!hasDefault_[i] || !equalsAt_[i](*this, v, d)) writeAt_[i](*this, o, v);
    }
  }

  int keyToIndex(std::string_view key) const {
    for (int i = 0; i < N; ++i) {
      if (names_[i] == key) return i;
    }
    return -1;
  }
  const std::array<std::string_view, N>& allKeys() const { return names_; }

 private:
  using Store = void (*)(const RecordRW&, T&, Box&);
  using Equals = bool (*)(const RecordRW&, const T&, const T&);
  using WriteAt = void (*)(const RecordRW&, ObjVisitor&, const T&);

  template <std::size_t... Is>
  void initTables(std::index_sequence<Is...>) {
    if constexpr (N > 0) {
      names_ = {std::get<Is>(fields_).name...};
      hasDefault_ = {std::get<Is>(fields_).hasDefault...};
      stores_ = {&storeImpl<Is>...};
      equalsAt_ = {&equalsImpl<Is>...};
      writeAt_ = {&writeImpl<Is>...};
    }
  }
  template <std::size_t I>
  static void storeImpl(const RecordRW& self, T& t, Box& b) {
    using F = typename std::tuple_element_t<I, std::tuple<Fs...>>::type;
    t.*(std::get<I>(self.fields_).ptr) = b.takeOr<F>();
  }
  // Only defaulted fields are compared; others need no equality.
  template <std::size_t I>
  static bool equalsImpl(const RecordRW& self, const T& a, const T& b) {
    auto p = std::get<I>(self.fields_).ptr;
    if constexpr (requires { a.*p == b.*p; }) {
      return a.*p == b.*p;
    } else {
      return false;
    }
  }
  template <std::size_t I>
  static void writeImpl(const RecordRW& self, ObjVisitor& o, const T& v) {
    using F = typename std::tuple_element_t<I, std::tuple<Fs...>>::type;
    const auto& f = std::get<I>(self.fields_);
    writeMember<F>(o, f.name, vostel::writer<F>(), v.*(f.ptr));
  }

  // The field readers are looked up on first use, never while the read-writer is made: a
  // field may be of the record's own type.
  Visitor& fieldReader(int i) const {
    std::call_once(readersOnce_, [this] { lookUpReaders(std::index_sequence_for<Fs...>{}); });
    return *readers_[static_cast<std::size_t>(i)];
  }
  template <std::size_t... Is>
  void lookUpReaders(std::index_sequence<Is...>) const {
    if constexpr (N > 0) {
      readers_ = {static_cast<Visitor*>(&vostel::reader<typename Fs::type>())...};
    }
  }

  static const T& defaults() {
    static const T d{};
    return d;
  }

  class Context final : public ObjVisitor {
   public:
    explicit Context(const RecordRW& r) : r_(r) {}
    Visitor& visitKey(int) override { return core::StringVisitor::instance(); }
    void visitKeyValue(Box k) override {
      std::string key = k.takeOr<std::string>();
      current_ = r_.keyToIndex(key);
      if (current_ == -1 && !r_.allowUnknownKeys_) throw core::Abort("Unknown Key: " + key);
    }
    Visitor& subVisitor() override {
      if (current_ == -1) return core::NoOpVisitor::instance();
      return r_.fieldReader(current_);
    }
    void visitValue(Box v, int) override {
      if (current_ == -1 || isFound(current_)) return;
      r_.stores_[static_cast<std::size_t>(current_)](r_, value_, v);
      setFound(current_);
    }
    Box visitEnd(int) override {
      for (int i = 0; i < N; ++i) {
        if (r_.hasDefault_[static_cast<std::size_t>(i)]) setFound(i);
      }
      std::string missing;
      for (int i = 0; i < N; ++i) {
        if (!isFound(i)) {
          if (!missing.empty()) missing += ", ";
          missing += r_.names_[static_cast<std::size_t>(i)];
        }
      }
      if (!missing.empty()) throw core::Abort("missing keys in dictionary: " + missing);
      return Box(std::move(value_));
    }

   private:
    bool isFound(int i) const { return (found_[i / 64] >> (i % 64)) & 1u; }
    void setFound(int i) { found_[i / 64] |= std::uint64_t{1} << (i % 64); }

    const RecordRW& r_;
    T value_{};
    std::uint64_t found_[kWords] = {};
    int current_ = -1;
  };

  std::tuple<Fs...> fields_;
  bool allowUnknownKeys_;
  std::array<std::string_view, N> names_{};
  std::array<bool, N> hasDefault_{};
  std::array<Store, N> stores_{};
  std::array<Equals, N> equalsAt_{};
  std::array<WriteAt, N> writeAt_{};
  mutable std::once_flag readersOnce_;
  mutable std::array<Visitor*, N> readers_{};
};

// The reader and writer of a case without fields: read from its tag string or from any
// object; written alone as {} and inside a sum type as the bare tag string.
template <class T>
class SingletonRW final : public SimpleReader<T>, public ObjectWriter<T> {
 public:
  std::string expectedMsg() const override { return "expected string or dictionary"; }
  Box visitString(std::string_view, int) override { return Box(T{}); }
  ObjVisitorPtr visitObject(int, bool, int) override { return std::make_unique<Ignore>(); }
  int length(const T&) const override { return 0; }
  void writeToObject(ObjVisitor&, const T&) const override {}
  bool isSingleton() const override { return true; }

 private:
  class Ignore final : public ObjVisitor {
   public:
    Visitor& visitKey(int) override { return core::NoOpVisitor::instance(); }
    void visitKeyValue(Box) override {}
    Visitor& subVisitor() override { return core::NoOpVisitor::instance(); }
    void visitValue(Box, int) override {}
    Box visitEnd(int) override { return Box(T{}); }
  };
};

template <class T, class... Fs>
ReadWriter<T> makeRecord(bool allowUnknownKeys, Fs... fields) {
  auto rw = std::make_shared<RecordRW<T, Fs...>>(std::tuple<Fs...>(fields...), allowUnknownKeys);
  return ReadWriter<T>(std::shared_ptr<Reader<T>>(rw, rw.get()),
                       std::shared_ptr<const Writer<T>>(rw, rw.get()));
}

template <class T>
ReadWriter<T> makeSingleton() {
  auto rw = std::make_shared<SingletonRW<T>>();
  return ReadWriter<T>(std::shared_ptr<Reader<T>>(rw, rw.get()),
                       std::shared_ptr<const Writer<T>>(rw, rw.get()));
}

}  // namespace vostel

#define VOSTEL_FIELD(name) ::vostel::field(#name, &Self::name)
#define VOSTEL_DEFAULT(name) ::vostel::defaulted(#name, &Self::name)
// A field whose JSON key differs from the member's name (a keyword, a "$" key, ...).
#define VOSTEL_FIELD_AS(name, key) ::vostel::field(key, &Self::name)
#define VOSTEL_DEFAULT_AS(name, key) ::vostel::defaulted(key, &Self::name)

// The read-writer of a record type, found by format<Type>().
#define VOSTEL_RECORD(Type, ...)                                                        \
  inline const ::vostel::ReadWriter<Type>& vostelFormat(const Type*) {                  \
    using Self = Type;                                                                  \
    static const auto rw = ::vostel::makeRecord<Self>(true __VA_OPT__(, ) __VA_ARGS__); \
    return rw;                                                                          \
  }

// As VOSTEL_RECORD, failing with "Unknown Key: <key>" for members that name no field.
#define VOSTEL_RECORD_STRICT(Type, ...)                                                  \
  inline const ::vostel::ReadWriter<Type>& vostelFormat(const Type*) {                   \
    using Self = Type;                                                                   \
    static const auto rw = ::vostel::makeRecord<Self>(false __VA_OPT__(, ) __VA_ARGS__); \
    return rw;                                                                           \
  }

// A record that is a case of a sum type, with its full and short tag.
#define VOSTEL_CASE(Type, fullName, shortName, ...) \
  VOSTEL_RECORD(Type __VA_OPT__(, ) __VA_ARGS__)    \
  inline ::vostel::CaseTags vostelTags(const Type*) { return {fullName, shortName}; }

// A case without fields.
#define VOSTEL_SINGLETON(Type, fullName, shortName)                    \
  inline const ::vostel::ReadWriter<Type>& vostelFormat(const Type*) { \
    static const auto rw = ::vostel::makeSingleton<Type>();            \
    return rw;                                                         \
  }                                                                    \
  inline ::vostel::CaseTags vostelTags(const Type*) { return {fullName, shortName}; }
