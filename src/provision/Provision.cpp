#include "provision/Provision.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>
#include <tuple>

#include "jvm/JavaHome.h"
#include "jvm/JvmCache.h"
#include "jvm/JvmChannel.h"
#include "jvm/JvmIndex.h"
#include "jvm/Seams.h"
#include "lib/base/Exception.h"
#include "lib/base/FileIo.h"
#include "lib/base/SystemProperties.h"
#include "lib/paths/Path.h"
#include "resolver/api/Artifacts.h"
#include "resolver/api/Fetch.h"
#include "resolver/api/Platform.h"
#include "resolver/api/QuarryEnv.h"
#include "resolver/api/Resolve.h"
#include "resolver/cache/ArchiveCache.h"
#include "resolver/cache/ArtifactError.h"
#include "resolver/config/Credentials.h"
#include "resolver/config/QuarryPaths.h"
#include "resolver/config/SetupProxy.h"
#include "resolver/download/Transport.h"
#include "resolver/maven/MavenRepository.h"
#include "resolver/progress/RefreshLogger.h"
#include "resolver/util/Artifact.h"
#include "toolconfig/ConfigDb.h"
#include "toolconfig/Keys.h"

namespace zarn::provision {

namespace fs = std::filesystem;

namespace {

// A file cache with its defaults that draws download progress on standard error.
quarry::cache::FileCache progressCache() {
  return quarry::cache::FileCache::apply().withLogger(
      quarry::cache::loggers::RefreshLogger::create());
}

// A resolution or download error, in the resolver's own words: its text form (type and
// message) is what the user reads, without the frames of a failure of this program.
class ResolverFailure final : public base::Exception {
 public:
  using Exception::Exception;
};

// The JVM manager's fetch of its index module, through a fetch request on the given cache.
class IndexFetcher final : public quarry::jvm::IndexFetcher {
 public:
  IndexFetcher(quarry::cache::FileCache cache, std::vector<quarry::RepositoryPtr> repositories)
      : cache_(std::move(cache)), repositories_(std::move(repositories)) {}
  quarry::util::Task<quarry::jvm::IndexFetchResult> fetch(
      const quarry::core::ModulePtr& module,
      const quarry::version::VersionConstraintPtr& constraint) const override {
    auto request = quarry::Fetch::apply(cache_)
                       .withDependencies({quarry::core::Dependency::apply(module, constraint)})
                       .withRepositories(repositories_);
    // The module's jar is kept where no checksum vouched for it only when it holds an index.
    auto check = quarry::jvm::JvmIndex::contentCheck();
    auto judged = std::make_shared<const quarry::Artifacts::Transform>(
        [check, module](std::vector<quarry::Artifacts::Entry> entries) {
          for (auto& [dependency, publication, artifact] : entries)
            if (*dependency->module() == *module) artifact = artifact.withContentCheck(check);
          return entries;
        });
    request = request.withArtifacts(request.artifacts().withTransformArtifacts0({judged}));
    return request.ioResult().map([module](const quarry::Fetch::Result& r) {
      quarry::jvm::IndexFetchResult out;
      for (const auto& f : r.files()) out.files.push_back(f.string());
      auto versions = r.resolution()->reconciledVersions();
      for (const auto& [m, v] : versions)
        if (*m == *module) out.reconciledVersion = v->asString();
      return out;
    });
  }
  void reportPickedVersion(const std::string& module, const std::string& version) const override {
    const auto& logger = cache_.logger();
    logger->init(std::nullopt);
    try {
      logger->pickedModuleVersion(module, version);
    } catch (...) {
      logger->stop();
      throw;
    }
    logger->stop();
  }

 private:
  quarry::cache::FileCache cache_;
  std::vector<quarry::RepositoryPtr> repositories_;
};

// An archive cache error as the JDK store passes it on: its own type name and message.
class ArchiveError final : public base::Exception {
 public:
  explicit ArchiveError(const quarry::cache::ArtifactError& e)
      : Exception(e.message()), type_(e.typeName()) {}
  std::string_view typeName() const noexcept override { return type_; }

