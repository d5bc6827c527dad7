#include "resolver/api/Artifacts.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "resolver/api/Platform.h"
#include "resolver/cache/CacheLogger.h"

namespace quarry {

using util::Artifact;
using util::Task;

namespace {
struct ArtifactHash {
  std::size_t operator()(const Artifact& a) const { return a.hashCode(); }
};

bool samePublication(const Artifacts::Publication& a, const Artifacts::Publication& b) {
  if (a.index() != b.index()) return false;
  if (auto* p = std::get_if<core::PublicationPtr>(&a)) {
    const auto& q = std::get<core::PublicationPtr>(b);
    return p->get() == q.get() || (*p && q && **p == *q);
  }
  return std::get<core::VariantPublication>(a) == std::get<core::VariantPublication>(b);
}

bool sameDownload(const Artifacts::Download& a, const Artifacts::Download& b) {
  return a.first == b.first && a.second == b.second;
}
}  // namespace

std::vector<Artifacts::Download> Artifacts::Result::fullArtifacts() const {
  std::vector<Download> all;
  std::unordered_map<Artifact, std::vector<std::size_t>, ArtifactHash> seen;
  auto add = [&](Download d) {
    auto& at = seen[d.first];
    for (std::size_t i : at)
      if (sameDownload(all[i], d)) return;
    at.push_back(all.size());
    all.push_back(std::move(d));
  };
  for (const auto& d : fullDetailedArtifacts0_) add({d.artifact, d.file});
  for (const auto& d : fullExtraArtifacts_) add(d);
  return all;
}

std::vector<std::pair<Artifact, Artifacts::File>> Artifacts::Result::artifacts() const {
  std::vector<std::pair<Artifact, File>> out;
  for (auto& [a, f] : fullArtifacts())
    if (f) out.emplace_back(a, *f);
  return out;
}

Artifacts Artifacts::apply(cache::FileCache cache) {
  Platform::ensureInstalled();
  return Artifacts(std::move(cache));
}

Artifacts Artifacts::withResolutions(std::vector<core::ResolutionPtr> resolutions) const {
  Artifacts a = *this;
  a.resolutions_ = std::move(resolutions);
  return a;
}
Artifacts Artifacts::withClassifiers(std::set<core::Classifier> classifiers) const {
  Artifacts a = *this;
  a.classifiers_ = std::move(classifiers);
  return a;
}
Artifacts Artifacts::withMainArtifactsOpt(std::optional<bool> main) const {
  Artifacts a = *this;
  a.mainArtifactsOpt_ = main;
  return a;
}
Artifacts Artifacts::withArtifactTypesOpt(std::optional<std::set<core::Type>> types) const {
  Artifacts a = *this;
  a.artifactTypesOpt_ = std::move(types);
  return a;
}
Artifacts Artifacts::withOtherCaches(std::vector<cache::FileCache> caches) const {
  Artifacts a = *this;
  a.otherCaches_ = std::move(caches);
  return a;
}
Artifacts Artifacts::withClasspathOrder(bool ordered) const {
  Artifacts a = *this;
  a.classpathOrder_ = ordered;
  return a;
}

std::set<core::Type> Artifacts::defaultTypes(const std::set<core::Classifier>& classifiers,
                                             std::optional<bool> mainArtifacts) {
  bool main = mainArtifacts.value_or(classifiers.empty());
  std::set<core::Type> types;
  if (main) types = core::Resolution::defaultTypes();
  if (classifiers.count(core::Classifier("sources"))) types.insert(core::Type("src"));
  if (classifiers.count(core::Classifier("javadoc"))) types.insert(core::Type("doc"));
  return types;
}

std::vector<Artifacts::Entry> Artifacts::artifacts0(
    const core::ResolutionPtr& resolution, const std::set<core::Classifier>& classifiers,
    std::optional<bool> mainArtifacts, const std::optional<std::set<core::Type>>& types,
    bool classpathOrder) {
  bool main = mainArtifacts.value_or(classifiers.empty());
  std::set<core::Type> pass = types ? *types : defaultTypes(classifiers, mainArtifacts);
  std::vector<Entry> entries;
  if (main) entries = resolution->dependencyArtifacts0(std::nullopt, std::nullopt, classpathOrder);
  if (!classifiers.empty()) {
    auto more = resolution->dependencyArtifacts0(
        std::vector<core::Classifier>(classifiers.begin(), classifiers.end()), std::nullopt,
        classpathOrder);
    entries.insert(entries.end(), more.begin(), more.end());
  }
  bool all = pass.count(core::Type("*")) > 0;
  std::vector<Entry> out;
  for (auto& [dependency, publication, artifact] : entries) {
    auto* classic = std::get_if<core::PublicationPtr>(&publication);
    core::DependencyPtr dep = dependency;
    if (classic && *classic)
      dep = dependency->withAttributes(
          core::Attributes{dependency->publication()->type(), (*classic)->classifier()});
    if (!all && classic && *classic && !pass.count((*classic)->type())) continue;
    out.emplace_back(dep, publication, artifact);
  }
  return out;
}

std::vector<std::vector<Artifact>> Artifacts::groupArtifacts(
    const std::vector<Artifact>& artifacts) {
  std::map<std::string, std::vector<Artifact>> byUrl;
  std::size_t depth = 0;
  for (const auto& a : artifacts) {
    auto& list = byUrl[a.url];
    list.push_back(a);
    depth = std::max(depth, list.size());
  }
  std::vector<std::vector<Artifact>> batches(depth);
  for (auto& [url, list] : byUrl)
    for (std::size_t k = 0; k < list.size(); ++k) batches[k].push_back(list[k]);
  return batches;
}

Task<std::vector<Artifacts::Download>> Artifacts::fetchArtifacts(
    const std::vector<Artifact>& artifacts, const cache::FileCache& cache,
    const std::vector<cache::FileCache>& otherCaches) {
  Platform::ensureInstalled();
  using Outcome = util::Either<cache::ArtifactErrorPtr, File>;
  using Pair = std::pair<Artifact, Outcome>;
  auto batches = groupArtifacts(artifacts);
  // Batches one after another; within one, every download at once.
  Task<std::vector<Pair>> all = Task<std::vector<Pair>>::point({});
  for (const auto& batch : batches) {
    all = all.flatMap([batch, cache](const std::vector<Pair>& done) {
      std::vector<Task<Pair>> tasks;
      for (const auto& a : batch)
        tasks.push_back(
            cache.file(a, cache.retry()).run.map([a](const Outcome& o) { return Pair(a, o); }));
      return util::gather(std::move(tasks)).map([done](const std::vector<Pair>& got) {
        std::vector<Pair> out = done;
        out.insert(out.end(), got.begin(), got.end());
        return out;
      });
    });
  }
  auto bracketed = cache::CacheLogger::Using(cache.logger()).apply(all);

  auto order = std::make_shared<std::unordered_map<Artifact, std::size_t, ArtifactHash>>();
  for (std::size_t i = 0; i < artifacts.size(); ++i) order->emplace(artifacts[i], i);
  auto reorder = [order](std::vector<Download> v) {
    std::stable_sort(v.begin(), v.end(), [&](const Download& a, const Download& b) {
      return order->at(a.first) < order->at(b.first);
    });
    return v;
  };

  return bracketed.flatMap([otherCaches, reorder](const std::vector<Pair>& results) {
    std::vector<Download> downloaded, tolerated;
    std::vector<error::FetchError::DownloadingArtifacts::Failure> failed;
    for (const auto& [a, o] : results) {
      if (o.isRight())
        downloaded.emplace_back(a, o.rightValue());
      else if (a.optional && (o.leftValue()->isNotFound() || o.leftValue()->isForbidden()))
        tolerated.emplace_back(a, std::nullopt);
      else
        failed.emplace_back(a, o.leftValue());
    }
    if (failed.empty()) {
      downloaded.insert(downloaded.end(), tolerated.begin(), tolerated.end());
      return Task<std::vector<Download>>::point(reorder(std::move(downloaded)));
    }
    if (otherCaches.empty())
      return Task<std::vector<Download>>::fail(error::FetchError::DownloadingArtifacts(failed));
    std::vector<Artifact> again;
    for (const auto& f : failed) again.push_back(f.first);
    for (const auto& t : tolerated) again.push_back(t.first);
    std::vector<cache::FileCache> rest(otherCaches.begin() + 1, otherCaches.end());
    return fetchArtifacts(again, otherCaches.front(), rest)
        .map([downloaded, reorder](const std::vector<Download>& more) {
          std::vector<Download> out = downloaded;
          out.insert(out.end(), more.begin(), more.end());
          return reorder(std::move(out));
        });
  });
}

Task<Artifacts::Result> Artifacts::ioResult() const {
  auto self = *this;
  return Task<std::vector<Entry>>::delay([self] {
           std::vector<Entry> entries;
           for (const auto& r : self.resolutions_) {
             auto more = artifacts0(r, self.classifiers_, self.mainArtifactsOpt_,
                                    self.artifactTypesOpt_, self.classpathOrder_);
             entries.insert(entries.end(), more.begin(), more.end());
           }
           return entries;
         })
      .flatMap([self](const std::vector<Entry>& entries) {
        // Which (dependency, publication) pairs led to each artifact, each pair once.
        using Leads = std::vector<std::pair<core::DependencyPtr, Publication>>;
        auto leads = std::make_shared<std::unordered_map<Artifact, Leads, ArtifactHash>>();
        std::vector<Artifact> list;
        for (const auto& [dependency, publication, artifact] : entries) {
          auto [it, fresh] = leads->try_emplace(artifact);
          if (fresh) list.push_back(artifact);
          bool known = false;
          for (const auto& [d, p] : it->second)
            known = known ||
                    ((d == dependency || *d == *dependency) && samePublication(p, publication));
          if (!known) it->second.emplace_back(dependency, publication);
        }
        return fetchArtifacts(list, self.cache_, self.otherCaches_)
            .map([leads](const std::vector<Download>& got) {
              std::vector<Detailed> detailed;
              std::vector<Download> extra;
              for (const auto& [artifact, file] : got) {
                auto it = leads->find(artifact);
                if (it == leads->end()) {
                  extra.emplace_back(artifact, file);
                  continue;
                }
                for (const auto& [d, p] : it->second) detailed.push_back({d, p, artifact, file});
              }
              return Result(std::move(detailed), std::move(extra));
            });
      });
}

util::Either<std::shared_ptr<const error::FetchError>, Artifacts::Result>
ArtifactsTaskOps::eitherResult(const Artifacts& request, const util::ExecutionContextPtr& ec) {
  using Out = util::Either<std::shared_ptr<const error::FetchError>, Artifacts::Result>;
  auto outcome = request.ioResult().attempt().unsafeRun(ec);
  if (outcome.isRight()) return Out::right(outcome.rightValue());
  auto holder = std::make_shared<std::exception_ptr>(outcome.leftValue());
  try {
    std::rethrow_exception(*holder);
  } catch (const error::FetchError& e) {
    return Out::left(std::shared_ptr<const error::FetchError>(holder, &e));
  }
}

}  // namespace quarry
