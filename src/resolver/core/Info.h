/*
 * Groups plain value records under one aggregate that owns all its texts. The nested records are
 * built through their own apply functions or by braces, and Info::apply assembles the whole from
 * them. Equality is memberwise at each level, and the hash and text form follow the same fields.
 */
#pragma once
// Descriptive data of a module descriptor: description, home page, developers, licences,
// publication time and source control.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/TextForms.h"
#include "resolver/version/Versions.h"

namespace quarry::core {

struct Info {
  struct Developer {
    // Three fields of one type are filled by position, so reordering them would still compile
    // while swapping their contents.
    std::string id, name, url;
    static Developer apply(std::string id, std::string name, std::string url) {
      return Developer{std::move(id), std::move(name), std::move(url)};
    }
    bool operator==(const Developer&) const = default;
    std::string toString() const { return "Developer(" + id + ", " + name + ", " + url + ")"; }
  };
  struct License {
    std::string name;
    // An absent text and an empty one are different values: they compare unequal and only the
    // absent one is nullopt.
    std::optional<std::string> url, distribution, comments;
    static License apply(std::string name, std::optional<std::string> url,
                         std::optional<std::string> distribution,
                         std::optional<std::string> comments) {
      return License{std::move(name), std::move(url), std::move(distribution), std::move(comments)};
    }
    bool operator==(const License&) const = default;
    std::string toString() const {
      using zarn::base::show;
      return "License(" + name + ", " + show(url) + ", " + show(distribution) + ", " +
             show(comments) + ")";
    }
  };
  struct Scm {
    std::optional<std::string> url, connection, developerConnection;
    static Scm apply(std::optional<std::string> url, std::optional<std::string> connection,
                     std::optional<std::string> developerConnection) {
      return Scm{std::move(url), std::move(connection), std::move(developerConnection)};
    }
    bool operator==(const Scm&) const = default;
    std::string toString() const {
      using zarn::base::show;
      return "Scm(" + show(url) + ", " + show(connection) + ", " + show(developerConnection) + ")";
    }
  };

  std::string description;
  std::string homePage;
  // Order counts: the same developers listed differently make unequal values.
  std::vector<Developer> developers;
  std::optional<Versions::DateTime> publication;
  std::optional<Scm> scm;
  // Info::apply fills only name and url here; the other two license fields have to be set on the
  // entries themselves.
  std::vector<License> licenseInfo;

  // Note the argument order: licences, as (name, url) pairs, come third.
  static Info apply(std::string description, std::string homePage,
                    const std::vector<std::pair<std::string, std::optional<std::string>>>& licenses,
                    std::vector<Developer> developers,
                    std::optional<Versions::DateTime> publication, std::optional<Scm> scm);
  // One shared instance, built on the first call; copy it to get a value that can be changed.
  static const Info& empty();

  // A new field joins this comparison by itself, unlike hashCode, which still gives equal values
  // equal hashes if it misses one but tells fewer values apart.
  bool operator==(const Info&) const = default;
  std::size_t hashCode() const noexcept;
  std::string toString() const;
};

}  // namespace quarry::core
