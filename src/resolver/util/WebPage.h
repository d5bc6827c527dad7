#pragma once
// Entries of a repository's HTML directory index page.
#include <string>
#include <vector>

namespace quarry::util {

struct WebPageCompatibility {
  // The href of every anchor of the page, in document order, character references decoded;
  // "" for an anchor without one. The page is parsed as HTML5, repaired as HTML5 says.
  static std::vector<std::string> listWebPageRawElements(const std::string& page);
};

struct WebPage {
  // Names relative to the directory url, directories keeping their trailing "/", in page order.
  // Entries are opaque text: they are not percent-decoded.
  static std::vector<std::string> listElements(const std::string& url, const std::string& page);
  // Sub-directory names, without the trailing "/".
  static std::vector<std::string> listDirectories(const std::string& url, const std::string& page);
  // File names.
  static std::vector<std::string> listFiles(const std::string& url, const std::string& page);
};

}  // namespace quarry::util
