/*
 * Parses the YAML text of a build header with libfyaml into one object value, or into a failure
 * with a message and, where known, a path and a character index. parseYaml0 pulls the parser's
 * events and feeds those for nodes to a Walker, which keeps a stack of open collections and hands
 * each finished value to the collection around it, or makes it the root. The root then settles the
 * result: a mapping is taken as it is, a sequence goes through mapOfPairs, null or no document
 * gives an empty object, and other text is refused.
 */
#include "launcher/YamlHeader.h"

#include <libfyaml.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "launcher/BuildCtx.h"
#include "lib/base/Utf.h"

namespace zarn::internal {

using launcher::HeaderValue;

namespace {

constexpr const char* kNullTag = "tag:yaml.org,2002:null";
// Bounds against hostile headers: nesting depth, and the values of the document (every
// scalar, key or not, and every collection, each counted once; an alias counts as many as
// the node it stands for holds).
constexpr std::size_t kMaxDepth = 512;
constexpr std::size_t kMaxValues = 100000;

struct Refusal {
  std::string message;
  int index;
};
// Thrown by Walker to leave the event loop for a broken limit or an unknown alias; parseYaml0
// turns it into a failure without a position.
struct Overflow {
  std::string message;
};

// An absent token reads as empty text, so callers need not tell a missing anchor or tag from an
// empty one.
std::string tokenText(fy_token* t) {
  if (!t) return {};
  size_t len = 0;
  const char* s = fy_token_get_text(t, &len);
  return s ? std::string(s, len) : std::string();
}

// What the reader of the whole header meets in a node: its kind, and for a sequence the
// facts that reading it as a [key, value] pair depends on.
enum class Kind { Null, Text, Sequence, Mapping };

const char* kindName(Kind k) {
  switch (k) {
    case Kind::Null:
      return "null";
    case Kind::Text:
      return "string";
    case Kind::Sequence:
      return "sequence";
    case Kind::Mapping:
      break;
  }
  return "dictionary";
}

// Facts about a node kept beside its value, so that a refusal can name the kind and the place.
// `items` counts deliveries: a mapping with two entries has four.
struct Shape {
  Kind kind = Kind::Null;
  int index = 0;
  std::size_t items = 0;
  // The first item in a key's place (0, 2, 4, ...) that is not a scalar: a pair's key must be.
  std::optional<std::size_t> badKeyAt;
  Kind badKeyKind = Kind::Null;
  int badKeyIndex = 0;
};

// Builds the value tree from events that must come in document order, with each start matched by
// its end. It keeps a reference to the text, which must outlive it, and is finished once `done_`
// is set.
class Walker {
 public:
  explicit Walker(const std::string& text) : text_(text) {}

  int charIndex(fy_token* t) {
    if (!t) return 0;
    const fy_mark* m = fy_token_start_mark(t);
    if (!m) return 0;
    return charOffset(m->input_pos);
  }
  // Events come in text order, so each offset is counted on from the one before: the walk
  // stays linear in the header's length.
  int charOffset(std::size_t bytePos) {
    if (bytePos > text_.size()) bytePos = text_.size();
    // An offset before the last one cannot be counted on from there, so counting restarts at 0.
    // Results are UTF-16 units, not bytes: in "é: x" the x is at byte 4 but index 3.
    if (bytePos < countedBytes_) {
      countedBytes_ = 0;
      countedChars_ = 0;
    }
    countedChars_ +=
        base::utf16Length(std::string_view(text_).substr(countedBytes_, bytePos - countedBytes_));
    countedBytes_ = bytePos;
    return static_cast<int>(countedChars_);
  }

  struct Item {
    HeaderValue value;
    std::string keyText;
    // The values the item holds, itself included.
    std::size_t count = 1;
    Shape shape;
  };
  // A collection whose end has not come yet. In a mapping, `key` waits under `haveKey` until its
  // value is delivered; `count` starts at 1 for the collection itself.
  struct Frame {
    bool isMap;
    bool append;
    std::string anchor;
    int index;
    HeaderValue value;
    bool haveKey = false;
    std::string key;
    std::size_t count = 1;
    Shape shape;
  };

