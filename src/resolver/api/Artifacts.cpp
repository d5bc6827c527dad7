/*
 * Turns resolutions into artifacts and the artifacts into local files. A request is an immutable
 * set of fields; running it lists the entries of each resolution, passes them through the
 * transform hooks, merges equal artifacts, adds the extra ones and downloads the lot through the
 * cache, then through the fallback caches for what failed. Downloads travel as positions in one
 * shared list, and the results are put back in the order asked for before they are matched with
 * the dependencies that led to them. The look-up tables are keyed by pointers to artifacts, so the
 * list behind a table must neither grow nor go away while the table is used. The rest compares,
 * hashes and prints requests and results by value.
 */
#include "resolver/api/Artifacts.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "lib/base/TextForms.h"
#include "resolver/api/Platform.h"
#include "resolver/api/detail/Entries.h"
#include "resolver/api/detail/Records.h"
#include "resolver/cache/CacheLogger.h"

namespace quarry {

using util::Artifact;
using util::Task;

namespace detail {
// Publications of different alternatives are never the same, and the index check also keeps the
// std::get calls below from throwing. Two null pointers are equal, a null and a non-null one are
// not, and two non-null ones are compared by what they point to.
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

std::string publicationText(const Artifacts::Publication& p) {
  if (auto* c = std::get_if<core::PublicationPtr>(&p)) return *c ? (*c)->toString() : "null";
  return std::get<core::VariantPublication>(p).toString();
}

std::string fileText(const std::optional<Artifacts::File>& f) {
  return f ? "Some(" + f->string() + ")" : std::string("None");
}

std::uint32_t fileHash(const std::optional<Artifacts::File>& f) {
  return detail::optionHash(f, [](const Artifacts::File& p) { return core::textHash(p.string()); });
}

// Has to agree with Detailed::operator==: the dependency and a classic publication hash by their
// values, not by their addresses, and a null publication counts as 0. The dependency is
// dereferenced without a check, so it must not be null.
std::uint32_t detailedHash(const Artifacts::Detailed& d) {
  using detail::RecordHash;
  std::uint32_t pub = 0;
  if (auto* c = std::get_if<core::PublicationPtr>(&d.publication))
    pub = *c ? RecordHash::fold((*c)->hashCode()) : 0;
  else
    pub = RecordHash::fold(std::get<core::VariantPublication>(d.publication).hashCode());
  return RecordHash("Tuple4")
      .add(RecordHash::fold(d.dependency->hashCode()))
      .add(pub)
      .add(RecordHash::fold(d.artifact.hashCode()))
      .add(fileHash(d.file))
      .result();
}

std::uint32_t downloadHash(const Artifacts::Download& d) {
  return detail::RecordHash("Tuple2")
      .add(detail::RecordHash::fold(d.first.hashCode()))
      .add(fileHash(d.second))
      .result();
}

std::string downloadText(const Artifacts::Download& d) {
  return "(" + d.first.toString() + "," + fileText(d.second) + ")";
}
}  // namespace detail

using detail::detailedHash;
using detail::downloadHash;
using detail::downloadText;
using detail::fileText;
using detail::publicationText;
using detail::sameDownload;
using detail::samePublication;

namespace {

// Artifacts compared and hashed through pointers, so that a look-up copies none of them.
struct PointeeHash {
  // Hashes the artifact behind the pointer, so that equal artifacts at different addresses fall on
  // one key. The artifact must stay in place and unchanged while a table holds its address.
  std::size_t operator()(const Artifact* a) const { return a->hashCode(); }
};
struct PointeeEq {
  bool operator()(const Artifact* a, const Artifact* b) const { return *a == *b; }
};
template <class V>
using ArtifactIndex = std::unordered_map<const Artifact*, V, PointeeHash, PointeeEq>;

// The positions of groupArtifacts' batches.
std::vector<std::vector<std::size_t>> groupPositions(const std::vector<Artifact>& artifacts) {
  // The keys view the URLs inside the artifacts, which must therefore outlive this map. Being
  // ordered, the map also makes the batches the same from run to run for the same input.
  std::map<std::string_view, std::vector<std::size_t>> byUrl;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < artifacts.size(); ++i) {
    auto& list = byUrl[artifacts[i].url];
    list.push_back(i);
    // The URL that occurs most often decides how many batches there are; an empty list gives none.
    depth = std::max(depth, list.size());
  }
  std::vector<std::vector<std::size_t>> batches(depth);
  // The k-th occurrence of a URL goes to batch k, so no batch holds one URL twice. URLs B, A, B at
  // positions 0, 1, 2 give the batches [1, 0] and [2]: within a batch the order is that of the
  // URLs, not of the positions, which is why fetchShared sorts its results afterwards.
  for (auto& [url, list] : byUrl)
    for (std::size_t k = 0; k < list.size(); ++k) batches[k].push_back(list[k]);
  return batches;
}

}  // namespace

