/*
 * Checks how the XML view finds child text and attributes, using nodes built in memory instead of
 * a parsed document. The helpers fill in a TestNode and hand it out as a shared pointer, and the
 * lookups under test then work through the virtual methods it overrides. Lookups that may miss
 * return an Either, with the message on the left. The attribute map is built on first use and then
 * shared, also between threads.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "resolver/util/Xml.h"

using namespace quarry::util;
using Xml::Attribute;

namespace {

// A small in-memory node tree, standing in for the parsed-document view.
struct TestNode final : Xml::Node {
  std::string name;
  // Decides what the node claims to be: label, isText and isElement all follow from it, so a node
  // is either text or an element.
  bool text = false;
  std::string content;
  // Has to be filled before the first lookup, because the map made from it is built once and later
  // changes would not show.
  std::vector<Attribute> attrs;
  std::vector<std::shared_ptr<const Xml::Node>> kids;

  std::string label() const override { return text ? "#PCDATA" : name; }
  const std::vector<Attribute>& attributes() const override { return attrs; }
  std::vector<std::shared_ptr<const Xml::Node>> children() const override { return kids; }
  bool isText() const override { return text; }
  bool isElement() const override { return !text; }
  std::string textContent() const override { return content; }
};

std::shared_ptr<TestNode> element(std::string name,
                                  std::vector<std::shared_ptr<const Xml::Node>> kids = {},
                                  std::vector<Attribute> attrs = {}) {
  auto n = std::make_shared<TestNode>();
  n->name = std::move(name);
  n->kids = std::move(kids);
  n->attrs = std::move(attrs);
  return n;
}
std::shared_ptr<TestNode> textNode(std::string s) {
  auto n = std::make_shared<TestNode>();
  n->text = true;
  n->content = std::move(s);
  return n;
}
// A character-data section: not a text node in the view's sense.
std::shared_ptr<TestNode> cdata(std::string s) {
  auto n = std::make_shared<TestNode>();
  // Has the label of a text node while isText stays false, so a lookup that went by label alone
  // would wrongly accept it.
  n->name = "#PCDATA";
  n->content = std::move(s);
  return n;
}

}  // namespace

TEST(Xml, TextOfTheFirstChildWithTheLabel) {
  auto project = element("project", {
                                        element("groupId", {textNode(" org.example ")}),
                                        element("version", {}),
                                        element("version", {textNode("1.0")}),
                                        element("name", {textNode("first"), textNode("second")}),
                                        element("cdata", {cdata("1.0")}),
                                        element("mixed", {element("b"), textNode("after")}),
                                    });
  EXPECT_EQ(Xml::text(*project, "groupId", "Organization").rightValue(), " org.example ");
  // Only the first child with the label counts. The first version is empty, and the search does
  // not move on to the second one, which holds "1.0".
  EXPECT_EQ(Xml::text(*project, "version", "Version").leftValue(), "Version not found");
  EXPECT_EQ(Xml::text(*project, "name", "Name").rightValue(), "first");
  EXPECT_EQ(Xml::text(*project, "cdata", "Value").leftValue(), "Value not found");
  // Children that are not text are passed over, so the element b does not hide the text after it.
  EXPECT_EQ(Xml::text(*project, "mixed", "Mixed").rightValue(), "after");
  // Labels are compared with case, so "GroupId" does not find groupId.
  EXPECT_EQ(Xml::text(*project, "GroupId", "").leftValue(), " not found");
  EXPECT_EQ(Xml::Text::unapply(*textNode("t")), std::optional<std::string>("t"));
  EXPECT_EQ(Xml::Text::unapply(*project), std::nullopt);
}

TEST(Xml, Attributes) {
  // Each attribute is given as namespace, name and value. The name attribute occurs twice, in
  // different namespaces, to show what happens when a lookup ignores the namespace.
  auto dep = element("dependency", {},
                     {{"", "org", "a"},
                      {Xml::kIvyExtraAttributesNamespace, "classifier", "tests"},
                      {"", "name", "first"},
                      {"urn:other", "name", "second"},
                      {Xml::kIvyExtraAttributesNamespace, "flavor", "x"}});
  EXPECT_EQ(dep->attribute("org").rightValue(), "a");
  EXPECT_EQ(dep->attribute("classifier").rightValue(), "tests");  // found without its prefix
  EXPECT_EQ(dep->attribute("name").rightValue(), "second");       // the later one wins
  EXPECT_EQ(dep->attribute("rev").leftValue(), "Missing attribute rev");
  // The filter by namespace keeps the order of the attributes and leaves out those from elsewhere.
  EXPECT_EQ(
      dep->attributesFromNamespace(Xml::kIvyExtraAttributesNamespace),
      (std::vector<std::pair<std::string, std::string>>{{"classifier", "tests"}, {"flavor", "x"}}));
  EXPECT_TRUE(dep->attributesFromNamespace("urn:none").empty());
  // Compares addresses, not contents: a second call must return the same map and not an equal new
  // one.
  EXPECT_EQ(&dep->attributesMap(), &dep->attributesMap());

  // Built once even when several threads ask first.
  auto shared = element("e", {}, {{"", "k", "v"}});
  std::vector<const void*> seen(4);
  std::vector<std::thread> ts;
  // Each thread writes only its own slot, so no lock is needed, and the slots are read after the
  // joins. The index is copied because the loop goes on changing it.
  for (int i = 0; i < 4; ++i) ts.emplace_back([&, i] { seen[i] = &shared->attributesMap(); });
  for (auto& t : ts) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}