  void start(bool isMap, fy_token* anchor, fy_token* tag, fy_token* startTok) {
    // Checked before the push, so 512 open collections are accepted and the next one is refused.
    if (frames_.size() >= kMaxDepth)
      throw Overflow{"YAML nesting deeper than " + std::to_string(kMaxDepth) + " levels"};
    // The initializers follow the order of Frame's fields. The anchor is copied as text because
    // the event holding its token is freed before the collection ends.
    Frame f{isMap,
            !isMap && tokenText(tag) == "!append",
            tokenText(anchor),
            charIndex(startTok),
            isMap ? HeaderValue::ofObj() : HeaderValue::ofArr({}),
            false,
            {},
            1,
            {}};
    // An `!append` sequence counts as a mapping, since `end` wraps it in an object.
    f.shape.kind = isMap || f.append ? Kind::Mapping : Kind::Sequence;
    f.shape.index = f.index;
    frames_.push_back(std::move(f));
    // Set by the outermost collection only: a plain sequence there needs its items' shapes for
    // mapOfPairs.
    if (frames_.size() == 1) collectingRoot_ = !isMap && !frames_.back().append;
  }

  void end() {
    // Taken off the stack first, so that `deliver` finds the collection around this one on top, or
    // an empty stack for the root.
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    Item it;
    it.count = f.count;
    it.shape = f.shape;
    // The collection itself; what it holds was counted as it came.
    count(1);
    // `!append [a]` becomes an object whose key "$zarnAppend" holds the list ["a"].
    if (f.append) {
      HeaderValue wrapped = HeaderValue::ofObj();
      wrapped.obj().put(std::string("$zarnAppend"), std::move(f.value));
      it.value = std::move(wrapped);
    } else {
      it.value = std::move(f.value);
    }
    // Needed when the collection is itself a mapping's key: its rendered text becomes the key.
    it.keyText = it.value.render();
    deliver(std::move(it), f.anchor, f.index);
  }

  void scalar(fy_event* e) {
    auto& d = e->scalar;
    std::string value = tokenText(d.value);
    std::string tag = tokenText(d.tag);
    bool isNull;
    // With a tag, the tag alone decides. Without one, only a plain empty scalar or a plain `null`
    // is null, so `~` and a quoted "null" stay text.
    if (d.tag && !tag.empty()) {
      isNull = tag == kNullTag;
    } else {
      isNull = fy_token_scalar_style(d.value) == FYSS_PLAIN && (value == "null" || value.empty());
    }
    Item it;
    it.value = isNull ? HeaderValue::null() : HeaderValue::ofStr(value);
    // The written text even for a null scalar: as a mapping's key, `null` gives the key "null",
    // whereas mapOfPairs turns a null key into an empty one.
    it.keyText = value;
    int index = charIndex(d.value);
    it.shape.kind = isNull ? Kind::Null : Kind::Text;
    it.shape.index = index;
    count(1);
    deliver(std::move(it), tokenText(d.anchor), index);
  }

  void alias(fy_event* e) {
    std::string name = tokenText(e->alias.anchor);
    // An anchor is stored only when its node is complete, so an alias inside its own node, as in
    // `&a [*a]`, is unknown here and no value can contain itself.
    auto found = anchors_.find(name);
    if (found == anchors_.end()) throw Overflow{"unknown alias " + name};
    Item it = found->second;
    int index = charIndex(e->alias.anchor);
    // A refusal of the item points at the alias; a bad key inside it keeps its place in the
    // anchored node.
    it.shape.index = index;
    // Charged in full before delivery, because each alias copies the whole value. With `&a [x, y]`
    // holding 3 values, `&b [*a, *a]` holds 1 + 3 + 3 = 7, so nested aliases reach the limit
    // quickly.
    count(it.count);
    deliver(std::move(it), {}, index);
  }

  void count(std::size_t n) {
    total_ += n;
    if (total_ > kMaxValues) throw Overflow{"YAML document holds too many values"};
  }

  void deliver(Item it, const std::string& anchor, int index) {
    // Stored before the moves below empty the item. An anchor used again replaces the earlier one
    // for later aliases.
    if (!anchor.empty()) anchors_[anchor] = it;
    if (frames_.empty()) {
      root_ = std::move(it.value);
      rootIndex_ = index;
      rootShape_ = it.shape;
      done_ = true;
      return;
    }
    Frame& f = frames_.back();
    // Passes the size upwards, so that an alias of the enclosing collection is charged for
    // everything in it.
    f.count += it.count;
    Shape& shape = f.shape;
    // Only the first bad key is kept, and odd places may hold anything: in `[a, [b], {c: 1}]` the
    // list at 1 is fine and the mapping at 2 is recorded.
    if (!f.isMap && it.shape.kind != Kind::Null && it.shape.kind != Kind::Text &&
        shape.items % 2 == 0 && !shape.badKeyAt) {
      shape.badKeyAt = shape.items;
      shape.badKeyKind = it.shape.kind;
      shape.badKeyIndex = it.shape.index;
    }
    ++shape.items;
    if (collectingRoot_ && frames_.size() == 1) rootItems_.push_back(it.shape);
    // Mapping items arrive as key, value, key, value; `haveKey` tells which one this is.
    if (f.isMap) {
      if (!f.haveKey) {
        f.key = std::move(it.keyText);
        f.haveKey = true;
      } else {
        f.value.obj().put(std::move(f.key), std::move(it.value));
        f.haveKey = false;
      }
    } else {
      f.value.arr().push_back(std::move(it.value));
    }
  }