std::vector<Artifacts::Download> Artifacts::Result::fullArtifacts() const {
  // Keyed by the artifacts in place: an artifact is copied once, when its pair is new.
  std::vector<Download> all;
  // For each artifact, the positions in all of its pairs so far. The keys are the addresses handed
  // to add, not those of the copies in all, because these move when all grows.
  ArtifactIndex<std::vector<std::size_t>> seen;
  auto add = [&](const Artifact& artifact, const std::optional<File>& file) {
    // Only a pair equal in both artifact and file is dropped. An artifact seen with file f, with f
    // again and then with no file gives two pairs.
    auto& at = seen[&artifact];
    for (std::size_t i : at)
      if (all[i].second == file) return;
    at.push_back(all.size());
    all.emplace_back(artifact, file);
  };
  for (const auto& d : fullDetailedArtifacts0()) add(d.artifact, d.file);
  for (const auto& d : fullExtraArtifacts()) add(d.first, d.second);
  return all;
}

bool Artifacts::Detailed::operator==(const Detailed& o) const {
  return detail::sameValue(dependency, o.dependency) &&
         samePublication(publication, o.publication) && artifact == o.artifact && file == o.file;
}

std::string Artifacts::Detailed::toString() const {
  return "(" + dependency->toString() + "," + publicationText(publication) + "," +
         artifact.toString() + "," + fileText(file) + ")";
}

bool Artifacts::Result::operator==(const Result& o) const {
  return fullDetailedArtifacts0() == o.fullDetailedArtifacts0() &&
         detail::sameSeq(fullExtraArtifacts(), o.fullExtraArtifacts(), sameDownload);
}

// Built from the same two lists that operator== compares, so equal results hash alike.
std::size_t Artifacts::Result::hashCode() const {
  return detail::RecordHash("Result")
      .add(detail::seqHash(fullDetailedArtifacts0(), detailedHash))
      .add(detail::seqHash(fullExtraArtifacts(), downloadHash))
      .result();
}

std::string Artifacts::Result::toString() const {
  return "Result(" + zarn::base::showSeq("List", fullDetailedArtifacts0()) + ", " +
         zarn::base::showSeqWith("List", fullExtraArtifacts(), downloadText) + ")";
}

// Leaves out the artifacts without a file, such as optional ones that were not found. Moving out
// of the pairs is fine because fullArtifacts returns a list made for this call.
std::vector<std::pair<Artifact, Artifacts::File>> Artifacts::Result::artifacts() const {
  std::vector<std::pair<Artifact, File>> out;
  for (auto& [a, f] : fullArtifacts())
    if (f) out.emplace_back(std::move(a), std::move(*f));
  return out;
}

Artifacts Artifacts::apply(cache::FileCache cache) {
  Platform::ensureInstalled();
  // The values go by position and must follow the order of the members of Fields; a member added
  // in the middle shifts those after it. The defaults are no resolutions and no hooks, with
  // classpath order on.
  return Artifacts(Fields{std::move(cache),
                          {},
                          {},
                          std::nullopt,
                          std::nullopt,
                          {},
                          {},
                          true,
                          {},
                          {},
                          {},
                          {},
                          &util::TaskSync::instance()});
}

// Each of these setters copies all the fields, replaces one and returns a new request, so a
// request already shared or captured by a running task does not change.
#define ZARN_ARTIFACTS_WITH(name, field, Type) \
  Artifacts Artifacts::name(Type v) const {    \
    Fields f = f_;                             \
    f.field = std::move(v);                    \
    return Artifacts(std::move(f));            \
  }
