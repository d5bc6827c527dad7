/*
 * Exercises the replacement of named entities and the two ways of reading XML: as events sent to a
 * handler, and as a tree of nodes. Event tests go mostly through sax, which records into a
 * Recorder and lets parse exceptions pass to the caller. Tree tests go mostly through dom, which
 * reports a Left as a test failure and returns null, so a root has to be checked before it is
 * used. The setting that makes tree parsing throw is fixed once per process, and its test
 * therefore runs in child processes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/SystemProperties.h"
#include "resolver/maven/XmlParse.h"

using namespace quarry::core::compatibility;
using quarry::util::Xml::Attribute;
using quarry::util::Xml::NodePtr;
using ::testing::HasSubstr;

namespace {

// Every event as one line: "<name", "'text'", ">name"; adjacent character runs merged so that
// the record does not depend on how the parser splits text.
struct Recorder : quarry::util::SaxHandler {
  std::vector<std::string> events;
  void startElement(std::string_view n) override { events.push_back("<" + std::string(n)); }
  void endElement(std::string_view n) override { events.push_back(">" + std::string(n)); }
  void characters(std::string_view t) override {
    // No event is ever empty, so looking at its first character is valid. New text goes in before
    // the closing quote: 'one' followed by " two" becomes 'one two'. Comments and processing
    // instructions send no event and so do not split a run.
    if (!events.empty() && events.back()[0] == '\'') {
      events.back().insert(events.back().size() - 1, t);
    } else {
      events.push_back("'" + std::string(t) + "'");
    }
  }
};

// When the parse throws, the events gathered so far are lost with the local recorder; a test that
// needs them passes its own Recorder to xmlParseSax.
std::vector<std::string> sax(std::string_view text) {
  Recorder r;
  xmlParseSax(text, r);
  return r.events;
}

NodePtr dom(std::string_view text) {
  auto r = xmlParseDom(text);
  if (r.isLeft()) ADD_FAILURE() << r.leftValue();
  return r.isRight() ? r.rightValue() : nullptr;
}

std::vector<std::string> labels(const quarry::util::Xml::Node& n) {
  std::vector<std::string> out;
  for (const auto& c : n.children()) out.push_back(c->label());
  return out;
}

std::string nested(std::size_t depth, std::string_view inner = "x") {
  std::string s;
  // Each level takes seven characters, "<a>" and "</a>", so eight per level avoids regrowth at
  // great depths.
  s.reserve(depth * 8);
  for (std::size_t i = 0; i < depth; ++i) s += "<a>";
  s += inner;
  for (std::size_t i = 0; i < depth; ++i) s += "</a>";
  return s;
}

// The process id and a counter form the name, so test processes running side by side, and several
// files within one, do not collide.
struct TempFile {
  std::filesystem::path path;
  explicit TempFile(const std::string& content) {
    path = std::filesystem::temp_directory_path() /
           ("zarn-xml-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before a test hands its path to the parser.
    std::ofstream(path) << content;
  }
  ~TempFile() { std::filesystem::remove(path); }
  static int& counter() {
    static int c = 0;
    return c;
  }
};

}  // namespace

TEST(Entities, TableHoldsTheLetterNamesOfLatin1) {
  const auto& t = Entities::table();
  // Latin-1 has 96 named characters from 160 to 255. Six names contain digits (sup1, sup2, sup3,
  // frac14, frac12, frac34) and are left out, which gives 90. The check is an ASSERT because
  // front() and back() need a table that is not empty.
  ASSERT_EQ(t.size(), 90u);
  EXPECT_EQ(t.front(), std::make_pair(std::string("&nbsp;"), std::string("&#160;")));
  EXPECT_EQ(t.back(), std::make_pair(std::string("&yuml;"), std::string("&#255;")));
  for (const auto& [ref, rep] : t) {
    EXPECT_EQ(Entities::mapFast(ref), rep);
    EXPECT_EQ(ref.find_first_of("0123456789"), std::string::npos) << ref;
  }
  // Case is significant: Agrave and agrave are different characters, and AGRAVE is no name at all.
  // A reference outside the table comes back unchanged.
  EXPECT_EQ(Entities::mapFast("&Agrave;"), "&#192;");
  EXPECT_EQ(Entities::mapFast("&agrave;"), "&#224;");
  EXPECT_EQ(Entities::mapFast("&times;"), "&#215;");
  EXPECT_EQ(Entities::mapFast("&sup2;"), "&sup2;");
  EXPECT_EQ(Entities::mapFast("&AGRAVE;"), "&AGRAVE;");
}

TEST(Entities, SubstitutionRewritesOnlyTableNames) {
  struct Case {
    std::string in, out;
  };
  // The replacement works on raw text before any XML is understood, so it reaches into CDATA
  // sections too. Numeric references, the predefined XML names and names with digits pass through
  // untouched. In "&&nbsp;" the first ampersand starts no reference, and the scan must still find
  // the second.
  const Case cases[] = {
      {"\xEF\xBB\xBF<a/>", "<a/>"},
      {"<a>&eacute;&Eacute;</a>", "<a>&#233;&#201;</a>"},
      {"&EACUTE;", "&EACUTE;"},
      {"&sup2; &frac12; &#160; &amp; &lt;", "&sup2; &frac12; &#160; &amp; &lt;"},
      {"&nbsp &nb sp; &nb-sp; &;", "&nbsp &nb sp; &nb-sp; &;"},
      {"&&nbsp;", "&&#160;"},
      {"<![CDATA[&copy;]]>", "<![CDATA[&#169;]]>"},
      {"x&nbsp;", "x&#160;"},
      {"&nbsp;&amp;&copy;", "&#160;&amp;&#169;"},
      {"a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},  // only a leading mark is dropped
      {"", ""},
      {"&a;", "&a;"},
  };
  for (const auto& c : cases) EXPECT_EQ(substituteEntities(c.in), c.out) << c.in;
}

TEST(Entities, IndexOfTheNextReference) {
  // The pair is the index of the ampersand and the index just past the semicolon: in "ab&cd;e"
  // these stand at 2 and 5, which gives (2, 6).
  EXPECT_EQ(entityIdx("ab&cd;e", 0),
            std::make_optional(std::make_pair<std::size_t, std::size_t>(2, 6)));
  EXPECT_EQ(entityIdx("&a;", 0),
            std::make_optional(std::make_pair<std::size_t, std::size_t>(0, 3)));
  // The search starts behind the ampersand, so the rest, "a;", holds no reference.
  EXPECT_EQ(entityIdx("x&a;", 2), std::nullopt);
  EXPECT_EQ(entityIdx("&&a", 0), std::nullopt);
  // "&1;" is passed over because its name is not made of letters; the search goes on and finds
  // "&b;" at 3.
  EXPECT_EQ(entityIdx("&1;&b;", 0),
            std::make_optional(std::make_pair<std::size_t, std::size_t>(3, 6)));
}

TEST(SaxRoad, DeliversElementsAndTextOnly) {
  // Element names keep their prefix here, unlike the labels of the tree. The text of g arrives
  // from plain characters, a CDATA section and three references, and the comment between them
  // leaves no trace.
  auto ev =
      sax("<?xml version='1.0'?><!-- c --><p:project xmlns:p='u' a='1'><?pi data?><g>one<!--x-->"
          "<![CDATA[ <two> ]]>&amp;&#233;&eacute;</g></p:project>");
  EXPECT_THAT(ev, ::testing::ElementsAre("<p:project", "<g", "'one <two> &\u00e9\u00e9'", ">g",
                                         ">p:project"));
}

TEST(SaxRoad, TextIsAlreadyCharacters) {
  // The declared encoding changes nothing, and a byte-order mark is not content.
  EXPECT_THAT(sax("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\u00e9</a>"),
              ::testing::ElementsAre("<a", "'\u00e9'", ">a"));
}

TEST(SaxRoad, InternalEntitiesOfADoctypeAreExpanded) {
  auto ev = sax("<!DOCTYPE a [<!ENTITY who 'world'>]><a>hello &who;</a>");
  EXPECT_THAT(ev, ::testing::ElementsAre("<a", "'hello world'", ">a"));
}

TEST(SaxRoad, NothingOutsideTheDocumentIsRead) {
  TempFile secret("TOP-SECRET-CONTENT");
  std::string url = "file://" + secret.path.string();
  // An external general entity is skipped: its content appears nowhere.
  Recorder r;
  xmlParseSax("<!DOCTYPE a [<!ENTITY x SYSTEM '" + url + "'>]><a>[&x;]</a>", r);
  for (const auto& e : r.events) EXPECT_EQ(e.find("TOP-SECRET"), std::string::npos) << e;
  EXPECT_THAT(r.events, ::testing::ElementsAre("<a", "'[]'", ">a"));
  // An external DTD, or an external parameter entity, fails the parse.
  for (std::string doc : {"<!DOCTYPE a SYSTEM '" + url + "'><a/>",
                          "<!DOCTYPE a [<!ENTITY % p SYSTEM '" + url + "'> %p;]><a/>"}) {
    // EXPECT_THROW could not look at the message, which must name the external reference and yet
    // hold nothing of the file's content.
    try {
      sax(doc);
      ADD_FAILURE() << doc;
    } catch (const XmlParseException& e) {
      EXPECT_THAT(e.message(), HasSubstr("external"));
      EXPECT_EQ(std::string(e.what()).find("TOP-SECRET"), std::string::npos);
    }
  }
}

TEST(SaxRoad, MalformedDocumentsFailWithPosition) {
  // l0 has ten characters and each further level refers ten times to the one before, so l9 would
  // expand to 10 * 10^9, that is 10^10 characters. The parser has to stop on the growth itself.
  std::string laughs = "<!DOCTYPE a [<!ENTITY l0 'llllllllll'>";
  for (int i = 1; i <= 9; ++i)
    laughs += "<!ENTITY l" + std::to_string(i) + " '" + [&] {
      std::string s;
      for (int k = 0; k < 10; ++k) s += "&l" + std::to_string(i - 1) + ";";
      return s;
    }() + "'>";
  laughs += "]><a>&l9;</a>";
  struct Case {
    std::string name, text, reason;
  };
  // Reasons are compared as substrings. "&EACUTE;" is not in the entity table, so it reaches the
  // parser unreplaced and is undefined there.
  const Case cases[] = {
      {"empty", "", "no element found"},
      {"mark only", "\xEF\xBB\xBF", "no element found"},
      {"truncated", "<project><groupId>g</groupId><depend", "unclosed token"},
      {"invalid UTF-8", "<a>\xC3\x28</a>", "invalid token"},
      {"lone continuation byte", "<a>\x80</a>", "invalid token"},
      {"unknown entity", "<a>&EACUTE;</a>", "undefined entity"},
      {"two roots", "<a/><b/>", "junk after document element"},
      {"billion laughs", laughs, "amplification"},
      {"too deep", nested(100000), "nesting deeper than 10000"},
  };
  for (const auto& c : cases) {
    try {
      sax(c.text);
      ADD_FAILURE() << c.name;
    } catch (const XmlParseException& e) {
      EXPECT_THAT(e.reason(), HasSubstr(c.reason)) << c.name;
      // Lines and columns are counted from 1, even for an empty document.
      EXPECT_GE(e.line(), 1u) << c.name;
      EXPECT_GE(e.column(), 1u) << c.name;
      EXPECT_THAT(e.message(), HasSubstr(" at line ")) << c.name;
    }
  }
}

TEST(SaxRoad, DeepButBoundedNestingIsRead) {
  Recorder r;
  xmlParseSax(nested(kMaxElementDepth), r);
  // The limit itself is still accepted: one start and one end per level, plus a single run of
  // text. The tree test further down takes one level more and expects a failure.
  EXPECT_EQ(r.events.size(), 2 * kMaxElementDepth + 1);
}

TEST(SaxRoad, HandlerFailureStopsTheParseAndPassesUnchanged) {
  // Records before it throws, so "<b" is the last event. The end of b and all of c must not arrive
  // after the exception.
  struct Thrower : Recorder {
    void startElement(std::string_view n) override {
      Recorder::startElement(n);
      if (n == "b") throw std::out_of_range("from the handler");
    }
  } t;
  EXPECT_THROW(xmlParseSax("<a><b/><c/></a>", t), std::out_of_range);
  EXPECT_THAT(t.events, ::testing::ElementsAre("<a", "<b"));
  // The thread's parser is usable again afterwards.
  EXPECT_THAT(sax("<z/>"), ::testing::ElementsAre("<z", ">z"));
}

// The second parse begins while the first is still inside its callback. The outer events must go
// on afterwards as if nothing had happened, so the two parses may not share their working state.
TEST(SaxRoad, HandlerMayParseAnotherDocument) {
  struct Inner : Recorder {
    std::vector<std::string> inner;
    void startElement(std::string_view n) override {
      Recorder::startElement(n);
      if (n == "a") inner = sax("<i>t</i>");
    }
  } h;
  xmlParseSax("<a>x</a>", h);
  EXPECT_THAT(h.events, ::testing::ElementsAre("<a", "'x'", ">a"));
  EXPECT_THAT(h.inner, ::testing::ElementsAre("<i", "'t'", ">i"));
}

TEST(DomRoad, NodeKindsAndLabels) {
  // The tree keeps comments and processing instructions as children, which the events leave out,
  // and drops the prefix from the label.
  auto root = dom("<p:r xmlns:p='u'> 42 <!--c--><?pi d?><![CDATA[<x>]]><e>t</e>tail</p:r>");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->label(), "r");
  EXPECT_TRUE(root->isElement());
  EXPECT_THAT(labels(*root),
              ::testing::ElementsAre("#PCDATA", "#REM", "#PI", "#PCDATA", "e", "#PCDATA"));
  auto kids = root->children();
  EXPECT_TRUE(kids[0]->isText());
  EXPECT_EQ(kids[0]->textContent(), " 42 ");
  EXPECT_EQ(kids[1]->textContent(), "");
  EXPECT_FALSE(kids[1]->isText());
  EXPECT_EQ(kids[2]->textContent(), "");
  // A CDATA node has the label "#PCDATA" just as text has, but isText() is false; the label alone
  // cannot tell them apart.
  EXPECT_FALSE(kids[3]->isText());
  EXPECT_FALSE(kids[3]->isElement());
  EXPECT_EQ(kids[3]->textContent(), "<x>");
  // Comment and instruction add nothing, so the parts are " 42 ", "<x>", "t" from the child
  // element, and "tail".
  EXPECT_EQ(root->textContent(), " 42 <x>ttail");
  EXPECT_TRUE(kids[4]->children().front()->isText());
}

TEST(DomRoad, CharacterRunsAreOneNodeAndCdataItsOwn) {
  // References and line breaks do not split a text run. Each CDATA section stays a node of its
  // own, even directly beside another, so there are four children.
  auto root = dom("<a>one\ntwo &amp; &#233;&eacute;<![CDATA[c1]]><![CDATA[c2]]>end</a>");
  ASSERT_TRUE(root);
  auto kids = root->children();
  ASSERT_EQ(kids.size(), 4u);
  EXPECT_EQ(kids[0]->textContent(), "one\ntwo & \u00e9\u00e9");
  EXPECT_EQ(kids[1]->textContent(), "c1");
  EXPECT_EQ(kids[2]->textContent(), "c2");
  EXPECT_EQ(kids[3]->textContent(), "end");
  // A CDATA section alone is not a text child.
  auto only = dom("<a><![CDATA[1.0]]></a>");
  ASSERT_EQ(only->children().size(), 1u);
  EXPECT_FALSE(only->children()[0]->isText());
  EXPECT_EQ(only->children()[0]->label(), "#PCDATA");
  EXPECT_EQ(only->textContent(), "1.0");
}

TEST(DomRoad, AttributeNamespaces) {
  // Namespace declarations are not listed among the attributes. The prefix xml is bound without
  // being declared.
  auto root = dom(
      "<r xmlns='urn:default' xmlns:e='urn:extra' xmlns:f='urn:f' plain='1' e:x='2' xml:lang='en'>"
      "<c xmlns:e='urn:inner' e:y='3' f:z='4' plain='5'/>"
      "<d xmlns:f='' f:w='6'/></r>");
  ASSERT_TRUE(root);
  // Unprefixed attributes have no namespace, even under a declared default namespace.
  EXPECT_THAT(
      root->attributes(),
      ::testing::ElementsAre(Attribute{"", "plain", "1"}, Attribute{"urn:extra", "x", "2"},
                             Attribute{"http://www.w3.org/XML/1998/namespace", "lang", "en"}));
  auto kids = root->children();
  // The inner declaration of e replaces the outer one for this element, while f is still inherited
  // from the root.
  EXPECT_THAT(kids[0]->attributes(),
              ::testing::ElementsAre(Attribute{"urn:inner", "y", "3"}, Attribute{"urn:f", "z", "4"},
                                     Attribute{"", "plain", "5"}));
  // Declaring f as the empty text takes its binding away, so f:w ends up without a namespace.
  EXPECT_THAT(kids[1]->attributes(), ::testing::ElementsAre(Attribute{"", "w", "6"}));
  EXPECT_EQ(root->attributesFromNamespace("urn:extra"),
            (std::vector<std::pair<std::string, std::string>>{{"x", "2"}}));
}

TEST(DomRoad, AttributeMapKeepsTheLaterOfTwoLocalNames) {
  auto root = dom("<r xmlns:a='u1' xmlns:b='u2' a:k='first' b:k='second' o='x'/>");
  ASSERT_TRUE(root);
  // The map is keyed by local name only, so a:k and b:k meet in one key and the later one in the
  // document wins. Code that must tell them apart needs attributes() or attributesFromNamespace().
  EXPECT_EQ(root->attributesMap(),
            (std::map<std::string, std::string>{{"k", "second"}, {"o", "x"}}));
  EXPECT_EQ(root->attribute("k").rightValue(), "second");
  EXPECT_EQ(root->attribute("nope").leftValue(), "Missing attribute nope");
}

TEST(DomRoad, ChildrenAreNewViewsOfTheSameNodes) {
  auto root = dom("<r><a/><b/></r>");
  ASSERT_TRUE(root);
  auto first = root->children(), second = root->children();
  ASSERT_EQ(first.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // Comparing pointers says nothing about identity, since each call to children() makes new
    // views; sameNode() is the comparison to use.
    EXPECT_NE(first[i].get(), second[i].get());
    EXPECT_TRUE(static_cast<const XmlNodeView&>(*first[i]).sameNode(
        static_cast<const XmlNodeView&>(*second[i])));
  }
  // A child view keeps the tree alive on its own.
  NodePtr kept = root->children()[1];
  root.reset();
  EXPECT_EQ(kept->label(), "b");
}

TEST(DomRoad, WrittenBackAsXml) {
  // The text is already in the form the writer produces, with double quotes, a self-closed empty
  // element and the same escapes, so the output can be compared character by character.
  std::string text =
      "<r a=\"1 &amp; &quot;2&quot;\"><!--c--><x>a &lt; b</x><e/><?p q?><![CDATA[z]]></r>";
  auto root = dom(text);
  ASSERT_TRUE(root);
  std::string out = static_cast<const XmlNodeView&>(*root).toString();
  EXPECT_EQ(out, text);
  auto again = dom(out);
  EXPECT_EQ(static_cast<const XmlNodeView&>(*again).toString(), out);
}

TEST(DomRoad, FailuresAreTextsUnlessSwitchedToThrow) {
  struct Case {
    std::string name, text;
  };
  // Tree parsing refuses every doctype here, even one without declarations, whereas the event road
  // expands internal entities.
  const Case cases[] = {
      {"doctype", "<!DOCTYPE a [<!ENTITY x 'y'>]><a>&x;</a>"},
      {"doctype without subset", "<!DOCTYPE a><a/>"},
      {"malformed", "<a><b></a>"},
      {"empty", ""},
      {"too deep", nested(kMaxElementDepth + 1)},
  };
  for (const auto& c : cases) {
    auto r = xmlParseDom(c.text);
    ASSERT_TRUE(r.isLeft()) << c.name;
    const std::string& t = r.leftValue();
    EXPECT_THAT(t, ::testing::StartsWith("quarry.core.compatibility.XmlParseException: "))
        << c.name;
    // The message is given twice: in the text form and again in parentheses.
    auto open = t.find(" (");
    ASSERT_NE(open, std::string::npos);
    // Cuts out what stands between " (" and the final ")": with "P: m (m)" open is 4 and the size
    // 8, so one character is taken from index 6. This relies on the message itself not containing
    // " (".
    std::string message = t.substr(open + 2, t.size() - open - 3);
    EXPECT_EQ(t, "quarry.core.compatibility.XmlParseException: " + message + " (" + message + ")");
    EXPECT_THAT(message, HasSubstr(" at line "));
  }
}

TEST(DomRoad, ThrowSwitchIsReadOnceAtTheFirstFailure) {
  // The switch lives for the process, so each reading is checked in a freshly started child
  // (re-executed, not forked, so that no earlier parse of this process has set it).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first failure reads "TRUE", so case does not matter. The second parse still throws after
  // the property is removed, which shows that the value was kept. Only the exit code carries the
  // result back to this process.
  EXPECT_EXIT(
      {
        zarn::base::SystemProperties::set("quarry.core.throw-exceptions", "TRUE");
        bool thrown = false;
        try {
          xmlParseDom("<a>");
        } catch (const XmlParseException&) {
          thrown = true;
        }
        zarn::base::SystemProperties::remove("quarry.core.throw-exceptions");
        bool stillThrown = false;
        try {
          xmlParseDom("<b>");
        } catch (const XmlParseException&) {
          stillThrown = true;
        }
        std::exit(thrown && stillThrown ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The reverse order: the first failure happens with the property unset and fixes the Left
  // result, so setting it afterwards changes nothing.
  EXPECT_EXIT(
      {
        bool left = xmlParseDom("<a>").isLeft();
        zarn::base::SystemProperties::set("quarry.core.throw-exceptions", "true");
        bool stillLeft = xmlParseDom("<a>").isLeft();
        std::exit(left && stillLeft ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DomRoad, DeepTreesAreWalkedWithoutRecursion) {
  // The text lies below the deepest element, so both textContent() and toString() have to go all
  // the way down, and the writer also back up through every end tag.
  auto root = dom(nested(kMaxElementDepth, "core"));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->textContent(), "core");
  std::string out = static_cast<const XmlNodeView&>(*root).toString();
  EXPECT_EQ(out, nested(kMaxElementDepth, "core"));
}

TEST(DomRoad, ParsesAndReadsOnSeveralThreads) {
  auto shared = dom("<r><a x='1'>t</a></r>");
  ASSERT_TRUE(shared);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop goes on changing it. The rest is captured by
    // reference and must live until the threads are joined.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 50; ++k) {
        auto r = xmlParseDom("<t n='" + std::to_string(i) + "'>" + std::to_string(k) + "</t>");
        Recorder rec;
        xmlParseSax("<s>" + std::to_string(k) + "</s>", rec);
        // All threads read the one shared tree here at the same time, while each parses its own
        // documents.
        auto a = shared->children()[0];
        if (r.isRight() && r.rightValue()->textContent() == std::to_string(k) &&
            rec.events.size() == 3 && a->attributesMap().at("x") == "1" && a->textContent() == "t")
          ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  // A round counts only if its tree, its three events and the shared node are all right, so a
  // single bad round leaves the total below 400.
  EXPECT_EQ(good.load(), 8 * 50);
}
