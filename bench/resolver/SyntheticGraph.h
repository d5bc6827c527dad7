#pragma once
// The synthetic graph the resolver benchmarks resolve: N modules of three versions each, with
// ranges, managed versions, a shared parent and an imported bill of materials.
#include <memory>
#include <string>

#include "resolver/engine/fixture/Fixture.h"

namespace quarry::bench {

// "org.bench:m" + i.
std::string moduleName(int i);
std::shared_ptr<quarry::core::fixture::InMemoryRepository> graph(int n);

}  // namespace quarry::bench
