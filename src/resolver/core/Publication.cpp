/*
 * Builds each record in full and then trades it for the one the cache keeps for an equal value, so
 * the hash is ready before the look-up.
 */
#include "resolver/core/Publication.h"

#include "resolver/util/Cache.h"

namespace quarry::core {

namespace {
auto& publicationCache() {
  static const auto table = util::Cache::createCache<Publication>();
  return *table;
}
}  // namespace

PublicationPtr Publication::apply(std::string name, Type type, Extension ext,
                                  Classifier classifier) {
  auto record = std::make_shared<const Publication>(Private{}, std::move(name), std::move(type),
                                                    std::move(ext), std::move(classifier));
  return util::Cache::cacheMethod(publicationCache(), std::move(record));
}

const PublicationPtr& Publication::empty() {
  static const PublicationPtr e = apply("", Type::empty(), Extension::empty(), Classifier::empty());
  return e;
}

bool Publication::attributesHaveProperties() const {
  // Instances are shared, so the scan runs under the once-flag, and props_ is read only after that
  // call.
  propsOnce_.call([this] {
    props_ = type_.value().find('$') != std::string::npos ||
             classifier_.value().find('$') != std::string::npos;
  });
  return props_;
}

// Takes the parts as arguments because the constructor calls it before it moves them into the
// members.
std::size_t Publication::hashOf(const std::string& name, const Type& type, const Extension& ext,
                                const Classifier& classifier) {
  std::size_t h = std::hash<std::string>{}(name);
  for (std::size_t x : {type.hashCode(), ext.hashCode(), classifier.hashCode()}) h = h * 31 + x;
  return h;
}

}  // namespace quarry::core