ZARN_ARTIFACTS_WITH(withCache, cache, cache::FileCache)
ZARN_ARTIFACTS_WITH(withResolutions, resolutions, std::vector<core::ResolutionPtr>)
ZARN_ARTIFACTS_WITH(withClassifiers, classifiers, std::set<core::Classifier>)
ZARN_ARTIFACTS_WITH(withMainArtifactsOpt, mainArtifactsOpt, std::optional<bool>)
ZARN_ARTIFACTS_WITH(withArtifactTypesOpt, artifactTypesOpt, std::optional<std::set<core::Type>>)
ZARN_ARTIFACTS_WITH(withOtherCaches, otherCaches, std::vector<cache::FileCache>)
ZARN_ARTIFACTS_WITH(withExtraArtifactsSeq, extraArtifactsSeq, Hooks<ExtraClassic>)
ZARN_ARTIFACTS_WITH(withClasspathOrder, classpathOrder, bool)
ZARN_ARTIFACTS_WITH(withTransformArtifacts, transformArtifacts, Hooks<TransformClassic>)
ZARN_ARTIFACTS_WITH(withTransformArtifacts0, transformArtifacts0, Hooks<Transform>)
ZARN_ARTIFACTS_WITH(withExtraArtifactsSeq0, extraArtifactsSeq0, Hooks<Extra>)
ZARN_ARTIFACTS_WITH(withAttributes, attributes, std::vector<core::VariantSelector::AttributesBased>)
#undef ZARN_ARTIFACTS_WITH

bool Artifacts::operator==(const Artifacts& o) const {
  const Fields& a = f_;
  const Fields& b = o.f_;
  // A field added to Fields has to be added here, in hashCode and in toString as well, or requests
  // that differ in it alone would count as equal.
  return a.cache == b.cache &&
         detail::sameSeq(a.resolutions, b.resolutions,
                         [](const core::ResolutionPtr& x, const core::ResolutionPtr& y) {
                           return detail::sameValue(x, y);
                         }) &&
         a.classifiers == b.classifiers && a.mainArtifactsOpt == b.mainArtifactsOpt &&
         a.artifactTypesOpt == b.artifactTypesOpt && a.otherCaches == b.otherCaches &&
         a.extraArtifactsSeq == b.extraArtifactsSeq && a.classpathOrder == b.classpathOrder &&
         a.transformArtifacts == b.transformArtifacts &&
         a.transformArtifacts0 == b.transformArtifacts0 &&
         a.extraArtifactsSeq0 == b.extraArtifactsSeq0 && a.attributes == b.attributes &&
         a.sync == b.sync;
}

std::size_t Artifacts::hashCode() const {
  using detail::RecordHash;
  const Fields& f = f_;
  auto fold = [](std::size_t h) { return RecordHash::fold(h); };
  // A hook is hashed by its address, since a function has no value to hash.
  auto hooks = [](const auto& list) {
    return detail::seqHash(list, [](const auto& h) { return detail::identityHash(h.get()); });
  };
  auto cacheHash = [&](const cache::FileCache& c) { return fold(c.hashCode()); };
  // Sets hash as the sum of their elements: the same whatever their order.
  auto setHash = [&](const auto& set) {
    std::uint32_t h = 0;
    for (const auto& e : set) h += fold(e.hashCode());
    return h;
  };
  return RecordHash("Artifacts")
      .add(cacheHash(f.cache))
      .add(detail::seqHash(f.resolutions,
                           [&](const core::ResolutionPtr& r) { return fold(r->hashCode()); }))
      .add(setHash(f.classifiers))
      .add(detail::boolOptionHash(f.mainArtifactsOpt))
      .add(detail::optionHash(f.artifactTypesOpt, setHash))
      .add(detail::seqHash(f.otherCaches, cacheHash))
      .add(hooks(f.extraArtifactsSeq))
      .add(RecordHash::of(f.classpathOrder))
      .add(hooks(f.transformArtifacts))
      .add(hooks(f.transformArtifacts0))
      .add(hooks(f.extraArtifactsSeq0))
      .add(detail::seqHash(
          f.attributes,
          [&](const core::VariantSelector::AttributesBased& a) { return fold(a.hashCode()); }))
      .add(detail::syncHash(f.sync))
      .result();
}