  bool done_ = false;
  HeaderValue root_;
  int rootIndex_ = 0;
  Shape rootShape_;
  // The items of a root that is a plain sequence, in order.
  std::vector<Shape> rootItems_;

 private:
  const std::string& text_;
  std::vector<Frame> frames_;
  std::map<std::string, Item> anchors_;
  std::size_t total_ = 0;
  bool collectingRoot_ = false;
  std::size_t countedBytes_ = 0;
  std::size_t countedChars_ = 0;
};

struct Refused {
  std::string path;  // the JSON path of the element being read
  std::string message;
  int index;
};

// A root sequence read the way the map reader reads one: every item a [key, value] pair whose
// key is text (or null, the empty key), later keys replacing earlier ones.
std::variant<HeaderValue, Refused> mapOfPairs(const HeaderValue& root, int rootIndex,
                                              const std::vector<Shape>& items) {
  HeaderValue out = HeaderValue::ofObj();
  const auto& values = root.arr();
  for (std::size_t i = 0; i < items.size() && i < values.size(); ++i) {
    const Shape& item = items[i];
    std::string at = "$[" + std::to_string(i) + "]";
    if (item.kind == Kind::Null) {
      // Refused by the sequence holding it, as it takes the item.
      return Refused{at, "expected sequence got null", rootIndex};
    }
    if (item.kind != Kind::Sequence)
      return Refused{at, std::string("expected sequence got ") + kindName(item.kind), item.index};
    // Tested before the length, so the item `[[a]]` is refused for its key at "$[0][0]" and not
    // for having one item.
    if (item.badKeyAt) {
      return Refused{at + "[" + std::to_string(*item.badKeyAt) + "]",
                     std::string("expected string got ") + kindName(item.badKeyKind),
                     item.badKeyIndex};
    }
    if (item.items != 2) {
      return Refused{at, "expected 2 items in sequence, found " + std::to_string(item.items),
                     item.index};
    }
    // The checks above leave a plain sequence of two items whose first is text or null.
    const auto& pair = values[i].arr();
    std::string key = pair[0].isNull() ? std::string() : std::string(pair[0].str());
    out.obj().put(std::move(key), pair[1]);
  }
  return out;
}

struct ParserDeleter {
  void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};
struct DiagDeleter {
  void operator()(fy_diag* d) const { fy_diag_destroy(d); }
};

void quietOutput(fy_diag*, void*, const char*, size_t) {}

}  // namespace

YamlResult Util::parseYaml0(const std::string& fileName, const std::string& text) {
  struct Outcome {
    bool ok = false;
    HeaderValue value;
    std::string error;
    std::optional<std::string> path;
    int index = -1;
  } result;
  // Moves the value out of `result`, so each path calls it once, as its return.
  auto finish = [&]() -> YamlResult {
    if (result.ok) return YamlResult::Success{std::move(result.value)};
    zarn::api::daemon::ResultFailure f;
    f.error = result.error;
    f.path = result.path;
    f.index = result.index;
    return f;
  };
  auto positionedPath = [&] {
    return (std::filesystem::path(api::BuildCtx::workspaceRoot().toString()) / fileName).string();
  };

  fy_diag_cfg dcfg;
  fy_diag_cfg_default(&dcfg);
  dcfg.fp = nullptr;
  dcfg.output_fn = quietOutput;
  dcfg.colorize = false;
  // Declared before the parser that uses it, and so destroyed after it. Its output goes to
  // quietOutput, which drops it; the collected errors are read back after the loop.
  std::unique_ptr<fy_diag, DiagDeleter> diag(fy_diag_create(&dcfg));
  if (diag) fy_diag_set_collect_errors(diag.get(), true);

  fy_parse_cfg cfg{};
  // Repeated keys pass the parser and are settled by the `put` in Walker::deliver.
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 |
                                              FYPCF_ALLOW_DUPLICATE_KEYS);
  cfg.diag = diag.get();
  std::unique_ptr<fy_parser, ParserDeleter> parser(fy_parser_create(&cfg));
  if (!parser || fy_parser_set_string(parser.get(), text.data(), text.size()) != 0) {
    result.error = "Failed parsing build header in " + fileName + ": parser could not be created";
    return finish();
  }

