#pragma once
// The fixed table of every key the shared configuration file knows, built once on first use.
// The resolver reads defaultRepositories, repositoryMirrors, proxyAddress, proxyUser,
// proxyPassword and repositoryCredentials; the others belong to the file format shared with
// the other tool and are here so that the table is complete.
//
//   db.get(toolconfig::Keys::proxyAddress());   // Either<ConfigDbFormatError, optional<string>>
#include <vector>

#include "toolconfig/Credentials.h"
#include "toolconfig/Key.h"
#include "toolconfig/PasswordOption.h"

namespace toolconfig {

class Keys {
 public:
  static const StringEntry& userName();
  static const StringEntry& userEmail();
  static const StringEntry& userUrl();
  static const PasswordEntry& ghToken();
  static const PasswordEntry& pgpSecretKey();
  static const PasswordEntry& pgpSecretKeyPassword();
  static const PasswordEntry& pgpPublicKey();
  static const BooleanEntry& actions();
  static const BooleanEntry& interactive();
  static const BooleanEntry& power();
  static const BooleanEntry& suppressDirectivesInMultipleFilesWarning();
  static const BooleanEntry& suppressOutdatedDependenciessWarning();
  static const BooleanEntry& suppressExperimentalFeatureWarning();
  static const BooleanEntry& suppressDeprecatedFeatureWarning();
  static const StringEntry& proxyAddress();
  static const PasswordEntry& proxyUser();
  static const PasswordEntry& proxyPassword();
  // repositoryMirrors and repositoriesMirrors are the same key object.
  static const StringListEntry& repositoryMirrors();
  static const StringListEntry& repositoriesMirrors();
  static const StringListEntry& defaultRepositories();
  static const StringListEntry& javaProperties();
  static const BooleanEntry& globalInteractiveWasSuggested();
  static const RepositoryCredentialsEntry& repositoryCredentials();
  static const PublishCredentialsEntry& publishCredentials();

  // Every key once, in the order the table builds them.
  static const std::vector<const KeyBase*>& all();
};

}  // namespace toolconfig
