// Decoding of Gradle module documents in one forward pass over the pull reader's tokens.
#include <array>
#include <string_view>

#include "resolver/maven/GradleModule.h"

namespace quarry::maven {

using jsonpull::core::JsonReader;
using GM = GradleModule;

namespace {

constexpr std::size_t kMaxMapInserts = 1024;

// The listed keys of one object kind, in field order, with a seen flag each: a listed key
// given twice fails before its value is read, and the first missing required key is reported
// when the object closes.
template <std::size_t N>
struct Keys {
  std::array<std::string_view, N> names;
  std::array<bool, N> required;
  std::array<bool, N> seen{};

  // The index of the key just read into the reader's buffer, or -1 for an unlisted key.
  int match(JsonReader& in, int32_t len) {
    for (std::size_t i = 0; i < N; ++i) {
      if (!in.isCharBufEqualsTo(len, names[i])) continue;
      if (seen[i]) in.duplicatedKeyError(len);
      seen[i] = true;
      return static_cast<int>(i);
    }
    return -1;
  }
  void checkRequired(JsonReader& in) const {
    for (std::size_t i = 0; i < N; ++i)
      if (required[i] && !seen[i]) in.requiredFieldError(names[i]);
  }
};

// A fixed-key object: "{", then key-value pairs handed to field(index, reader) (-1: skip the
// value), then "}". Such an object has no default, so null in its place fails.
template <std::size_t N, class F>
void readObject(JsonReader& in, Keys<N>& keys, F&& field) {
  if (!in.isNextToken('{')) in.readNullOrTokenError(false, '{');
  if (!in.isNextToken('}')) {
    in.rollbackToken();
    do {
      int32_t len = in.readKeyAsCharBuf();
      int i = keys.match(in, len);
      if (i < 0) {
        in.skip();
      } else {
        field(i);
      }
    } while (in.isNextToken(','));
    if (!in.isCurrentToken('}')) in.objectEndOrCommaError();
  }
  keys.checkRequired(in);
}

// An array of elements read by element(); null and [] give no elements.
template <class T, class E>
std::vector<T> readArray(JsonReader& in, E&& element) {
  std::vector<T> out;
  if (!in.isNextToken('[')) {
    in.readNullOrTokenError(true, '[');
    return out;
  }
  if (in.isNextToken(']')) return out;
  in.rollbackToken();
  do {
    out.push_back(element());
  } while (in.isNextToken(','));
  if (!in.isCurrentToken(']')) in.arrayEndOrCommaError();
  return out;
}

// An optional value: null leaves the field as it is (absent), anything else is read.
template <class T, class R>
void readOptional(JsonReader& in, std::optional<T>& field, R&& read) {
  if (in.isNextToken('n')) {
    in.readNullOrError(0, "expected value or null");
    return;
  }
  in.rollbackToken();
  field = read();
}

// The next token's first byte, the reader left where it was.
uint8_t peek(JsonReader& in) {
  in.setMark();
  uint8_t t;
  try {
    t = in.nextToken();
  } catch (...) {
    in.rollbackToMark();
    throw;
  }
  in.rollbackToMark();
  return t;
}

std::string readText(JsonReader& in) { return in.readString(std::nullopt); }

GM::StringOrInt readStringOrInt(JsonReader& in) {
  if (peek(in) == '"') return GM::StringOrInt{readText(in)};
  return GM::StringOrInt{std::to_string(in.parseInt(true))};
}

GM::StringOrSeqString readStringOrSeqString(JsonReader& in) {
  if (peek(in) == '"') return GM::StringOrSeqString{readText(in)};
  return GM::StringOrSeqString{readArray<std::string>(in, [&] { return readText(in); })};
}

// A map-shaped object; null and {} give the empty map.
template <class M, class V>
M readMap(JsonReader& in, V&& value) {
  M out;
  if (!in.isNextToken('{')) {
    in.readNullOrTokenError(true, '{');
    return out;
  }
  if (in.isNextToken('}')) return out;
  in.rollbackToken();
  std::size_t inserts = 0;
  do {
    std::string key = in.readKeyAsString();
    auto v = value();
    if (++inserts > kMaxMapInserts) in.decodeError("too many map inserts");
    out.put(std::move(key), std::move(v));
  } while (in.isNextToken(','));
  if (!in.isCurrentToken('}')) in.objectEndOrCommaError();
  return out;
}

GM::AttributeMap readAttributes(JsonReader& in) {
  return readMap<GM::AttributeMap>(in, [&] { return readStringOrInt(in); });
}

GM::Component readComponent(JsonReader& in) {
  Keys<4> keys{{"group", "module", "version", "attributes"}, {true, true, true, false}};
  GM::Component c;
  readObject(in, keys, [&](int i) {
    switch (i) {
      case 0:
        c.group = readText(in);
        break;
      case 1:
        c.module = readText(in);
        break;
      case 2:
        c.version = readText(in);
        break;
      case 3:
        c.attributes = readAttributes(in);
        break;
    }
  });
  return c;
}

GM::ModuleDependency readDependency(JsonReader& in) {
  Keys<5> keys{{"group", "module", "version", "attributes", "endorseStrictVersions"},
               {true, true, false, false, false}};
  GM::ModuleDependency::Helper h;
  readObject(in, keys, [&](int i) {
    switch (i) {
      case 0:
        h.group = readText(in);
        break;
      case 1:
        h.module = readText(in);
        break;
      case 2:
        h.version = readMap<GM::VersionMap>(in, [&] { return readStringOrSeqString(in); });
        break;
      case 3:
        h.attributes = readAttributes(in);
        break;
      case 4:
        readOptional(in, h.endorseStrictVersions, [&] { return in.readBoolean(); });
        break;
    }
  });
  return GM::ModuleDependency::fromHelper(std::move(h));
}

GM::ModuleFile readFile(JsonReader& in) {
  Keys<7> keys{{"name", "url", "size", "sha512", "sha256", "sha1", "md5"},
               {true, true, false, false, false, false, false}};
  GM::ModuleFile f;
  readObject(in, keys, [&](int i) {
    switch (i) {
      case 0:
        f.name = readText(in);
        break;
      case 1:
        f.url = readText(in);
        break;
      case 2:
        readOptional(in, f.size, [&] { return in.parseLong(true); });
        break;
      case 3:
        readOptional(in, f.sha512, [&] { return readText(in); });
        break;
      case 4:
        readOptional(in, f.sha256, [&] { return readText(in); });
        break;
      case 5:
        readOptional(in, f.sha1, [&] { return readText(in); });
        break;
      case 6:
        readOptional(in, f.md5, [&] { return readText(in); });
        break;
    }
  });
  return f;
}

// An object whose keys are all required texts, read into the given fields.
template <std::size_t N>
void readTexts(JsonReader& in, const std::array<std::string_view, N>& names,
               const std::array<std::string*, N>& fields) {
  Keys<N> keys{names, {}};
  keys.required.fill(true);
  readObject(in, keys, [&](int i) { *fields[static_cast<std::size_t>(i)] = readText(in); });
}

GM::AvailableAt readAvailableAt(JsonReader& in) {
  GM::AvailableAt a;
  readTexts<4>(in, {"url", "group", "module", "version"},
               {&a.url, &a.group, &a.module, &a.version});
  return a;
}

GM::Capability readCapability(JsonReader& in) {
  GM::Capability c;
  readTexts<3>(in, {"group", "name", "version"}, {&c.group, &c.name, &c.version});
  return c;
}

GM::Variant readVariant(JsonReader& in) {
  Keys<7> keys{{"name", "attributes", "dependencies", "dependencyConstraints", "files",
                "available-at", "capabilities"},
               {true, false, false, false, false, false, false}};
  GM::Variant v;
  readObject(in, keys, [&](int i) {
    switch (i) {
      case 0:
        v.name = readText(in);
        break;
      case 1:
        v.attributes = readAttributes(in);
        break;
      case 2:
        v.dependencies = readArray<GM::ModuleDependency>(in, [&] { return readDependency(in); });
        break;
      case 3:
        v.dependencyConstraints =
            readArray<GM::ModuleDependency>(in, [&] { return readDependency(in); });
        break;
      case 4:
        v.files = readArray<GM::ModuleFile>(in, [&] { return readFile(in); });
        break;
      case 5:
        readOptional(in, v.availableAt, [&] { return readAvailableAt(in); });
        break;
      case 6:
        v.capabilities = readArray<GM::Capability>(in, [&] { return readCapability(in); });
        break;
    }
  });
  return v;
}

}  // namespace

const GradleModuleCodec& GradleModuleCodec::instance() {
  static const GradleModuleCodec codec;
  return codec;
}

GradleModule GradleModuleCodec::decodeValue(JsonReader& in, const GradleModule&) const {
  Keys<3> keys{{"formatVersion", "component", "variants"}, {true, true, false}};
  GradleModule m;
  readObject(in, keys, [&](int i) {
    switch (i) {
      case 0:
        m.formatVersion = readText(in);
        break;
      case 1:
        m.component = readComponent(in);
        break;
      case 2:
        m.variants = readArray<GM::Variant>(in, [&] { return readVariant(in); });
        break;
    }
  });
  return m;
}

}  // namespace quarry::maven
