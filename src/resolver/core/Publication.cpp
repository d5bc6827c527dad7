#include "resolver/core/Publication.h"

#include "resolver/util/Cache.h"

namespace quarry::core {

namespace {
auto& publicationCache() {
  static const auto table = util::Cache::createCache<Publication>();
  return *table;
}
}  // namespace

PublicationPtr Publication::apply(std::string name, Type type, Extension ext, Classifier classifier) {
  auto record = std::make_shared<const Publication>(Private{}, std::move(name), std::move(type), std::move(ext),
                                                    std::move(classifier));
  return util::Cache::cacheMethod(publicationCache(), std::move(record));
}

const PublicationPtr& Publication::empty() {
  static const PublicationPtr e = apply("", Type::empty(), Extension::empty(), Classifier::empty());
  return e;
}

bool Publication::attributesHaveProperties() const {
  propsOnce_.call([this] {
    props_ = type_.value().find('$') != std::string::npos || classifier_.value().find('$') != std::string::npos;
  });
  return props_;
}

std::size_t Publication::hashCode() const {
  hashOnce_.call([this] {
    std::size_t h = std::hash<std::string>{}(name_);
    for (std::size_t x : {type_.hashCode(), ext_.hashCode(), classifier_.hashCode()}) h = h * 31 + x;
    hash_ = h;
  });
  return hash_;
}

}  // namespace quarry::core