 private:
  std::string type_;
};

// The JDK store's archives, downloaded and unpacked by the archive cache.
class Archives final : public quarry::jvm::JdkArchives {
 public:
  explicit Archives(quarry::cache::ArchiveCache cache) : cache_(std::move(cache)) {}
  quarry::util::Task<quarry::util::Either<std::exception_ptr, Path>> get(
      const quarry::util::Artifact& artifact) const override {
    using Out = quarry::util::Either<std::exception_ptr, Path>;
    return cache_.get(artifact).run.map([](const auto& r) {
      if (r.isLeft()) return Out::left(std::make_exception_ptr(ArchiveError(*r.leftValue())));
      return Out::right(r.rightValue().string());
    });
  }
  quarry::util::Task<quarry::util::Either<std::exception_ptr, std::optional<Path>>> getIfExists(
      const quarry::util::Artifact& artifact) const override {
    using Out = quarry::util::Either<std::exception_ptr, std::optional<Path>>;
    return cache_.getIfExists(artifact).run.map([](const auto& r) {
      if (r.isLeft()) return Out::left(std::make_exception_ptr(ArchiveError(*r.leftValue())));
      std::optional<Path> p;
      if (r.rightValue()) p = r.rightValue()->string();
      return Out::right(p);
    });
  }
  bool equals(const JdkArchives& other) const override { return this == &other; }
  std::string toString() const override {
    return "ArchiveCache(" + cache_.location().string() + ")";
  }

