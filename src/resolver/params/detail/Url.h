#pragma once
// The URL check that repository strings go through: an absolute URL of a protocol the download
// engine speaks, taken apart into the pieces that credentials are read from. Texts are never
// shown here with their user information: every failure message masks it.
#include <optional>
#include <string>
#include <string_view>

#include "resolver/util/Either.h"

namespace quarry::params::detail {

struct UrlParts {
  std::string scheme;  // lower-cased, as URLs carry it
  std::optional<std::string> userInfo;
  std::string host;
  std::optional<std::string> port;  // only when digits are written after the ":"
  std::string file;                 // path and query
  bool hasAuthority = false;        // "//" after the scheme
};

// The parts of text, or the reason it is no URL the resolver can fetch from: "no protocol: T",
// "unknown protocol: p" (protocols other than http, https and file), "no host: T" (http and
// https), "Invalid port number: n", "Invalid host: h" (an unclosed IPv6 bracket). T is the text
// with its user information masked.
util::Either<std::string, UrlParts> parseUrl(std::string_view text);

// The URL rebuilt without user information and fragment: scheme ":" ("//" host (":" port))
// file; the "//" only when there is a host.
std::string withoutUserInfo(const UrlParts& url);

// The text with the user information of its URL shown as "****"; also for a text that
// starts with "//".
std::string maskedUrl(std::string_view text);

// Every "%XX" as the byte it stands for; a "%" not followed by two hexadecimal digits stays.
std::string percentDecode(std::string_view text);

// "file:" and the absolute form of path (relative to the working directory), characters a URL
// path cannot hold percent-encoded, with one final "/" when directory is set.
std::string fileUrl(std::string_view path, bool directory);

}  // namespace quarry::params::detail
