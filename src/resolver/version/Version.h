#pragma once
// A version as written, with the resolver's total, tolerant order: every text is a version,
// and texts that differ only in trailing zeros, "ga"/"final", build metadata or letter case
// compare as equal. Equality, though, is by text: 1.0 and 1 are different versions.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "lib/base/OnceFlag.h"

namespace quarry::version {

class Version {
 public:
  // One typed piece of a version text.
  class Item {
   public:
    enum class Kind : std::uint8_t { Number, BigNumber, Tag, BuildMetadata, Min, Max };

    static Item number(std::int32_t value);
    // Decimal digits (ASCII), leading zeros allowed; kept without them.
    static Item bigNumber(std::string_view digits);
    static Item tag(std::string value);
    static Item buildMetadata(std::string value);
    static const Item& min();
    static const Item& max();

    Kind kind() const noexcept { return kind_; }
    bool isNumber() const noexcept { return kind_ == Kind::Number; }
    bool isBigNumber() const noexcept { return kind_ == Kind::BigNumber; }
    bool isNumeric() const noexcept { return kind_ == Kind::Number || kind_ == Kind::BigNumber; }
    bool isTag() const noexcept { return kind_ == Kind::Tag; }
    bool isBuildMetadata() const noexcept { return kind_ == Kind::BuildMetadata; }
    bool isNumericOrMinMax() const noexcept {
      return isNumeric() || kind_ == Kind::Min || kind_ == Kind::Max;
    }

    // Number value (Number only).
    std::int32_t value() const noexcept { return number_; }
    // Text of a tag or of build metadata; decimal digits of a big number.
    const std::string& text() const noexcept { return text_; }

    int order() const noexcept;
    int compareToEmpty() const noexcept;
    bool isEmpty() const noexcept { return compareToEmpty() == 0; }
    int compare(const Item& other) const;

    // Tags only.
    static constexpr int otherLevel = -5;
    int level() const noexcept { return level_; }
    bool isPreRelease() const noexcept { return level_ < 0; }
    int compareTag(const Item& other) const;

    bool operator==(const Item& o) const noexcept {
      return kind_ == o.kind_ && number_ == o.number_ && text_ == o.text_;
    }
    std::size_t hash() const noexcept;
    std::string toString() const;

   private:
    Item(Kind k, std::int32_t n, std::string t);
    Kind kind_;
    std::int32_t number_ = 0;
    int level_ = 0;  // tags: the rank of the text, fixed by the text alone
    std::string text_;
  };

  // What stands between two items; it steers the tokenizer and plays no part in ordering.
  struct Tokenizer {
    enum class Separator : std::uint8_t { Dot, Hyphen, Underscore, Plus, None };
    static std::string_view toString(Separator s) noexcept;

    struct Result {
      Item first;
      std::vector<std::pair<Separator, Item>> rest;
    };
    static Result apply(std::string_view text);
  };

  Version();  // the empty version ""
  explicit Version(std::string repr);
  static Version apply(std::string repr) { return Version(std::move(repr)); }

  const std::string& repr() const noexcept { return data_->repr; }
  // The items of the text, tokenised on first use and kept.
  const std::vector<Item>& items() const;
  static std::vector<Item> items(std::string_view text);

  bool isEmpty() const;
  int compare(const Version& other) const;
  static int listCompare(const std::vector<Item>& first, const std::vector<Item>& second);

  bool operator==(const Version& o) const noexcept {
    return data_ == o.data_ || data_->repr == o.data_->repr;
  }
  // The version order (not equality: 1.0 and 1 compare as 0).
  bool operator<(const Version& o) const { return compare(o) < 0; }
  bool operator>(const Version& o) const { return compare(o) > 0; }
  bool operator<=(const Version& o) const { return compare(o) <= 0; }
  bool operator>=(const Version& o) const { return compare(o) >= 0; }

  std::size_t hash() const noexcept;
  std::string toString() const { return "Version(" + data_->repr + ")"; }

 private:
  struct Data {
    explicit Data(std::string r) : repr(std::move(r)) {}
    std::string repr;
    mutable ::zarn::base::OnceFlag itemsOnce;
    mutable std::vector<Item> items;
    mutable std::size_t coreSize = 0;  // items without the trailing build metadata
    mutable std::size_t run = 0;       // length of the leading numeric run
    mutable std::atomic<bool> hashed{false};
    mutable std::atomic<std::size_t> hashValue{0};
  };
  std::shared_ptr<const Data> data_;
};

}  // namespace quarry::version

template <>
struct std::hash<quarry::version::Version> {
  std::size_t operator()(const quarry::version::Version& v) const noexcept { return v.hash(); }
};
template <>
struct std::hash<quarry::version::Version::Item> {
  std::size_t operator()(const quarry::version::Version::Item& v) const noexcept {
    return v.hash();
  }
};
