/*
 * Tests how stored credential lists become typed records. Keys parse the JSON into plain text
 * records first and then convert user and password texts into their forms (value, env, file,
 * command), so there are two kinds of failure: JsonReaderError with a byte offset, and
 * MalformedEntry with the conversion messages. The outcome() helper flattens either failure or the
 * result into one string for comparison. The remaining tests check that secrets stay out of
 * messages and text forms, that publishing credentials have their own member set, and how records
 * compare.
 */
#include <gtest/gtest.h>

#include "Support.h"
#include "lib/base/TextForms.h"
#include "lib/jsonpull/JsonReader.h"
#include "toolconfig/Keys.h"

namespace toolconfig {
namespace {

using toolconfig_test::at;
using toolconfig_test::chain;

// Prefixes an error with its type name, so a table row pins the kind of failure as well as its
// message chain. A success is rendered by show().
template <class Entry>
std::string outcome(const Entry& key, std::string_view json) {
  auto r = key.parse(json);
  if (r.isLeft()) return std::string(r.leftValue()->typeName()) + ": " + chain(*r.leftValue());
  return zarn::base::show(r.rightValue());
}

std::string repo(std::string_view json) { return outcome(Keys::repositoryCredentials(), json); }

const std::string kReader = "toolconfig.Key.JsonReaderError: Error parsing config JSON <- ";

// The rendered order is host, user, password, realm, optional, matchHost, httpsOnly,
// passOnRedirect, whatever the order in the JSON. Only host is required, and null is refused for
// it but means absent for the optional members. Names are case-sensitive, so "Host" is an unknown
// member and does not satisfy the requirement. A missing host is noticed at the record's closing
// brace: byte 2 in [{}], byte 13 in [{"Host": "h"}]. A repeated known member is an error, reported
// at the colon after its second name (byte 21).
TEST(CredentialsEntryParse, ShapesOfTheStoredList) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "List()"},
      {"null", "List()"},
      {R"([{"host": "h"}])",
       "List(RepositoryCredentials(h, None, None, None, None, None, None, None))"},
      {R"([{"realm": "R", "host": "h", "user": "value:u", "password": "env:P", "optional": true,
            "matchHost": false, "httpsOnly": null, "passOnRedirect": true}])",
       "List(RepositoryCredentials(h, Some(Value(****)), Some(Env(P)), Some(R), Some(true), "
       "Some(false), None, Some(true)))"},
      {R"([{"host": "h", "user": null, "password": null, "realm": null}])",
       "List(RepositoryCredentials(h, None, None, None, None, None, None, None))"},
      // An empty password text means no password.
      {R"([{"host": "h", "password": ""}])",
       "List(RepositoryCredentials(h, None, None, None, None, None, None, None))"},
      // Unknown members are skipped wherever they stand, whatever they hold, also twice.
      {R"([{"x": {"a": [1, {"b": null}]}, "host": "h", "x": [[]], "Host": "H"}, {"host": "i"}])",
       "List(RepositoryCredentials(h, None, None, None, None, None, None, None), "
       "RepositoryCredentials(i, None, None, None, None, None, None, None))"},
      {R"({"host": "h"})", kReader + at("expected '[' or null", 0)},
      {R"("h")", kReader + at("expected '[' or null", 0)},
      {"[null]", kReader + at("expected '{'", 1)},
      {"[1]", kReader + at("expected '{'", 1)},
      {R"([{"host": "h"},])", kReader + at("expected '{'", 15)},
      {R"([{"host": "h"} {"host": "i"}])", kReader + at("expected ']' or ','", 15)},
      {R"([{host: "h"}])", kReader + at("expected '\"'", 2)},
      {R"([{"host" "h"}])", kReader + at("expected ':'", 9)},
      {R"([{"host": "h" "user": "u"}])", kReader + at("expected '}' or ','", 14)},
      {"[{}]", kReader + at("missing required field \"host\"", 2)},
      {R"([{"Host": "h"}])", kReader + at("missing required field \"host\"", 13)},
      {R"([{"host": null}])", kReader + at("expected '\"'", 10)},
      {R"([{"host": 1}])", kReader + at("expected '\"'", 10)},
      {R"([{"host": "h", "user": 1}])", kReader + at("expected '\"'", 23)},
      {R"([{"host": "h", "optional": "true"}])", kReader + at("illegal boolean", 27)},
      {R"([{"host": "h", "host": "i"}])", kReader + at("duplicated field \"host\"", 21)},
      {R"([{"host": "h"}] [])", kReader + at("expected end of input", 16)},
      {R"([{"host": "h", "x": })", kReader + at("expected value", 20)},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(repo(json), expected) << json;
}

