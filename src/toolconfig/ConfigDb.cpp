#include "toolconfig/ConfigDb.h"

#include <string_view>
#include <system_error>
#include <utility>

#include "lib/base/OnceFlag.h"
#include "lib/paths/Files.h"
#include "lib/paths/Path.h"
#include "toolconfig/detail/StoredJson.h"

namespace toolconfig {

using jsonpull::core::JsonReader;
using jsonpull::core::JsonReaderException;
using jsonpull::core::JsonValueCodec;

struct RawJson::Data {
  explicit Data(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
  std::vector<std::uint8_t> bytes;
  mutable ::zarn::base::OnceFlag hashOnce;
  mutable std::int32_t hash = 0;
};

RawJson::RawJson(std::vector<std::uint8_t> value)
    : data_(std::make_shared<const Data>(std::move(value))) {}

const std::vector<std::uint8_t>& RawJson::value() const noexcept { return data_->bytes; }

bool RawJson::operator==(const RawJson& o) const noexcept {
  return data_ == o.data_ || data_->bytes == o.data_->bytes;
}

std::int32_t RawJson::hashCode() const {
  data_->hashOnce.call([&] {
    std::uint32_t h = 1;
    for (std::uint8_t b : data_->bytes)
      h = 31 * h + static_cast<std::uint32_t>(static_cast<std::int8_t>(b));
    data_->hash = static_cast<std::int32_t>(h);
  });
  return data_->hash;
}

std::string RawJson::toString() const {
  return "RawJson(" + std::to_string(data_->bytes.size()) + " bytes)";
}

namespace {

// The members of one object level, in file order; a repeated name keeps its first place and
// takes the later value.
using Members = std::vector<std::pair<std::string, RawJson>>;

class RawJsonCodec final : public JsonValueCodec<RawJson> {
 public:
  RawJson decodeValue(JsonReader& in, const RawJson&) const override {
    return RawJson(in.readRawValAsBytes());
  }
  RawJson nullValue() const override { return RawJson(); }
};

const RawJsonCodec& rawJsonCodec() {
  static const RawJsonCodec codec;
  return codec;
}

// Reads one object level: every member value stays raw. null and {} give the default.
class EntryCodec final : public JsonValueCodec<Members> {
 public:
  Members decodeValue(JsonReader& in, const Members& defaultValue) const override {
    if (!in.isNextToken('{')) {
      in.readNullOrTokenError(true, '{');
      return defaultValue;
    }
    if (in.isNextToken('}')) return defaultValue;
    in.rollbackToken();
    Members out;
    std::unordered_map<std::string, std::size_t> index;
    int count = 0;
    do {
      std::string name = in.readKeyAsString();
      RawJson value = rawJsonCodec().decodeValue(in, rawJsonCodec().nullValue());
      auto [it, fresh] = index.emplace(name, out.size());
      if (fresh) {
        out.emplace_back(std::move(name), std::move(value));
      } else {
        out[it->second].second = std::move(value);
      }
      if (++count == 1025) in.decodeError("too many map inserts");
    } while (in.isNextToken(','));
    if (!in.isCurrentToken('}')) in.objectEndOrCommaError();
    return out;
  }
  Members nullValue() const override { return {}; }
};

const EntryCodec& entryCodec() {
  static const EntryCodec codec;
  return codec;
}

using Entries = std::unordered_map<std::string, ConfigDb::Bytes>;

// Flattens the top level into full keys, depth first in file order. A value that reads as an
// object is expanded under "<key>."; any other value (and an object that does not read) is a
// leaf. The walk keeps its own stack, and objects deeper than maxNesting end it with an error,
// so neither the call stack nor the work (each level is read again from its bytes) can grow
// without bound.
std::optional<std::string> flatten(Members top, Entries& out) {
  struct Frame {
    std::string prefix;
    Members members;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({std::string(), std::move(top)});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.members.size()) {
      stack.pop_back();
      continue;
    }
    auto& member = f.members[f.next++];
    std::string key = f.prefix + member.first;
    RawJson raw = std::move(member.second);
    // Only an object or null can read as one level; anything else is a leaf at once, without
    // the reader failure that would say so.
    const auto& bytes = raw.value();
    std::size_t first = 0;
    while (first < bytes.size() && (bytes[first] == ' ' || bytes[first] == '\t' ||
                                    bytes[first] == '\n' || bytes[first] == '\r'))
      ++first;
    if (first == bytes.size() || (bytes[first] != '{' && bytes[first] != 'n')) {
      out.insert_or_assign(std::move(key), bytes);
      continue;
    }
    Members inner;
    try {
      inner = detail::readStored(std::span<const std::uint8_t>(raw.value()), entryCodec());
    } catch (const JsonReaderException&) {
      out.insert_or_assign(std::move(key), raw.value());
      continue;
    }
    if (inner.empty()) continue;
    if (stack.size() >= ConfigDb::maxNesting)
      return "objects nested deeper than " + std::to_string(ConfigDb::maxNesting) + " levels";
    key += '.';
    stack.push_back({std::move(key), std::move(inner)});
  }
  return std::nullopt;
}

std::string parsingMessage(const std::optional<std::string>& origin) {
  return origin ? "Error parsing config DB " + *origin : std::string("Error parsing config DB");
}

}  // namespace

ConfigDb ConfigDb::empty() { return ConfigDb(std::make_shared<const Entries>()); }

ConfigDb::Result<ConfigDb> ConfigDb::apply(std::span<const std::uint8_t> content,
                                           const std::optional<std::string>& origin) {
  Members top;
  try {
    top = detail::readStored(content, entryCodec());
  } catch (const JsonReaderException&) {
    return Result<ConfigDb>::left(
        ConfigDbFormatError(parsingMessage(origin), std::current_exception()));
  }
  auto entries = std::make_shared<Entries>();
  if (auto tooDeep = flatten(std::move(top), *entries))
    return Result<ConfigDb>::left(ConfigDbFormatError(
        parsingMessage(origin), std::make_exception_ptr(zarn::base::Exception(*tooDeep))));
  return Result<ConfigDb>::right(ConfigDb(std::move(entries)));
}

ConfigDb::Result<ConfigDb> ConfigDb::open(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || ec) return Result<ConfigDb>::right(empty());
  const std::string bytes = dupra::read.bytes(dupra::Path(path.native(), dupra::pwd()));
  return apply(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size()),
               path.string());
}

}  // namespace toolconfig
