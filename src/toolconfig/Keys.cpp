/*
 * Holds the key objects in a single Table and hands out references into it. The first call of any
 * accessor builds the whole table, including the list of base pointers behind all(); later calls
 * only return a member. The entries describe keys and are constant, so callers share them without
 * copying. A new key needs a member in Table, its address in the all list and an accessor, and
 * nothing but that list makes it visible to code that walks the keys.
 */
#include "toolconfig/Keys.h"

namespace toolconfig {

namespace {

using L = SpecificationLevel;

// Built as one object, in table order, on first use (a function-local static: other threads
// wait for the first one and then share it).
struct Table {
  // The inner braces list the prefix components, outermost first, so the full name here is
  // "publish.user.name". Keep a single pair around them: with a doubled pair, two literals would
  // be taken as the begin and end pointers of one string.
  StringEntry userName{
      {"publish", "user"}, "name", L::EXPERIMENTAL, "The 'name' user detail, used for publishing."};
  StringEntry userEmail{{"publish", "user"},
                        "email",
                        L::EXPERIMENTAL,
                        "The 'email' user detail, used for publishing."};
  StringEntry userUrl{
      {"publish", "user"}, "url", L::EXPERIMENTAL, "The 'url' user detail, used for publishing."};
  // A PasswordEntry stores a description of where the secret comes from, not necessarily the
  // secret. The JSON string must start with a form such as "value:" or "env:"; a bare token is
  // refused with MalformedValue.
  PasswordEntry ghToken{{"github"}, "token", L::EXPERIMENTAL, "GitHub token."};
  PasswordEntry pgpSecretKey{
      {"pgp"}, "secret-key", L::EXPERIMENTAL, "The PGP secret key, used for signing."};
  PasswordEntry pgpSecretKeyPassword{{"pgp"},
                                     "secret-key-password",
                                     L::EXPERIMENTAL,
                                     "The PGP secret key password, used for signing."};
  PasswordEntry pgpPublicKey{
      {"pgp"}, "public-key", L::EXPERIMENTAL, "The PGP public key, used for signing."};
  // An empty prefix adds no component and no dot, so the full name is just "actions".
  BooleanEntry actions{{},
                       "actions",
                       L::IMPLEMENTATION,
                       "Globally enables actionable diagnostics. Enabled by default."};
  BooleanEntry interactive{{},
                           "interactive",
                           L::IMPLEMENTATION,
                           "Globally enables interactive mode (the '--interactive' flag)."};
  // The level is carried as data only: the parse() of a boolean, string, list or password entry
  // does not look at it, so changing it does not alter decoding.
  BooleanEntry power{
      {}, "power", L::MUST, "Globally enables power mode (the '--power' launcher flag)."};
  BooleanEntry suppressDirectivesInMultipleFilesWarning{
      {"suppress-warning"},
      "directives-in-multiple-files",
      L::IMPLEMENTATION,
      "Globally suppresses warnings about directives declared in multiple source files."};
  // The string literals, not the C++ member name, make up the key's name: this one is
  // "suppress-warning.outdated-dependencies-files". Changing a literal changes which stored entry
  // the key stands for, while renaming the member only touches code.
  BooleanEntry suppressOutdatedDependenciessWarning{
      {"suppress-warning"},
      "outdated-dependencies-files",
      L::IMPLEMENTATION,
      "Globally suppresses warnings about outdated dependencies."};
  BooleanEntry suppressExperimentalFeatureWarning{
      {"suppress-warning"},
      "experimental-features",
      L::IMPLEMENTATION,
      "Globally suppresses warnings about experimental features."};
  BooleanEntry suppressDeprecatedFeatureWarning{
      {"suppress-warning"},
      "deprecated-features",
      L::IMPLEMENTATION,
      "Globally suppresses warnings about deprecated features."};
  StringEntry proxyAddress{{"httpProxy"}, "address", L::RESTRICTED, "HTTP proxy address."};
  // Unlike the address, which is a plain JSON string, the user name is read in the password forms:
  // "value:alice" is accepted and "alice" alone is not.
  PasswordEntry proxyUser{
      {"httpProxy"}, "user", L::RESTRICTED, "HTTP proxy user (used for authentication)."};
  PasswordEntry proxyPassword{
      {"httpProxy"}, "password", L::RESTRICTED, "HTTP proxy password (used for authentication)."};
  // The stored value is a JSON array of strings even for a single mirror; a lone JSON string fails
  // to parse, and null gives the empty list.
  StringListEntry repositoryMirrors{{"repositories"},
                                    "mirrors",
                                    L::RESTRICTED,
                                    "Repository mirrors, syntax: repositories.mirrors "
                                    "maven:*=https://repository.company.com/maven"};
  StringListEntry defaultRepositories{
      {"repositories"},
      "default",
      L::RESTRICTED,
      "Default repository, syntax: https://first-repo.company.com https://second-repo.company.com"};
  // One name with a dot in it, not "properties" under "java".
  StringListEntry javaProperties{{},
                                 "java.properties",
                                 L::SHOULD,
                                 "Java properties for the runs of the tool that shares this file."};
  BooleanEntry globalInteractiveWasSuggested{
      {},
      "interactive-was-suggested",
      L::IMPLEMENTATION,
      "Setting indicating if the global interactive mode was already suggested."};
  RepositoryCredentialsEntry repositoryCredentials{
      {"repositories"},
      "credentials",
      L::RESTRICTED,
      "Repository credentials, syntax: repositoryAddress value:user value:password [realm]"};
  // Shares its last component with repositoryCredentials; only the prefix tells
  // "publish.credentials" from "repositories.credentials", so the two have to be compared by full
  // name.
  PublishCredentialsEntry publishCredentials{
      {"publish"},
      "credentials",
      L::EXPERIMENTAL,
      "Publishing credentials, syntax: repositoryAddress value:user value:password [realm]"};