// Conversion goes on after a failure, so one run reports every bad value.
TEST(CredentialsEntryParse, ConversionErrorsOfAllRecordsAreGatheredAndNoRecordIsReturned) {
  const std::string opening = "Malformed repository credentials ";
  const std::string forms =
      " value (expected 'value:\u2026', or 'file:/path', or 'env:ENV_VAR_NAME'): ";
  // The inner reason describes the accepted form without quoting the text that was refused.
  const std::string noForm = "Malformed password value (expected \"value:password\")";
  const std::string entry =
      "toolconfig.Key.MalformedEntry: Malformed entry repositories.credentials, ";
  EXPECT_EQ(repo(R"([{"host": "a", "user": ""}])"), entry + opening + "user" + forms + noForm);
  // Record a gives two errors, b none and c one. They are joined with ", " in record order, and
  // the valid record b is not returned. For c the offset counts from after "command:", so in [1]
  // byte 1 is the digit where a string was due.
  EXPECT_EQ(repo(R"([{"host": "a", "user": "alice", "password": "hunter2"},
                     {"host": "b", "user": "value:ok"},
                     {"host": "c", "password": "command:[1]"}])"),
            entry + opening + "user" + forms + noForm + ", " + opening + "password" + forms +
                noForm + ", " + opening + "password" + forms +
                "Error decoding password command: " + at("expected '\"'", 1));
  // The command forms are accepted although the opening does not name them.
  EXPECT_EQ(
      repo(R"([{"host": "a", "password": "command:pass show a"}])"),
      "List(RepositoryCredentials(a, None, Some(Command(List(pass, show, a))), None, None, None, "
      "None, None))");
}

TEST(CredentialsEntryParse, NothingShowsAStoredSecret) {
  auto r = Keys::repositoryCredentials().parse(
      std::string_view(R"([{"host": "a", "user": "alice", "password": "hunter2"}])"));
  ASSERT_TRUE(r.isLeft());
  // Both texts lack a form prefix and so both fail; the whole chain is searched because a cause
  // could leak what the outer message hides.
  const std::string message = chain(*r.leftValue());
  EXPECT_EQ(message.find("alice"), std::string::npos);
  EXPECT_EQ(message.find("hunter2"), std::string::npos);

  // The record before conversion masks its texts too, including their prefix, so not even the form
  // of the secret shows.
  RepositoryCredentialsAsJson json;
  json.host = "h";
  json.user = "value:alice";
  json.password = "value:hunter2";
  EXPECT_EQ(json.toString(),
            "RepositoryCredentialsAsJson(h, Some(****), Some(****), None, None, None, None, None)");
  PublishCredentialsAsJson pub;
  pub.host = "h";
  // This text has no valid form, yet it is masked like the others, as no conversion has looked at
  // it.
  pub.user = "alice";
  EXPECT_EQ(pub.toString(), "PublishCredentialsAsJson(h, Some(****), None, None, None)");
  auto converted = json.credentials();
  ASSERT_TRUE(converted.isRight());
  EXPECT_EQ(converted.rightValue().toString(),
            "RepositoryCredentials(h, Some(Value(****)), Some(Value(****)), None, None, None, "
            "None, None)");
  // Masking affects the text form only; the value itself stays readable through get().
  EXPECT_EQ(converted.rightValue().password->get().value(), "hunter2");
}

// optional, matchHost and passOnRedirect hold values of the wrong kind here, and the parse still
// succeeds because this kind skips them as unknown. httpsOnly is one of its members and is read.
TEST(CredentialsEntryParse, ThePublishingKindKnowsOnlyItsOwnMembers) {
  EXPECT_EQ(outcome(Keys::publishCredentials(),
                    R"([{"host": "h", "optional": 1, "matchHost": {}, "passOnRedirect": "x",
                         "httpsOnly": true, "user": "env:U"}])"),
            "List(PublishCredentials(h, Some(Env(U)), None, None, Some(true)))");
  EXPECT_EQ(outcome(Keys::publishCredentials(), R"([{"host": "h", "password": "p"}])"),
            "toolconfig.Key.MalformedEntry: Malformed entry publish.credentials, Malformed publish "
            "credentials password value (expected 'value:\u2026', or 'file:/path', or "
            "'env:ENV_VAR_NAME'): Malformed password value (expected \"value:password\")");
}

TEST(CredentialsRecords, EqualityAndHashAreMemberWise) {
  auto parse = [](std::string_view json) {
    return Keys::repositoryCredentials().parse(json).rightValue();
  };
  // The same members in a different order must give equal records and equal hashes.
  auto a = parse(R"([{"host": "h", "user": "env:U", "optional": false}])");
  auto b = parse(R"([{"optional": false, "user": "env:U", "host": "h"}])");
  auto c = parse(R"([{"host": "h", "user": "env:U"}])");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[0].hashCode(), b[0].hashCode());
  EXPECT_NE(a, c);  // an absent flag differs from false
  // The list codec decodes the stored texts unchanged.
  auto records = jsonpull::core::readFromString(
      R"([{"host": "h", "user": "env:U", "password": ""}])",
      jsonpull::core::ReaderConfig::defaults(), RepositoryCredentialsAsJson::listJsonCodec());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].password, std::optional<std::string>(""));
  EXPECT_EQ(records[0].credentialsType(), "repository");
}

}  // namespace
}  // namespace toolconfig
