#pragma once
// Every reading of the configuration file's content goes through readStored: the reader's
// failure messages then hold the failure text and the offset only, never stored bytes (which
// may be secrets): no hex dump, and the bytes of a malformed UTF-8 sequence are not shown.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lib/jsonpull/JsonReader.h"

namespace toolconfig::detail {

const jsonpull::core::ReaderConfig& storedReaderConfig();

// Throws a JsonReaderException like the reader's, with the bytes of a "malformed byte(s)"
// failure taken out of its message.
[[noreturn]] void rethrowRedacted(const jsonpull::core::JsonReaderException& e);

template <class A>
A readStored(std::span<const std::uint8_t> bytes, const jsonpull::core::JsonValueCodec<A>& codec) {
  try {
    return jsonpull::core::readFromArray(bytes, storedReaderConfig(), codec);
  } catch (const jsonpull::core::JsonReaderException& e) {
    rethrowRedacted(e);
  }
}

template <class A>
A readStored(std::string_view text, const jsonpull::core::JsonValueCodec<A>& codec) {
  return readStored(std::span<const std::uint8_t>(
                        reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                    codec);
}

// A JSON array whose elements `element` reads, or null: both "[]" and null give defaultValue.
template <class T, class F>
std::vector<T> readArrayOrNull(jsonpull::core::JsonReader& in, const std::vector<T>& defaultValue,
                               F element) {
  if (in.isNextToken('[')) {
    if (in.isNextToken(']')) return defaultValue;
    in.rollbackToken();
    std::vector<T> out;
    do {
      out.push_back(element(in));
    } while (in.isNextToken(','));
    if (!in.isCurrentToken(']')) in.arrayEndOrCommaError();
    return out;
  }
  in.readNullOrTokenError(true, '[');
  return defaultValue;
}

}  // namespace toolconfig::detail
