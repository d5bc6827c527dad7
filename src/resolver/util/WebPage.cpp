/*
 * Turns a directory index page into entry names in stages. Gumbo parses the HTML and a tree walk
 * collects the raw href values; these are then cut down to names relative to the directory url,
 * and anything deeper or elsewhere is dropped. The directory and file listings split that result
 * by its trailing slash. Nothing is kept between calls, so each listing parses the page again.
 */
#include "resolver/util/WebPage.h"

#include <gumbo.h>

#include <memory>

namespace quarry::util {

std::vector<std::string> WebPageCompatibility::listWebPageRawElements(const std::string& page) {
  // The deleter frees the whole tree, attribute strings included, so each href is copied into
  // links before this goes out of scope.
  std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> output(
      gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size()),
      [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
  std::vector<std::string> links;
  if (!output) return links;
  // Pre-order walk with an explicit stack: pages can nest deeper than a thread's stack allows.
  std::vector<const GumboNode*> stack{output->document};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) {
      children = &node->v.document.children;
    } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      const GumboElement& el = node->v.element;
      if (el.tag == GUMBO_TAG_A) {
        const GumboAttribute* href = gumbo_get_attribute(&el.attributes, "href");
        links.emplace_back(href ? href->value : "");
      }
      children = &el.children;
    }
    if (children) {
      // Pushed last to first, so the first child is popped next and document order holds.
      for (unsigned i = children->length; i > 0; --i) {
        stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
      }
    }
  }
  return links;
}

std::vector<std::string> WebPage::listElements(const std::string& url, const std::string& page) {
  std::vector<std::string> out;
  for (std::string link : WebPageCompatibility::listWebPageRawElements(page)) {
    if (link.empty()) continue;
    if (link.compare(0, url.size(), url) == 0) link.erase(0, url.size());
    if (!link.empty() && link[0] == ':') link.erase(0, 1);
    if (link == "./" || link == "../" || link == "." || link == ".." || link == "/") continue;
    // Only a slash in last position passes. With url "r/x/", the link "r/x/b/" has become "b/" and
    // stays, while "r/x/b/c" has become "b/c" and is skipped.
    std::size_t slash = link.find('/');
    if (slash != std::string::npos && slash != link.size() - 1) continue;
    out.push_back(std::move(link));
  }
  return out;
}

std::vector<std::string> WebPage::listDirectories(const std::string& url, const std::string& page) {
  std::vector<std::string> out;
  for (auto& e : listElements(url, page)) {
    if (!e.empty() && e.back() == '/') out.push_back(e.substr(0, e.size() - 1));
  }
  return out;
}

std::vector<std::string> WebPage::listFiles(const std::string& url, const std::string& page) {
  std::vector<std::string> out;
  for (auto& e : listElements(url, page)) {
    if (e.empty() || e.back() != '/') out.push_back(std::move(e));
  }
  return out;
}

}  // namespace quarry::util
