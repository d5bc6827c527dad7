#pragma once
// Reading the shared tool configuration store for the front end: a store or key error becomes
// an exception that carries the store's error as its cause (and its text form as message).
#include <optional>
#include <string>

#include "toolconfig/ConfigDb.h"

namespace quarry::detail {

// The store at path (no file there: an empty store).
toolconfig::ConfigDb openStore(const std::string& path);

template <class T>
std::optional<T> read(const toolconfig::ConfigDb& db, const toolconfig::Key<T>& key);

[[noreturn]] void throwStoreError(const toolconfig::ConfigDbFormatError& error);

template <class T>
std::optional<T> read(const toolconfig::ConfigDb& db, const toolconfig::Key<T>& key) {
  auto value = db.get(key);
  if (value.isLeft()) throwStoreError(value.leftValue());
  return std::move(value.rightValue());
}

}  // namespace quarry::detail
