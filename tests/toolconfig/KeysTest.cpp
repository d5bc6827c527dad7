#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <typeinfo>

#include "toolconfig/Keys.h"

namespace toolconfig {
namespace {

std::string kindOf(const KeyBase* k) {
  if (dynamic_cast<const StringEntry*>(k)) return "string";
  if (dynamic_cast<const StringListEntry*>(k)) return "string list";
  if (dynamic_cast<const BooleanEntry*>(k)) return "boolean";
  if (dynamic_cast<const PasswordEntry*>(k)) return "password";
  if (dynamic_cast<const RepositoryCredentialsEntry*>(k)) return "repository credentials";
  if (dynamic_cast<const PublishCredentialsEntry*>(k)) return "publishing credentials";
  return "?";
}

TEST(KeysTable, EveryKeyInTableOrderWithItsNameKindAndLevel) {
  // The first use may come from several threads at once: all see one table.
  std::vector<std::thread> threads;
  std::vector<const std::vector<const KeyBase*>*> seen(6);
  for (int i = 0; i < 6; ++i) threads.emplace_back([&, i] { seen[i] = &Keys::all(); });
  for (auto& t : threads) t.join();
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);

  struct Row {
    const KeyBase* key;
    std::vector<std::string> prefix;
    std::string name, fullName, kind;
    SpecificationLevel level;
  };
  using L = SpecificationLevel;
  const std::vector<Row> rows = {
      {&Keys::userName(),
       {"publish", "user"},
       "name",
       "publish.user.name",
       "string",
       L::EXPERIMENTAL},
      {&Keys::userEmail(),
       {"publish", "user"},
       "email",
       "publish.user.email",
       "string",
       L::EXPERIMENTAL},
      {&Keys::userUrl(), {"publish", "user"}, "url", "publish.user.url", "string", L::EXPERIMENTAL},
      {&Keys::ghToken(), {"github"}, "token", "github.token", "password", L::EXPERIMENTAL},
      {&Keys::pgpSecretKey(), {"pgp"}, "secret-key", "pgp.secret-key", "password", L::EXPERIMENTAL},
      {&Keys::pgpSecretKeyPassword(),
       {"pgp"},
       "secret-key-password",
       "pgp.secret-key-password",
       "password",
       L::EXPERIMENTAL},
      {&Keys::pgpPublicKey(), {"pgp"}, "public-key", "pgp.public-key", "password", L::EXPERIMENTAL},
      {&Keys::actions(), {}, "actions", "actions", "boolean", L::IMPLEMENTATION},
      {&Keys::interactive(), {}, "interactive", "interactive", "boolean", L::IMPLEMENTATION},
      {&Keys::power(), {}, "power", "power", "boolean", L::MUST},
      {&Keys::suppressDirectivesInMultipleFilesWarning(),
       {"suppress-warning"},
       "directives-in-multiple-files",
       "suppress-warning.directives-in-multiple-files",
       "boolean",
       L::IMPLEMENTATION},
      {&Keys::suppressOutdatedDependenciessWarning(),
       {"suppress-warning"},
       "outdated-dependencies-files",
       "suppress-warning.outdated-dependencies-files",
       "boolean",
       L::IMPLEMENTATION},
      {&Keys::suppressExperimentalFeatureWarning(),
       {"suppress-warning"},
       "experimental-features",
       "suppress-warning.experimental-features",
       "boolean",
       L::IMPLEMENTATION},
      {&Keys::suppressDeprecatedFeatureWarning(),
       {"suppress-warning"},
       "deprecated-features",
       "suppress-warning.deprecated-features",
       "boolean",
       L::IMPLEMENTATION},
      {&Keys::proxyAddress(),
       {"httpProxy"},
       "address",
       "httpProxy.address",
       "string",
       L::RESTRICTED},
      {&Keys::proxyUser(), {"httpProxy"}, "user", "httpProxy.user", "password", L::RESTRICTED},
      {&Keys::proxyPassword(),
       {"httpProxy"},
       "password",
       "httpProxy.password",
       "password",
       L::RESTRICTED},
      {&Keys::repositoryMirrors(),
       {"repositories"},
       "mirrors",
       "repositories.mirrors",
       "string list",
       L::RESTRICTED},
      {&Keys::defaultRepositories(),
       {"repositories"},
       "default",
       "repositories.default",
       "string list",
       L::RESTRICTED},
      {&Keys::javaProperties(), {}, "java.properties", "java.properties", "string list", L::SHOULD},
      {&Keys::globalInteractiveWasSuggested(),
       {},
       "interactive-was-suggested",
       "interactive-was-suggested",
       "boolean",
       L::IMPLEMENTATION},
      {&Keys::repositoryCredentials(),
       {"repositories"},
       "credentials",
       "repositories.credentials",
       "repository credentials",
       L::RESTRICTED},
      {&Keys::publishCredentials(),
       {"publish"},
       "credentials",
       "publish.credentials",
       "publishing credentials",
       L::EXPERIMENTAL},
  };
  ASSERT_EQ(Keys::all().size(), rows.size());
  std::set<std::string> fullNames;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(Keys::all()[i], r.key) << r.fullName;
    EXPECT_EQ(r.key->prefix(), r.prefix) << r.fullName;
    EXPECT_EQ(r.key->name(), r.name);
    EXPECT_EQ(r.key->fullName(), r.fullName);
    EXPECT_EQ(kindOf(r.key), r.kind) << r.fullName;
    EXPECT_EQ(r.key->specificationLevel(), r.level) << r.fullName;
    EXPECT_FALSE(r.key->description().empty());
    fullNames.insert(r.fullName);
  }
  EXPECT_EQ(fullNames.size(), rows.size());
  EXPECT_EQ(&Keys::repositoryMirrors(), &Keys::repositoriesMirrors());
  EXPECT_EQ(Keys::proxyPassword().description(), "HTTP proxy password (used for authentication).");
  EXPECT_EQ(toString(SpecificationLevel::RESTRICTED), "RESTRICTED");
}

}  // namespace
}  // namespace toolconfig
