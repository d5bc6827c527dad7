#pragma once
// The read and write entry points.
#include <functional>
#include <string>
#include <string_view>

#include "lib/json/Parser.h"
#include "lib/json/Renderer.h"
#include "lib/json/Value.h"
#include "lib/serialization/Record.h"
#include "lib/serialization/Standard.h"
#include "lib/serialization/Tagged.h"
#include "lib/serialization/Types.h"
#include "lib/visitor/BufferedValue.h"
#include "lib/visitor/Trace.h"

namespace vostel {

// Reads JSON text into T. With trace (the default) a failure becomes a
// core::TraceException naming the JSON path of the element being read, with the failure
// (a tarvo::ParseException, a core::AbortException, ...) as its cause.
template <class T>
T read(std::string_view json, bool trace = true) {
  Box r = core::withTrace<Box>(trace, vostel::reader<T>(),
                               [json](Visitor& v) { return tarvo::parseJson(json, v); });
  return r.takeOr<T>();
}

// Reads a JSON value tree into T (the same events as its text, every number a double).
template <class T>
T read(const tarvo::Value& value, bool trace = true) {
  Box r = core::withTrace<Box>(trace, vostel::reader<T>(),
                               [&value](Visitor& v) { return value.transform(v); });
  return r.takeOr<T>();
}

// Reads any readable input into T.
template <class T>
T read(const tarvo::Readable& input, bool trace = true) {
  Box r = core::withTrace<Box>(trace, vostel::reader<T>(),
                               [&input](Visitor& v) { return input.transform(v); });
  return r.takeOr<T>();
}

// Drives `visitor` with the events of v.
template <class T>
Box writeTo(const T& v, Visitor& visitor, bool sortKeys = false) {
  return core::maybeSortKeysTransform(
      [&](Visitor& out) { return vostel::writer<T>().write(out, v); }, sortKeys, visitor);
}

// Writes v as JSON text: compact for indent -1, else indented by `indent` blanks per level.
template <class T>
std::string write(const T& v, int indent = -1, bool escapeUnicode = false, bool sortKeys = false) {
  tarvo::StringRenderer r(indent, escapeUnicode);
  writeTo(v, r, sortKeys);
  return r.takeText();
}

// Writes v as a JSON value tree.
template <class T>
tarvo::Value writeJs(const T& v) {
  return writeTo(v, tarvo::ValueBuilder::instance()).template take<tarvo::Value>();
}

}  // namespace vostel