std::string Artifacts::toString() const {
  using zarn::base::show;
  using zarn::base::showSeq;
  const Fields& f = f_;
  std::vector<std::string> parts = {
      f.cache.toString(),
      showSeq("List", f.resolutions),
      showSeq("Set", f.classifiers),
      show(f.mainArtifactsOpt),
      show(f.artifactTypesOpt),
      showSeq("List", f.otherCaches),
      detail::hooksText(f.extraArtifactsSeq),
      show(f.classpathOrder),
      detail::hooksText(f.transformArtifacts),
      detail::hooksText(f.transformArtifacts0),
      detail::hooksText(f.extraArtifactsSeq0),
      showSeq("List", f.attributes),
      detail::syncText(f.sync),
  };
  return showSeq("Artifacts", parts);
}

// The file types let through when the caller names none. With mainArtifacts unset, the main types
// are in only if no classifier was asked for: {sources} alone gives {src}, while {sources} with
// mainArtifacts true gives the default types and src. Classifiers other than sources and javadoc
// add no type.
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
    const std::vector<core::VariantSelector::AttributesBased>& attributes,
    std::optional<bool> mainArtifacts, const std::optional<std::set<core::Type>>& types,
    bool classpathOrder) {
  // Unlike in defaultTypes, attributes count here too: a request with attributes alone makes no
  // main pass, although the default types stay among those let through.
  bool main = mainArtifacts.value_or(classifiers.empty() && attributes.empty());
  std::set<core::Type> pass = types ? *types : defaultTypes(classifiers, mainArtifacts);
  // Stays none without classifiers, so that the attribute passes below run without a classifier
  // restriction rather than with an empty list of them.
  std::optional<std::vector<core::Classifier>> requested;
  if (!classifiers.empty()) requested.emplace(classifiers.begin(), classifiers.end());
  std::vector<Entry> entries;
  auto add = [&entries](std::vector<Entry> more) {
    entries.insert(entries.end(), std::make_move_iterator(more.begin()),
                   std::make_move_iterator(more.end()));
  };
  // The main artifacts come first, then those of the classifiers, then those of each attribute
  // selector. This order lasts to the final result. One artifact may come out of several passes;
  // ioResult merges the repeats.
  if (main) add(resolution->dependencyArtifacts0(std::nullopt, std::nullopt, classpathOrder));
  if (requested) add(resolution->dependencyArtifacts0(requested, std::nullopt, classpathOrder));
  for (const auto& selector : attributes)
    add(resolution->dependencyArtifacts0(requested, selector, classpathOrder));
  bool all = pass.count(core::Type("*")) > 0;
  std::vector<Entry> out;
  for (auto& [dependency, publication, artifact] : entries) {
    auto* classic = std::get_if<core::PublicationPtr>(&publication);
    // For a classic publication the dependency keeps its own type but takes the classifier of the
    // publication found, so the entry tells which classifier it stands for. A dependency of type
    // jar that led to a sources publication becomes jar with classifier sources.
    core::DependencyPtr dep = dependency;
    if (classic && *classic)
      dep = dependency->withAttributes(
          core::Attributes{dependency->publication()->type(), (*classic)->classifier()});
    // The type filter applies to classic publications alone: variant publications and null ones
    // pass whatever their type, and the type "*" switches the filter off.
    if (!all && classic && *classic && !pass.count((*classic)->type())) continue;
    out.emplace_back(dep, publication, artifact);
  }
  return out;
}

// The classic hooks run first and see classic entries only; the general hooks then see everything.
// Hooks of one kind are chained, each taking what the one before returned.
std::vector<Artifacts::Entry> Artifacts::transformed(const std::vector<Entry>& entries) const {
  std::vector<Entry> list = entries;
  if (!f_.transformArtifacts.empty()) {
    std::vector<ClassicEntry> classic;
    std::vector<Entry> variants;
    for (const auto& [d, p, a] : list) {
      if (auto* pub = std::get_if<core::PublicationPtr>(&p))
        classic.emplace_back(d, *pub, a);
      else
        variants.emplace_back(d, p, a);
    }
    for (const auto& hook : f_.transformArtifacts) classic = (*hook)(classic);
    list.clear();
    for (auto& [d, p, a] : classic) list.emplace_back(d, Publication(p), a);
    // The variants are put back after all classic entries, so a classic hook changes the order
    // even if it returns its input: [c1, v1, c2] becomes [c1, c2, v1]. Without classic hooks the
    // order is left alone.
    list.insert(list.end(), variants.begin(), variants.end());
  }
  for (const auto& hook : f_.transformArtifacts0) list = (*hook)(list);
  return list;
}

