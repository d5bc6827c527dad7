/*
 * Checks the move of Scala language modules from one organisation to another, first on bare
 * modules and then on a whole dependency. Both sides are built by the same helper and compared by
 * value through dereferenced pointers. The dependency test goes through the mapper object, while
 * the module test calls swap directly.
 */
#include <gtest/gtest.h>

#include "resolver/params/Typelevel.h"
#include "resolver/version/VersionConstraint.h"

namespace quarry::internal {
namespace {

using core::Module;
using core::ModuleName;
using core::Organization;

core::ModulePtr mod(const std::string& org, const std::string& name,
                    Module::AttributeMap attributes = {}) {
  return Module::apply(Organization(org), ModuleName(name), std::move(attributes));
}

TEST(Typelevel, SwapsOnlyTheLanguageModulesOfTheOriginalOrganisation) {
  struct Case {
    core::ModulePtr in;
    core::ModulePtr out;
  };
  // Organisation, name and attributes must fit together: the first three rows are swapped, the
  // last five come back as they went in. An attribute alone blocks the swap, and
  // org.scala-lang.modules shows that the organisation is not matched by prefix.
  const Case cases[] = {
      {mod("org.scala-lang", "scala-library"), mod("org.typelevel", "scala-library")},
      {mod("org.scala-lang", "scala-library-all"), mod("org.typelevel", "scala-library-all")},
      {mod("org.scala-lang", "scalap"), mod("org.typelevel", "scalap")},
      {mod("org.scala-lang", "scala-library", {{"scalaVersion", "2.13"}}),
       mod("org.scala-lang", "scala-library", {{"scalaVersion", "2.13"}})},
      {mod("org.scala-lang", "scala3-library_3"), mod("org.scala-lang", "scala3-library_3")},
      {mod("org.scala-lang", "scala-actors"), mod("org.scala-lang", "scala-actors")},
      {mod("org.typelevel", "scala-library"), mod("org.typelevel", "scala-library")},
      {mod("org.scala-lang.modules", "scala-library"),
       mod("org.scala-lang.modules", "scala-library")},
  };
  for (const auto& c : cases) EXPECT_EQ(*Typelevel::swap(c.in), *c.out) << c.in->repr();
}

TEST(Typelevel, DependencyKeepsEveryOtherField) {
  auto d = core::Dependency::apply(mod("org.scala-lang", "scala-reflect"),
                                   version::VersionConstraint::lazy("2.13.1"))
               ->withOptional(true)
               ->withTransitive(false);
  auto swapped = (*Typelevel::swapMapper())(d);
  EXPECT_EQ(*swapped->module(), *mod("org.typelevel", "scala-reflect"));
  EXPECT_EQ(swapped->versionConstraint()->asString(), "2.13.1");
  EXPECT_TRUE(swapped->optional());
  EXPECT_FALSE(swapped->transitive());
  EXPECT_EQ(*swapped, *d->withModule(mod("org.typelevel", "scala-reflect")));
  auto other =
      core::Dependency::apply(mod("org.example", "lib"), version::VersionConstraint::lazy("1.0"));
  // The handles themselves are compared here, not what they point to.
  EXPECT_EQ(Typelevel::swap(other), other);
}

}  // namespace
}  // namespace quarry::internal
