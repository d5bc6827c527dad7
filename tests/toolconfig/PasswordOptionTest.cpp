#include <gtest/gtest.h>
#include <stdlib.h>

#include <unordered_set>

#include "Support.h"
#include "lib/base/TextForms.h"
#include "lib/paths/Files.h"
#include "support/TempDir.h"
#include "toolconfig/Keys.h"
#include "toolconfig/PasswordOption.h"

namespace toolconfig {
namespace {

using toolconfig_test::at;
using toolconfig_test::chain;

// The option's text form, or "error: " and the parse error.
std::string parsed(std::string_view text) {
  auto r = PasswordOption::parse(text);
  return r.isLeft() ? "error: " + r.leftValue() : r.rightValue().toString();
}

// The secret's value, or "raised: " and the message of what get() raised.
std::string resolved(std::string_view text) {
  auto r = PasswordOption::parse(text);
  if (r.isLeft()) return "error: " + r.leftValue();
  try {
    return r.rightValue().get().value();
  } catch (const zarn::base::Exception& e) {
    return "raised: " + std::string(e.typeName()) + ": " + e.message();
  }
}

TEST(PasswordOptionParse, PrefixesDecideAndTheRestIsTakenVerbatim) {
  const std::string malformed = "error: Malformed password value (expected \"value:password\")";
  const std::string decoding = "error: Error decoding password command: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"value:hunter2", "Value(****)"},
      {"value:", "Value(****)"},
      {"file:/run/secret", "File(/run/secret)"},
      {"file:relative/secret", "File(relative/secret)"},
      {"env:REPO_PASSWORD", "Env(REPO_PASSWORD)"},
      {"env:", "Env()"},
      {"command:pass show repo", "Command(List(pass, show, repo))"},
      {"command:a \t b", "Command(List(a, b))"},
      {"command: a b", "Command(List(, a, b))"},
      {"command:a b \n", "Command(List(a, b))"},
      {"command:", "Command(List())"},      // one empty word
      {"command: \t ", "Command(List())"},  // no words
      {"command: [\"a b\"]", "Command(List(, [\"a, b\"]))"},
      {R"(command:["a b", "c\"d", "\u00e9"])", "Command(List(a b, c\"d, \u00e9))"},
      {"command:[]", "Command(List())"},
      {"command:[\"a\",]", decoding + at("expected '\"'", 5)},
      {"command:[\"a\", 1]", decoding + at("expected '\"'", 6)},
      {"command:[\"a\"] x", decoding + at("expected end of input", 6)},
      {"command:[\"a\" \"b\"]", decoding + at("expected ']' or ','", 5)},
      {"Value:x", malformed},
      {"ENV:X", malformed},
      {"hunter2", malformed},
      {"", malformed},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parsed(text), expected) << text;
  // The one empty word and the empty list differ although both show as List().
  EXPECT_EQ(PasswordOption::parse("command:").rightValue().as<PasswordOption::Command>().command,
            std::vector<std::string>{""});
  EXPECT_TRUE(PasswordOption::parse("command: ")
                  .rightValue()
                  .as<PasswordOption::Command>()
                  .command.empty());
}

TEST(PasswordOptionParse, ARestBeginningWithAnotherPrefixBelongsToTheFirstForm) {
  auto v = PasswordOption::parse("value:env:HOME").rightValue();
  ASSERT_TRUE(v.is<PasswordOption::Value>());
  EXPECT_EQ(v.get().value(), "env:HOME");
  EXPECT_EQ(parsed("file:value:x"), "File(value:x)");
  EXPECT_EQ(parsed(std::string("file:a\0b", 8)),
            "error: Malformed password file path (it holds a NUL character)");
}

TEST(PasswordOptionRecord, EqualityHashAndSecretMasking) {
  auto p = [](std::string_view t) { return PasswordOption::parse(t).rightValue(); };
  EXPECT_EQ(p("value:a"), p("value:a"));
  EXPECT_NE(p("value:a"), p("value:b"));
  EXPECT_NE(p("env:a"), p("file:a"));
  EXPECT_EQ(p("command:a b"), p("command:[\"a\",\"b\"]"));
  EXPECT_EQ(p("value:a").hashCode(), p("value:b").hashCode());  // the secret never shapes it
  EXPECT_EQ(p("env:X").hashCode(), p("env:X").hashCode());
  EXPECT_EQ(Secret("a"), Secret("a"));
  EXPECT_NE(Secret("a"), Secret("b"));
  EXPECT_EQ(Secret("a").hashCode(), 0u);
  EXPECT_EQ(Secret("a").hashCode(), Secret("other").hashCode());
  EXPECT_EQ(zarn::base::show(Secret("hunter2")), "****");
  EXPECT_EQ(zarn::base::show(std::optional<PasswordOption>(p("value:hunter2"))),
            "Some(Value(****))");
  std::unordered_set<PasswordOption> set{p("value:a"), p("value:a"), p("env:A")};
  EXPECT_EQ(set.size(), 2u);
}

TEST(PasswordOptionGet, FileAndEnvironmentAreReadOnEveryCall) {
  zarn::testing::TempDir tmpDir;
  const dupra::Path dir{tmpDir.path()};
  auto file = dir / "secret";
  dupra::write(file, "line one\n");
  auto option = PasswordOption::parse("file:" + file.toString()).rightValue();
  EXPECT_EQ(option.get().value(), "line one\n");
  dupra::write.over(file, "changed\xff");
  EXPECT_EQ(option.get().value(), "changed\xEF\xBF\xBD");
  EXPECT_EQ(resolved("file:" + (dir / "missing").toString())
                .rfind("raised: java.nio.file.NoSuchFileException", 0),
            0u);
  EXPECT_EQ(resolved("file:" + dir.toString()).rfind("raised: java.", 0), 0u);

  ::setenv("ZARN_TOOLCONFIG_TEST_SECRET", "", 1);
  EXPECT_EQ(resolved("env:ZARN_TOOLCONFIG_TEST_SECRET"), "");
  ::setenv("ZARN_TOOLCONFIG_TEST_SECRET", "s3cret", 1);
  EXPECT_EQ(resolved("env:ZARN_TOOLCONFIG_TEST_SECRET"), "s3cret");
  ::unsetenv("ZARN_TOOLCONFIG_TEST_SECRET");
  EXPECT_EQ(resolved("env:ZARN_TOOLCONFIG_TEST_SECRET"),
            "raised: java.lang.RuntimeException: Error: environment variable "
            "ZARN_TOOLCONFIG_TEST_SECRET not set");
}

TEST(PasswordOptionGet, CommandsRunWithoutAShellAndKeepTheirWords) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"command:printf %s|%s| one two", "one|two|"},
      // No shell: no expansion, no re-splitting of a word that holds blanks.
      {"command:echo $HOME;", "$HOME;\n"},
      {R"(command:["printf", "%s|", "a b", "c;d"])", "a b|c;d|"},
      {"command:sh -c \"exit 3\"",
       "raised: java.lang.RuntimeException: Error running command sh -c \"exit 3\" (exit code: 2)"},
      {R"(command:["sh", "-c", "echo partial; exit 3"])",
       "raised: java.lang.RuntimeException: Error running command sh -c echo partial; exit 3 (exit "
       "code: 3)"},
      {"command:[]",
       "raised: java.lang.RuntimeException: Error running command: the command has no words"},
      {"command: ",
       "raised: java.lang.RuntimeException: Error running command: the command has no words"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(resolved(text), expected) << text;
  // A program that cannot start raises the platform's start error.
  EXPECT_EQ(resolved("command:/nonexistent/zarn-secret-tool")
                .rfind("raised: java.io.IOException: Cannot run program", 0),
            0u);
  EXPECT_EQ(resolved("command:").rfind("raised: java.io.IOException: Cannot run program", 0), 0u);
}