// Unlike the transform hooks, these are not chained: each general hook gets the same entries, and
// each classic hook the same classic part of them. Repeats are kept here and dropped in ioResult.
std::vector<Artifact> Artifacts::extraArtifacts(const std::vector<Entry>& entries) const {
  std::vector<Artifact> out;
  for (const auto& hook : f_.extraArtifactsSeq0) {
    auto more = (*hook)(entries);
    out.insert(out.end(), more.begin(), more.end());
  }
  if (f_.extraArtifactsSeq.empty()) return out;
  std::vector<ClassicEntry> classic;
  for (const auto& [d, p, a] : entries)
    if (auto* pub = std::get_if<core::PublicationPtr>(&p)) classic.emplace_back(d, *pub, a);
  for (const auto& hook : f_.extraArtifactsSeq) {
    auto more = (*hook)(classic);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

std::vector<std::vector<Artifact>> Artifacts::groupArtifacts(
    const std::vector<Artifact>& artifacts) {
  std::vector<std::vector<Artifact>> batches;
  for (const auto& positions : groupPositions(artifacts)) {
    auto& batch = batches.emplace_back();
    batch.reserve(positions.size());
    for (std::size_t i : positions) batch.push_back(artifacts[i]);
  }
  return batches;
}

namespace {

using ArtifactList = std::vector<Artifact>;
using FileOutcome = util::Either<cache::ArtifactErrorPtr, paths::File>;
// A download's outcome with the position of its artifact among those asked for; the steps
// carry positions and share the lists, rather than copy artifacts from step to step.
using Got = std::pair<std::size_t, FileOutcome>;
using GotList = std::shared_ptr<const std::vector<Got>>;

// Downloads the list from one cache and calls itself with the next cache for what failed, until
// nothing fails or no cache is left. The list is shared because the steps run after this call has
// returned and refer to it by position.
Task<std::vector<Artifacts::Download>> fetchShared(
    std::shared_ptr<const ArtifactList> artifacts, const cache::FileCache& cache,
    const std::vector<cache::FileCache>& otherCaches) {
  using Download = Artifacts::Download;
  // Batches one after another; within one, every download at once.
  Task<GotList> all = Task<GotList>::point(std::make_shared<const std::vector<Got>>());
  for (auto& batch : groupPositions(*artifacts)) {
    // Chaining on the previous batches makes this one start only when they are done, so two
    // artifacts with the same URL are never downloaded at the same time.
    all = all.flatMap([batch = std::move(batch), cache, artifacts](const GotList& done) {
      std::vector<Task<Got>> tasks;
      tasks.reserve(batch.size());
      // A failed download arrives as a left value with its position, so one failure does not hide
      // the outcomes of the others and all can be sorted out together below.
      for (std::size_t i : batch)
        tasks.push_back(
            cache.file((*artifacts)[i], cache.retry()).run.map([i](const FileOutcome& o) {
              return Got(i, o);
            }));
      return util::gather(std::move(tasks)).map([done](const std::vector<Got>& got) -> GotList {
        // The earlier list is shared and const, so a new one is made with the outcomes of this
        // batch at its end.
        auto out = std::make_shared<std::vector<Got>>();
        out->reserve(done->size() + got.size());
        out->insert(out->end(), done->begin(), done->end());
        out->insert(out->end(), got.begin(), got.end());
        return out;
      });
    });
  }
  // No size hint: the logger learns of each download as it comes.
  auto bracketed = cache::CacheLogger::Using(cache.logger(), false).apply(all);

  // The results follow the order asked for: by the position of the first artifact equal to
  // theirs, results of equal artifacts in the order they came.
  auto rank = std::make_shared<std::vector<std::size_t>>(artifacts->size());
  {
    // The first position wins for equal artifacts: for [a, b, a] the ranks are [0, 1, 0].
    ArtifactIndex<std::size_t> first;
    for (std::size_t i = 0; i < artifacts->size(); ++i)
      (*rank)[i] = first.try_emplace(&(*artifacts)[i], i).first->second;
  }

  return bracketed.flatMap([artifacts, rank, otherCaches](const GotList& results) {
    std::vector<std::size_t> downloaded, tolerated;  // positions in results
    std::vector<error::FetchError::DownloadingArtifacts::Failure> failed;
    for (std::size_t k = 0; k < results->size(); ++k) {
      const auto& [i, o] = (*results)[k];
      const Artifact& a = (*artifacts)[i];
      // A missing or forbidden file is tolerated for an optional artifact only. Any other error
      // counts as a failure, for optional artifacts too.
      if (o.isRight())
        downloaded.push_back(k);
      else if (a.optional && (o.leftValue()->isNotFound() || o.leftValue()->isForbidden()))
        tolerated.push_back(k);
      else
        failed.emplace_back(a, o.leftValue());
    }
    auto download = [&](std::size_t k) {
      const auto& [i, o] = (*results)[k];
      return Download((*artifacts)[i],
                      o.isRight() ? std::optional<paths::File>(o.rightValue()) : std::nullopt);
    };
    // With no failure the run ends here, without asking the other caches for the tolerated
    // artifacts; these are returned with no file.
    if (failed.empty()) {
      std::vector<std::size_t> order = downloaded;
      order.insert(order.end(), tolerated.begin(), tolerated.end());
      // Results that came as positions [1, 0] go back to [0, 1]. The sort has to be stable: equal
      // artifacts share a rank, and the downloaded ones stay ahead of the tolerated ones.
      std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return (*rank)[(*results)[x].first] < (*rank)[(*results)[y].first];
      });
      std::vector<Download> out;
      out.reserve(order.size());
      for (std::size_t k : order) out.push_back(download(k));
      return Task<std::vector<Download>>::point(std::move(out));
    }
    // Without another cache one failure fails the whole task, whatever was downloaded, and the
    // error lists the failures but not the tolerated artifacts.
    if (otherCaches.empty())
      return Task<std::vector<Download>>::fail(error::FetchError::DownloadingArtifacts(failed));
    // The failed and the tolerated artifacts once more from the next cache.
    auto again = std::make_shared<ArtifactList>();
    for (const auto& f : failed) again->push_back(f.first);
    for (std::size_t k : tolerated) again->push_back((*artifacts)[(*results)[k].first]);
    std::vector<Download> got;
    for (std::size_t k : downloaded) got.push_back(download(k));
    // One cache fewer at each call, so the recursion ends: with others [c1, c2] the next call uses
    // c1 with [c2] left, and the one after it c2 with none.
    std::vector<cache::FileCache> rest(otherCaches.begin() + 1, otherCaches.end());
    return fetchShared(again, otherCaches.front(), rest)
        .map([artifacts, rank, got](const std::vector<Download>& more) {
          std::vector<Download> out = got;
          out.insert(out.end(), more.begin(), more.end());
          // The retry numbers its results by its own shorter list, so they are placed by artifact
          // value here. Each artifact in out equals one in artifacts, so the at() calls below find
          // it. The captured list keeps the keys alive.
          ArtifactIndex<std::size_t> position;
          for (std::size_t i = 0; i < artifacts->size(); ++i)
            position.try_emplace(&(*artifacts)[i], (*rank)[i]);
          std::stable_sort(out.begin(), out.end(), [&](const Download& x, const Download& y) {
            return position.at(&x.first) < position.at(&y.first);
          });
          return out;
        });
  });
}

}  // namespace

