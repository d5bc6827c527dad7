#pragma once
// The shared tool configuration store: the JSON configuration file shared with another
// command-line tool, read whole and held as dotted keys (the member "default" of the object
// "repositories" is the key "repositories.default") with the raw JSON bytes of each value.
// Typed reads hand those bytes to the key's own decoder. The store never writes the file, and
// every failure of stored content is returned as a value, never thrown.
//
//   auto db = toolconfig::ConfigDb::open(path);               // missing file: empty store
//   if (db.isLeft()) throw ...;                               // ConfigDbFormatError
//   auto creds = db.rightValue().get(toolconfig::Keys::repositoryCredentials());
//   // Either<ConfigDbFormatError, std::optional<std::vector<RepositoryCredentials>>>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/base/Either.h"
#include "lib/base/Exception.h"
#include "toolconfig/Key.h"

namespace toolconfig {

// The store's error: "Error parsing config DB <origin>" for a file that does not read, with
// the reader's failure as the cause, or "Error parsing <full name> value" for a key whose
// stored value its decoder refuses, with the key's EntryError as the cause.
class ConfigDbFormatError final : public zarn::base::Exception {
 public:
  explicit ConfigDbFormatError(const std::string& message, std::exception_ptr cause = nullptr)
      : Exception(message, std::move(cause)) {}
  std::string_view typeName() const noexcept override {
    return "toolconfig.ConfigDb.ConfigDbFormatError";
  }
};

// One JSON value held as its raw bytes. Its text form shows the size only: the bytes may be a
// secret.
class RawJson {
 public:
  RawJson() : RawJson(std::vector<std::uint8_t>{}) {}
  explicit RawJson(std::vector<std::uint8_t> value);

  const std::vector<std::uint8_t>& value() const noexcept;
  bool operator==(const RawJson& o) const noexcept;
  // A 32-bit hash of the bytes, computed on first use and then kept.
  std::int32_t hashCode() const;
  // "RawJson(<n> bytes)".
  std::string toString() const;

 private:
  struct Data;
  std::shared_ptr<const Data> data_;
};

class ConfigDb {
 public:
  using ConfigDbFormatError = toolconfig::ConfigDbFormatError;
  using Bytes = std::vector<std::uint8_t>;
  template <class T>
  using Result = zarn::base::Either<ConfigDbFormatError, T>;

  // Objects nested deeper than this give ConfigDbFormatError instead of being expanded.
  static constexpr std::size_t maxNesting = 64;

  // Reads the file at path. A path that does not exist (or whose existence cannot be told)
  // gives an empty store; a file that exists but cannot be read throws the platform's I/O
  // error.
  static Result<ConfigDb> open(const std::filesystem::path& path);
  // The store of a file's content; origin, when given, names it in the error message.
  static Result<ConfigDb> apply(std::span<const std::uint8_t> content,
                                const std::optional<std::string>& origin = std::nullopt);
  static ConfigDb empty();

  // The value under the key's full name: absent when there is none, an error when the key's
  // decoder refuses the stored bytes.
  template <class T>
  Result<std::optional<T>> get(const Key<T>& key) const;

  // Full key -> raw bytes of its value (from right after the member's colon, so possibly with
  // leading whitespace, to the value's last byte).
  const std::unordered_map<std::string, Bytes>& rawEntries() const noexcept { return *entries_; }

 private:
  explicit ConfigDb(std::shared_ptr<const std::unordered_map<std::string, Bytes>> entries)
      : entries_(std::move(entries)) {}
  std::shared_ptr<const std::unordered_map<std::string, Bytes>> entries_;
};

template <class T>
ConfigDb::Result<std::optional<T>> ConfigDb::get(const Key<T>& key) const {
  using R = Result<std::optional<T>>;
  const std::string name = key.fullName();
  auto it = entries_->find(name);
  if (it == entries_->end()) return R::right(std::nullopt);
  auto parsed = key.parse(std::span<const std::uint8_t>(it->second));
  if (parsed.isLeft())
    return R::left(ConfigDbFormatError("Error parsing " + name + " value",
                                       parsed.leftValue()->toExceptionPtr()));
  return R::right(std::optional<T>(std::move(parsed.rightValue())));
}

}  // namespace toolconfig

template <>
struct std::hash<toolconfig::RawJson> {
  std::size_t operator()(const toolconfig::RawJson& r) const {
    return static_cast<std::size_t>(static_cast<std::uint32_t>(r.hashCode()));
  }
};