TEST(PasswordOptionGet, CommandOutputPastTheCapEndsTheCommand) {
  const std::string cap = std::to_string(PasswordOption::maxCommandOutput + 1);
  EXPECT_EQ(resolved(R"(command:["head", "-c", ")" + cap + R"(", "/dev/zero"])"),
            "raised: java.lang.RuntimeException: Error running command head -c " + cap +
                " /dev/zero (output larger than 64 MiB)");
  // A producer that would never stop on its own is ended too.
  EXPECT_EQ(resolved("command:cat /dev/zero"),
            "raised: java.lang.RuntimeException: Error running command cat /dev/zero (output "
            "larger than 64 MiB)");
  const std::string exact = std::to_string(PasswordOption::maxCommandOutput);
  EXPECT_EQ(resolved(R"(command:["head", "-c", ")" + exact + R"(", "/dev/zero"])").size(),
            PasswordOption::maxCommandOutput);
}

TEST(PasswordEntryParse, StoredStringsBecomeOptionsAndNothingShowsTheText) {
  const auto& key = Keys::proxyPassword();
  auto ok = key.parse(std::string_view(R"( "env:PROXY_PASSWORD")"));
  ASSERT_TRUE(ok.isRight());
  EXPECT_EQ(ok.rightValue().toString(), "Env(PROXY_PASSWORD)");
  // An option naming an unset variable decodes: nothing is resolved here.
  EXPECT_TRUE(key.parse(std::string_view(R"("env:ZARN_TOOLCONFIG_UNSET_VARIABLE")")).isRight());

  auto bare = key.parse(std::string_view(R"("hunter2")"));
  ASSERT_TRUE(bare.isLeft());
  EXPECT_EQ(bare.leftValue()->typeName(), "toolconfig.Key.MalformedValue");
  EXPECT_EQ(chain(*bare.leftValue()),
            "Malformed value '****' for the 'httpProxy.password' entry. Malformed password value "
            "(expected \"value:password\")");

  for (const char* json :
       {"null", "1", "true", R"(["command:x"])", R"({"a":"b"})", R"("value:x)"}) {
    auto r = key.parse(std::string_view(json));
    ASSERT_TRUE(r.isLeft()) << json;
    EXPECT_EQ(r.leftValue()->typeName(), "toolconfig.Key.JsonReaderError") << json;
    EXPECT_EQ(chain(*r.leftValue()).find("value:x"), std::string::npos);
  }
}

}  // namespace
}  // namespace toolconfig
