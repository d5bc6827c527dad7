#pragma once
// Which file of a module is meant: name, type, extension, classifier. Made only by
// Publication::apply, which returns the one shared instance of that value.
#include <memory>
#include <mutex>
#include <string>
#include "lib/base/OnceFlag.h"

#include "resolver/core/Coordinates.h"

namespace quarry::core {

class Publication;
using PublicationPtr = std::shared_ptr<const Publication>;

class Publication {
  struct Private {};

 public:
  static PublicationPtr apply(std::string name, Type type, Extension ext, Classifier classifier);
  // All four parts empty.
  static const PublicationPtr& empty();

  Publication(Private, std::string name, Type type, Extension ext, Classifier classifier)
      : hash_(hashOf(name, type, ext, classifier)),
        name_(std::move(name)),
        type_(std::move(type)),
        ext_(std::move(ext)),
        classifier_(std::move(classifier)) {}

  const std::string& name() const noexcept { return name_; }
  const Type& type() const noexcept { return type_; }
  const Extension& ext() const noexcept { return ext_; }
  const Classifier& classifier() const noexcept { return classifier_; }

  PublicationPtr withType(Type t) const { return apply(name_, std::move(t), ext_, classifier_); }
  PublicationPtr withExt(Extension e) const {
    return apply(name_, type_, std::move(e), classifier_);
  }
  PublicationPtr withClassifier(Classifier c) const {
    return apply(name_, type_, ext_, std::move(c));
  }

  bool isEmpty() const noexcept {
    return name_.empty() && type_.value().empty() && ext_.value().empty() &&
           classifier_.value().empty();
  }
  // Whether the type or the classifier still holds a property reference ("$").
  bool attributesHaveProperties() const;

  bool operator==(const Publication& o) const {
    return this == &o ||
           (name_ == o.name_ && type_ == o.type_ && ext_ == o.ext_ && classifier_ == o.classifier_);
  }
  // Computed with the record, which is made only to be looked up.
  std::size_t hashCode() const noexcept { return hash_; }
  std::string toString() const {
    return "Publication(" + name_ + ", " + type_.toString() + ", " + ext_.toString() + ", " +
           classifier_.toString() + ")";
  }

 private:
  static std::size_t hashOf(const std::string& name, const Type& type, const Extension& ext,
                            const Classifier& classifier);

  std::size_t hash_;
  std::string name_;
  Type type_;
  Extension ext_;
  Classifier classifier_;
  mutable ::zarn::base::OnceFlag propsOnce_;
  mutable bool props_ = false;
};

// The (type, classifier) pair that names a kind of artifact.
struct Attributes {
  Type type;
  Classifier classifier;

  static const Attributes& empty() {
    static const Attributes e{};
    return e;
  }
  bool isEmpty() const noexcept { return type.value().empty() && classifier.value().empty(); }
  bool operator==(const Attributes&) const = default;
  std::size_t hashCode() const noexcept { return type.hashCode() * 31 + classifier.hashCode(); }
  std::string toString() const {
    return "Attributes(" + type.toString() + ", " + classifier.toString() + ")";
  }
};

}  // namespace quarry::core

template <>
struct std::hash<quarry::core::Publication> {
  std::size_t operator()(const quarry::core::Publication& p) const { return p.hashCode(); }
};
