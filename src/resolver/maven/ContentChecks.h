#pragma once
// How the cache judges the Maven files a repository reads where no checksum vouched for them
// (util::ContentCheck): a POM, a module's maven-metadata.xml and a snapshot version's are kept
// only when they read as the repository reads them. A login page served as a POM would
// otherwise stay in the cache and fail every later run.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "resolver/util/Artifact.h"

namespace quarry::maven {

// A check of a file's text, as a fetch gives it (read whole, invalid UTF-8 replaced): read
// says why the text is not `what` ("an Ivy file"), or nothing when it is. A failure thrown
// while reading the text is a refusal with its message.
std::shared_ptr<const util::ContentCheck> textCheck(
    std::string what, std::optional<std::string> (*read)(const std::string& text));

// "a POM", as MavenRepositoryInternal::readPom reads it.
const std::shared_ptr<const util::ContentCheck>& pomCheck();
// "a Maven metadata file": a module's version listing, a snapshot version's versioning.
const std::shared_ptr<const util::ContentCheck>& versionsMetadataCheck();
const std::shared_ptr<const util::ContentCheck>& snapshotMetadataCheck();

}  // namespace quarry::maven
