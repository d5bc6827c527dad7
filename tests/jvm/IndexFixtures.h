#pragma once
// JVM index jars as the index module publishes them, written at test (or benchmark) time: the
// index JSON of both shapes and zip files that hold it under the entry names the JVM manager
// reads (taken from JvmChannel, so that fixtures and loader cannot drift apart).
#include <string>
#include <utility>
#include <vector>

#include "jvm/JvmIndex.h"

namespace jvm_test {

// The per-platform document: JDK name -> version -> descriptor (null for an absent one).
std::string shortIndexJson(const quarry::jvm::JvmIndex::JdkTable& jdks);
// The full document: operating system -> architecture -> JDK key -> version -> descriptor.
std::string fullIndexJson(const quarry::jvm::JvmIndex::Content& content);

// A zip file holding the entries in this order, deflated.
void writeZip(const std::string& file,
              const std::vector<std::pair<std::string, std::string>>& entries);

// The jar of a per-platform index for os and arch.
void writeIndexJar(const std::string& file, const std::string& os, const std::string& arch,
                   const quarry::jvm::JvmIndex::JdkTable& jdks);

}  // namespace jvm_test