 private:
  quarry::cache::ArchiveCache cache_;
};

// A proxy's refusal of a request, in the download's words: a 407 to the request itself, or a
// tunnel refused with 407 (or with the 401 some proxies give to a wrong password). The scheme
// and host of the URL the line names after it.
struct Refusal {
  std::string scheme, host;
};
std::optional<Refusal> proxyRefusal(std::string_view line) {
  for (std::string_view mark :
       {"HTTP response code: 407 for URL: ", "CONNECT tunnel failed, response 407",
        "CONNECT tunnel failed, response 401"}) {
    auto at = line.find(mark);
    if (at == std::string_view::npos) continue;
    std::string_view rest = line.substr(at + mark.size());
    rest = rest.substr(std::min({rest.find("http://"), rest.find("https://"), rest.size()}));
    auto url =
        quarry::credentials::UriParts::parse(std::string(rest.substr(0, rest.find_first_of(" )"))));
    if (!url.scheme || !url.host) return std::nullopt;
    return Refusal{*url.scheme, *url.host};
  }
  return std::nullopt;
}

// Where the set-up found the credentials it gave the proxy of a scheme or, when it gave none,
// where they would go: beside the proxy it found. The settings file's proxy entry, the shared
// configuration store, or the system properties the run was given.
std::string whereCredentialsAreSet(const ProxySetup& setup, const std::string& scheme, bool user) {
  const std::string userProperty = scheme + ".proxyUser",
                    passwordProperty = scheme + ".proxyPassword";
  if (!setup.derived.contains(user ? userProperty : scheme + ".proxyHost"))
    return "the system properties " + userProperty + " and " + passwordProperty;
  // The store is read only when the settings file gave no proxy with a user, and sets the
  // proxy up only when it has an address.
  const std::string store = quarry::paths::QuarryPaths::sharedToolConfigFile();
  bool storeRead = std::any_of(setup.files.begin(), setup.files.end(),
                               [&](const auto& file) { return file.first == store; });
  if (storeRead) {
    auto db = toolconfig::ConfigDb::open(store);
    if (db.isRight()) {
      auto address = db.rightValue().get(toolconfig::Keys::proxyAddress());
      if (address.isRight() && address.rightValue() && !address.rightValue()->empty()) {
        std::string where = toolconfig::Keys::proxyUser().fullName() + " and " +
                            toolconfig::Keys::proxyPassword().fullName() +
                            " in the shared configuration store " + store;
        auto password = db.rightValue().get(toolconfig::Keys::proxyPassword());
        if (user && password.isRight() && password.rightValue()) {
          const auto& kind = password.rightValue()->kind();
          if (const auto* env = std::get_if<toolconfig::PasswordOption::Env>(&kind))
            where += ", the password from the environment variable " + env->name;
          else if (const auto* file = std::get_if<toolconfig::PasswordOption::File>(&kind))
            where += ", the password from the file " + file->path.string();
          else if (std::holds_alternative<toolconfig::PasswordOption::Command>(kind))
            where += ", the password from a command";
        }
        return where;
      }
    }
  }
  quarry::proxy::SetupReads again;
  return "<username> and <password> in the <proxy> entry of " +
         quarry::proxy::SetupProxy::settingsFile(again);
}

// The message with a line after the first refusal of a proxy: which proxy (never its
// password), and where the credentials it refused came from, or where they go when none was
// sent. A refusal from a server that is no proxy of this run gets none.
std::string withProxyRefusalExplained(const std::string& message, const ProxySetup& setup) {
  std::size_t start = 0;
  while (start < message.size()) {
    std::size_t end = std::min(message.find('\n', start), message.size());
    std::string_view line(message.data() + start, end - start);
    start = end + 1;
    auto refusal = proxyRefusal(line);
    if (!refusal) continue;
    auto proxy = quarry::cache::Transport::proxyFor(refusal->scheme, refusal->host);
    if (!proxy) return message;
    std::string name = proxy->url.substr(proxy->url.find("://") + 3);
    std::string said(line.substr(0, line.find_first_not_of(' ')));
    said += "  the proxy " + name;
    if (proxy->user)
      said += " refused the user " + *proxy->user + " and the password set by " +
              whereCredentialsAreSet(setup, refusal->scheme, true);
    else
      said += " asks for a user and password, and none is set by " +
              whereCredentialsAreSet(setup, refusal->scheme, false);
    return message.substr(0, end) + "\n" + said + message.substr(end);
  }
  return message;
}

// A POM that names no packaging makes its jar optional, and a jar that is not found is then
// left out without a failure: a daemon classpath without the daemon's own jar cannot start it,
// and is a failed resolution, not a classpath for the launcher to keep.
void requireOwnJar(const quarry::Artifacts::Result& result, const quarry::core::Module& module,
                   const std::string& version) {
  std::vector<std::string> missing;
  for (const auto& d : result.fullDetailedArtifacts0()) {
    if (!d.dependency) continue;
    const auto& m = *d.dependency->module();
    if (m.organization() != module.organization() || m.name() != module.name()) continue;
    if (d.file) return;
    missing.push_back(quarry::util::maskUserInfo(d.artifact.url));
  }
  std::string message = "Error downloading " + module.organization().value() + ":" +
                        module.name().value() + ":" + version;
  if (missing.empty()) message += "\n  no jar of the module was found";
  for (const auto& url : missing) message += "\n  not found: " + url;
  throw ResolverFailure(message);
}

}  // namespace

std::vector<std::string> daemonClasspath(const std::string& version,
                                         const std::vector<std::string>& testRepos) {
  quarry::Platform::ensureInstalled();
  auto cache = progressCache();
  std::vector<quarry::RepositoryPtr> repositories;
  for (const auto& entry : testRepos) {
    if (entry.empty() || entry[0] != '/')
      throw base::IllegalArgument(entry + " is not an absolute path");
    repositories.push_back(quarry::maven::MavenRepository::apply(dupra::Path(entry).toURI()));
  }
  auto defaults = quarry::PlatformResolve::defaultRepositories();
  repositories.insert(repositories.end(), defaults.begin(), defaults.end());

  auto module = quarry::core::Module::apply(quarry::core::Organization("com.corvent"),
                                            quarry::core::ModuleName("zarn-runner-daemon_3"), {});
  auto dependency =
      quarry::core::Dependency::apply(module, quarry::version::VersionConstraint::lazy(version));
  auto request =
      quarry::Resolve::apply(cache).withDependencies({dependency}).withRepositories(repositories);
  const auto& ec = quarry::Platform::globalExecutionContext();
  // One display for both runs: the logger's refresh ends with its last stop and does not start
  // again, so without this bracket the jars would download unseen.
  return cache.logger()->use([&] {
    auto resolution = quarry::ResolveTaskOps::either(request, ec);
    if (resolution.isLeft()) throw ResolverFailure(resolution.leftValue()->toString());
    auto artifacts = quarry::ArtifactsTaskOps::eitherResult(
        quarry::Artifacts::apply(cache).withResolutions({resolution.rightValue()}), ec);
    if (artifacts.isLeft()) throw ResolverFailure(artifacts.leftValue()->toString());
    requireOwnJar(artifacts.rightValue(), *module, version);
    std::vector<std::string> out;
    for (const auto& [artifact, file] : artifacts.rightValue().artifacts())
      out.push_back(fs::absolute(file).lexically_normal().string());
    return out;
  });
}

std::string javaHome(const std::string& jvmId, const std::string& indexVersion) {
  quarry::Platform::ensureInstalled();
  auto cache = progressCache();
  auto archives = quarry::cache::ArchiveCache::apply().withCache(cache);
  auto fetcher =
      std::make_shared<IndexFetcher>(cache, quarry::PlatformResolve::defaultRepositories());
  quarry::jvm::JvmChannel::FromModule channel{
      quarry::jvm::JvmChannel::centralModule(),
      quarry::version::VersionConstraint::lazy(indexVersion)};
  auto store = quarry::jvm::JvmCache::apply()
                   .withArchiveCache(std::make_shared<Archives>(archives))
                   .withIndex(quarry::jvm::JvmIndex::load(fetcher, channel));
  auto finder = quarry::jvm::JavaHome::apply().withCache(store).withUpdate(true);
  auto task = quarry::cache::CacheLogger::Using(cache.logger())
                  .apply(finder.getWithIsSystem(jvmId).map(
                      [](const quarry::jvm::JavaHome::WithIsSystem& w) { return w.second; }));
  auto outcome = task.attempt().unsafeRun(cache.ec());
  if (outcome.isLeft()) std::rethrow_exception(outcome.leftValue());
  return fs::absolute(outcome.rightValue()).lexically_normal().string();
}

int run(int in, int out) {
  Reply reply;
  std::optional<ProxySetup> proxy;
  try {
    std::string text;
    (void)base::readAll(in, text);  // a request cut short fails to parse
    Request request = parseRequest(text);
    for (const auto& [k, v] : request.properties) base::SystemProperties::set(k, v);
    proxy = quarry::PlatformResolve::proxySetup();
    if (request.kind == "proxy" && request.arguments.empty()) {
      // The set-up alone: the launcher's cached classpath and Java home hold.
    } else if (request.kind == "classpath" && !request.arguments.empty()) {
      std::vector<std::string> repos(request.arguments.begin() + 1, request.arguments.end());
      reply.values = daemonClasspath(request.arguments[0], repos);
    } else if (request.kind == "java-home" && request.arguments.size() == 2) {
      reply.values = {javaHome(request.arguments[0], request.arguments[1])};
    } else {
      throw base::IllegalArgument("Unknown provisioning request " + request.kind);
    }
    reply.ok = true;
    reply.proxy = std::move(*proxy);
  } catch (const ResolverFailure& e) {
    reply.message = e.message();
  } catch (...) {
    // Anything else (a cache folder that cannot be made, a JDK that cannot be unpacked) as an
    // uncaught failure is shown: its type and message, then its causes, one line each. The
    // message alone is often a bare path.
    reply.message = base::causeChainLines(std::current_exception());
  }
  if (!reply.ok && proxy) {
    try {
      reply.message = withProxyRefusalExplained(reply.message, *proxy);
    } catch (...) {
      // A store that cannot be read again leaves the message as the failure said it.
    }
  }
  (void)base::writeAll(out, renderReply(reply));
  return reply.ok ? 0 : 1;
}

}  // namespace zarn::provision
