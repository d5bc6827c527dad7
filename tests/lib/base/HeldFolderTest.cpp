// A held folder is reached through the descriptor it was checked by: renaming it, or a folder
// above it, and putting another folder in its place changes nothing that is read or written
// below it; the texts a user reads name it by its own path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "lib/base/ExitCode.h"
#include "lib/base/FileIo.h"
#include "lib/base/HeldFolder.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using zarn::base::HeldFolder;
using zarn::base::readFile;
using zarn::base::shownPaths;
using zarn::testing::TempDir;

TEST(HeldFolder, ARenameOnTheWayChangesNothingBelowItAndTextsShowItsPath) {
  TempDir d;
  const std::string project = d / "project";
  fs::create_directories(project);
  const std::string out = project + "/out";
  const HeldFolder& held = HeldFolder::hold(out, 0755);
  EXPECT_EQ(held.path(), out);
  EXPECT_TRUE(fs::is_directory(out));
  zarn::base::writeNewFile(held.access() + "/state", "mine", 0600);

  // The folder, and then the project above it, are moved aside and others take their places,
  // with a planted file where the state was.
  fs::rename(out, project + "/moved");
  d.file("project/out/state", "planted");
  fs::rename(project, d / "project-moved");
  d.file("project/out/state", "planted");

  EXPECT_EQ(readFile(held.access() + "/state"), "mine");
  zarn::base::writeNewFile(held.access() + "/written", "later", 0600);
  EXPECT_EQ(readFile(d / "project-moved/moved/written"), "later");
  EXPECT_FALSE(fs::exists(out + "/written"));

  // Named as the user knows it, also where another descriptor's number begins alike.
  EXPECT_EQ(shownPaths(held.access()), out);
  EXPECT_EQ(shownPaths("cannot read " + held.access() + "/state: gone"),
            "cannot read " + out + "/state: gone");
  const std::string another = held.access() + "7/state";
  EXPECT_EQ(shownPaths(another), another);
  std::FILE* report = std::tmpfile();
  ASSERT_NE(report, nullptr);
  zarn::base::reportLine(report, held.access() + "/state is not a regular file");
  std::rewind(report);
  char line[4096] = {};
  ASSERT_NE(std::fgets(line, sizeof line, report), nullptr);
  std::fclose(report);
  EXPECT_EQ(std::string(line), out + "/state is not a regular file\n");

  EXPECT_EQ(HeldFolder::find(out), &held);
  EXPECT_EQ(HeldFolder::find(project + "/elsewhere"), nullptr);
}
