/*
 * Redirects the language's core modules to another organisation, leaving other modules as they
 * are. The mapper calls the dependency swap, which calls the module swap and rebuilds the
 * dependency only if the module changed.
 */
#include "resolver/params/Typelevel.h"

namespace quarry::internal {

const std::set<core::ModuleName>& Typelevel::modules() {
  static const std::set<core::ModuleName> names{
      core::ModuleName("scala-compiler"), core::ModuleName("scala-library"),
      core::ModuleName("scala-library-all"), core::ModuleName("scala-reflect"),
      core::ModuleName("scalap")};
  return names;
}

core::ModulePtr Typelevel::swap(const core::ModulePtr& module) {
  if (module->organization().value() != "org.scala-lang") return module;
  if (!modules().count(module->name())) return module;
  if (!module->attributes().empty()) return module;
  return core::Module::apply(core::Organization("org.typelevel"), module->name(),
                             module->attributes());
}

core::DependencyPtr Typelevel::swap(const core::DependencyPtr& dependency) {
  core::ModulePtr swapped = swap(dependency->module());
  // Compares pointers, not values: the module swap hands back the very pointer it was given when
  // it changes nothing, so an unaffected dependency is returned without a copy.
  if (swapped == dependency->module()) return dependency;
  return dependency->withModule(std::move(swapped));
}

const Typelevel::Mapper& Typelevel::swapMapper() {
  static const Mapper mapper =
      std::make_shared<const std::function<core::DependencyPtr(const core::DependencyPtr&)>>(
          [](const core::DependencyPtr& d) { return swap(d); });
  return mapper;
}

}  // namespace quarry::internal