Task<std::vector<Artifacts::Download>> Artifacts::fetchArtifacts(
    const std::vector<Artifact>& artifacts, const cache::FileCache& cache,
    const std::vector<cache::FileCache>& otherCaches) {
  Platform::ensureInstalled();
  // The list is copied once into shared ownership, so the caller's vector may go away before the
  // task runs.
  return fetchShared(std::make_shared<const std::vector<Artifact>>(artifacts), cache, otherCaches);
}

Task<Artifacts::Result> Artifacts::ioResult() const {
  // The steps run later, perhaps after this request is gone, so they work on a copy of it.
  auto self = *this;
  return f_.sync
      ->delay([self] {
        std::vector<Entry> entries;
        for (const auto& r : self.f_.resolutions) {
          auto more =
              artifacts0(r, self.f_.classifiers, self.f_.attributes, self.f_.mainArtifactsOpt,
                         self.f_.artifactTypesOpt, self.f_.classpathOrder);
          entries.insert(entries.end(), more.begin(), more.end());
        }
        return self.transformed(entries);
      })
      .flatMap([self](const std::vector<Entry>& entries) {
        Platform::ensureInstalled();
        // Each artifact once, in the order of the entries, with the (dependency, publication)
        // pairs that led to it, each pair once; then the extra artifacts, each once, after
        // those of the entries.
        using Leads = std::vector<std::pair<core::DependencyPtr, Publication>>;
        auto list = std::make_shared<std::vector<Artifact>>();
        auto leads = std::make_shared<std::vector<Leads>>();  // by position in list
        // Points at the artifacts of entries and extra, not at those of list, which move as list
        // grows.
        ArtifactIndex<std::size_t> index;
        for (const auto& [dependency, publication, artifact] : entries) {
          // The size before the insertion is the position the artifact is about to take. Entries
          // (d1, p, a) and (d2, p, a) give the list [a] with the leads [(d1, p), (d2, p)].
          auto [it, fresh] = index.try_emplace(&artifact, list->size());
          if (fresh) {
            list->push_back(artifact);
            leads->emplace_back();
          }
          Leads& l = (*leads)[it->second];
          bool known = false;
          for (const auto& [d, p] : l)
            known = known || (detail::sameValue(d, dependency) && samePublication(p, publication));
          if (!known) l.emplace_back(dependency, publication);
        }
        std::vector<Artifact> extra = self.extraArtifacts(entries);
        // Nothing is added to leads here, so list may be longer than leads: positions below
        // leads->size() belong to entries, those from there on to extra artifacts. An extra
        // artifact equal to one of an entry is left out. The split after the download depends on
        // this.
        for (const auto& a : extra)
          if (index.try_emplace(&a, list->size()).second) list->push_back(a);
        std::shared_ptr<const std::vector<Artifact>> asked = list;
        return fetchShared(asked, self.f_.cache, self.f_.otherCaches)
            .map([asked, leads](const std::vector<Download>& got) {
              ArtifactIndex<std::size_t> position;
              // Only the artifacts that have leads are indexed; whatever is not found below is
              // therefore an extra artifact.
              for (std::size_t i = 0; i < leads->size(); ++i) position.try_emplace(&(*asked)[i], i);
              std::vector<Detailed> detailed;
              std::vector<Download> extra;
              for (const auto& [artifact, file] : got) {
                auto it = position.find(&artifact);
                if (it == position.end()) {
                  extra.emplace_back(artifact, file);
                  continue;
                }
                // One row for each pair that led to the artifact, so a file shared by two
                // dependencies appears twice here, and once in fullArtifacts.
                for (const auto& [d, p] : (*leads)[it->second])
                  detailed.push_back({d, p, artifact, file});
              }
              return Result(std::move(detailed), std::move(extra));
            });
      });
}

// Runs the request and returns a fetch error as a value. An exception of another type is thrown on
// to the caller, since only FetchError is caught.
util::Either<std::shared_ptr<const error::FetchError>, Artifacts::Result>
ArtifactsTaskOps::eitherResult(const Artifacts& request, const util::ExecutionContextPtr& ec) {
  using Out = util::Either<std::shared_ptr<const error::FetchError>, Artifacts::Result>;
  auto outcome = request.ioResult().attempt().unsafeRun(ec);
  if (outcome.isRight()) return Out::right(outcome.rightValue());
  auto holder = std::make_shared<std::exception_ptr>(outcome.leftValue());
  try {
    std::rethrow_exception(*holder);
  } catch (const error::FetchError& e) {
    // The pointer returned shares ownership of the holder while pointing at the error itself, so
    // the exception object lives as long as the caller keeps the pointer, and its derived type is
    // not cut off by a copy.
    return Out::left(std::shared_ptr<const error::FetchError>(holder, &e));
  }
}

}  // namespace quarry