  Walker walker(text);
  bool inDocument = false;
  bool sawDocument = false;
  try {
    // Ends as soon as the root is complete, so a second document after `---` adds nothing to the
    // result.
    while (!walker.done_) {
      fy_event* e = fy_parser_parse(parser.get());
      if (!e) break;
      // Frees the event after each pass, also when the walker throws. What the walker keeps must
      // therefore be copied out of the tokens.
      std::unique_ptr<fy_event, std::function<void(fy_event*)>> guard(
          e, [&](fy_event* ev) { fy_parser_event_free(parser.get(), ev); });
      switch (e->type) {
        case FYET_DOCUMENT_START:
          inDocument = true;
          sawDocument = true;
          break;
        case FYET_DOCUMENT_END:
          inDocument = false;
          break;
        case FYET_MAPPING_START:
          walker.start(true, e->mapping_start.anchor, e->mapping_start.tag,
                       e->mapping_start.mapping_start);
          break;
        case FYET_SEQUENCE_START:
          walker.start(false, e->sequence_start.anchor, e->sequence_start.tag,
                       e->sequence_start.sequence_start);
          break;
        case FYET_MAPPING_END:
        case FYET_SEQUENCE_END:
          walker.end();
          break;
        case FYET_SCALAR:
          walker.scalar(e);
          break;
        case FYET_ALIAS:
          walker.alias(e);
          break;
        default:
          break;
      }
    }
  } catch (const Overflow& o) {
    result.error = fileName + " Failed de-serializing config key $ " + o.message;
    return finish();
  }
  (void)inDocument;

  // A null event means either the end of the stream or an error; only the parser's error flag
  // tells them apart.
  if (!walker.done_ && fy_parser_get_stream_error(parser.get())) {
    // A grammar or scanner error: report the first collected problem with its position.
    void* it = nullptr;
    fy_diag_error* err = diag ? fy_diag_errors_iterate(diag.get(), &it) : nullptr;
    if (err) {
      result.error = err->msg && *err->msg ? err->msg : "YAML syntax error";
      int index = -1;
      if (err->fyt) {
        if (const fy_mark* m = fy_token_start_mark(err->fyt))
          index = walker.charOffset(m->input_pos);
      }
      if (index < 0 && err->line >= 0 && err->column >= 0) {
        // Lines and columns are 0-based here; find the byte offset of the line start.
        std::size_t pos = 0;
        for (int l = 0; l < err->line && pos < text.size(); ++l) {
          std::size_t nl = text.find('\n', pos);
          pos = nl == std::string::npos ? text.size() : nl + 1;
        }
        std::size_t col = 0;
        while (col < static_cast<std::size_t>(err->column) && pos < text.size() &&
               text[pos] != '\n') {
          std::size_t i = pos;
          base::decodeUtf8(text, i);
          pos = i;
          ++col;
        }
        index = walker.charOffset(pos);
      }
      if (index >= 0) {
        result.path = positionedPath();
        result.index = index;
      } else {
        // Without a position there is no path either, so the message itself must name the file.
        result.error = "Failed parsing build header in " + fileName + ": " + result.error;
      }
    } else {
      result.error = "Failed parsing build header in " + fileName + ": YAML syntax error";
    }
    return finish();
  }

  // An empty header, one of comments only and one whose root is null all mean no settings, which
  // is a success.
  if (!sawDocument || !walker.done_ || walker.root_.isNull()) {
    result.ok = true;
    result.value = HeaderValue::ofObj();
    return finish();
  }
  if (walker.root_.isArr()) {
    auto read = mapOfPairs(walker.root_, walker.rootIndex_, walker.rootItems_);
    if (auto* refused = std::get_if<Refused>(&read)) {
      result.error = "Failed de-serializing config key " + refused->path + ": " + refused->message;
      result.path = positionedPath();
      result.index = refused->index;
      return finish();
    }
    result.ok = true;
    result.value = std::move(std::get<HeaderValue>(read));
    return finish();
  }
  // Only a text root is left to refuse: an `!append` root is already an object and passes as a
  // mapping.
  if (!walker.root_.isObj()) {
    result.error =
        std::string("Failed de-serializing config key $: expected map or sequence got ") +
        kindName(walker.rootShape_.kind);
    result.path = positionedPath();
    result.index = walker.rootIndex_;
    return finish();
  }
  result.ok = true;
  result.value = std::move(walker.root_);
  return finish();
}

}  // namespace zarn::internal
