#pragma once
// The language's core modules resolved from the alternative organisation that publishes the
// same names: "org.scala-lang" modules among the five swappable names, without attributes,
// become "org.typelevel" modules. One way only.
#include <functional>
#include <memory>
#include <set>

#include "resolver/core/Coordinates.h"
#include "resolver/core/Dependency.h"
#include "resolver/core/Module.h"

namespace quarry::internal {

struct Typelevel {
  using Mapper =
      std::shared_ptr<const std::function<core::DependencyPtr(const core::DependencyPtr&)>>;

  // "scala-compiler", "scala-library", "scala-library-all", "scala-reflect", "scalap".
  static const std::set<core::ModuleName>& modules();
  static core::ModulePtr swap(const core::ModulePtr& module);
  // The same dependency with its module swapped; the dependency itself when nothing changes.
  static core::DependencyPtr swap(const core::DependencyPtr& dependency);
  // The swap as a resolution's dependency mapping, one shared function.
  static const Mapper& swapMapper();
};

}  // namespace quarry::internal