  // These pointers lead into this same Table object. That holds because KeyBase deletes its copy
  // operations, which makes Table impossible to copy or move, so the addresses stay right for its
  // whole life. The list is kept by hand: a member left out still works through its accessor but
  // is absent from all().
  std::vector<const KeyBase*> all{&userName,
                                  &userEmail,
                                  &userUrl,
                                  &ghToken,
                                  &pgpSecretKey,
                                  &pgpSecretKeyPassword,
                                  &pgpPublicKey,
                                  &actions,
                                  &interactive,
                                  &power,
                                  &suppressDirectivesInMultipleFilesWarning,
                                  &suppressOutdatedDependenciessWarning,
                                  &suppressExperimentalFeatureWarning,
                                  &suppressDeprecatedFeatureWarning,
                                  &proxyAddress,
                                  &proxyUser,
                                  &proxyPassword,
                                  &repositoryMirrors,
                                  &defaultRepositories,
                                  &javaProperties,
                                  &globalInteractiveWasSuggested,
                                  &repositoryCredentials,
                                  &publishCredentials};
};

// Building on the first call rather than at program start lets initialisers of static objects in
// other source files use the keys. The codecs the entries ask for are complete before the table
// is, so they are destroyed after it.
const Table& table() {
  static const Table t;
  return t;
}

}  // namespace

// Each accessor returns the same object on every call, so the address of a key can serve as its
// identity.
const StringEntry& Keys::userName() { return table().userName; }
const StringEntry& Keys::userEmail() { return table().userEmail; }
const StringEntry& Keys::userUrl() { return table().userUrl; }
const PasswordEntry& Keys::ghToken() { return table().ghToken; }
const PasswordEntry& Keys::pgpSecretKey() { return table().pgpSecretKey; }
const PasswordEntry& Keys::pgpSecretKeyPassword() { return table().pgpSecretKeyPassword; }
const PasswordEntry& Keys::pgpPublicKey() { return table().pgpPublicKey; }
const BooleanEntry& Keys::actions() { return table().actions; }
const BooleanEntry& Keys::interactive() { return table().interactive; }
const BooleanEntry& Keys::power() { return table().power; }
const BooleanEntry& Keys::suppressDirectivesInMultipleFilesWarning() {
  return table().suppressDirectivesInMultipleFilesWarning;
}
const BooleanEntry& Keys::suppressOutdatedDependenciessWarning() {
  return table().suppressOutdatedDependenciessWarning;
}
const BooleanEntry& Keys::suppressExperimentalFeatureWarning() {
  return table().suppressExperimentalFeatureWarning;
}
const BooleanEntry& Keys::suppressDeprecatedFeatureWarning() {
  return table().suppressDeprecatedFeatureWarning;
}
const StringEntry& Keys::proxyAddress() { return table().proxyAddress; }
const PasswordEntry& Keys::proxyUser() { return table().proxyUser; }
const PasswordEntry& Keys::proxyPassword() { return table().proxyPassword; }
const StringListEntry& Keys::repositoryMirrors() { return table().repositoryMirrors; }
// A second accessor for the repositoryMirrors member; as there is only one object, all() lists it
// once.
const StringListEntry& Keys::repositoriesMirrors() { return table().repositoryMirrors; }
const StringListEntry& Keys::defaultRepositories() { return table().defaultRepositories; }
const StringListEntry& Keys::javaProperties() { return table().javaProperties; }
const BooleanEntry& Keys::globalInteractiveWasSuggested() {
  return table().globalInteractiveWasSuggested;
}
const RepositoryCredentialsEntry& Keys::repositoryCredentials() {
  return table().repositoryCredentials;
}
const PublishCredentialsEntry& Keys::publishCredentials() { return table().publishCredentials; }
// The pointers are owned by the table, so callers must not delete them.
const std::vector<const KeyBase*>& Keys::all() { return table().all; }

}  // namespace toolconfig
