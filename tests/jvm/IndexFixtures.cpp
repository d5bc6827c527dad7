/*
 * Builds the JVM index test data in two steps: nested tables become JSON text, and named strings
 * become a deflated zip. One generic object writer is nested once per table level, with a
 * different value writer passed down each time, so the per-platform document is reused as the
 * innermost part of the full one. File errors surface as std::runtime_error with libarchive's
 * message.
 */
#include "IndexFixtures.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace jvm_test {

using quarry::jvm::JvmIndex;

namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // Six characters and the terminator need 7 bytes.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Members follow the iteration order of m, and an empty table gives {}.
template <class M, class F>
std::string object(const M& m, F value) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ",";
    first = false;
    out += quoted(k) + ":" + value(v);
  }
  return out + "}";
}

// An absent descriptor becomes the bare JSON null, which stays distinct from the quoted string
// "null".
std::string versions(const JvmIndex::VersionTable& t) {
  return object(
      t, [](const std::optional<std::string>& d) { return d ? quoted(*d) : std::string("null"); });
}

}  // namespace

std::string shortIndexJson(const JvmIndex::JdkTable& jdks) { return object(jdks, versions); }

std::string fullIndexJson(const JvmIndex::Content& content) {
  return object(content, [](const JvmIndex::ArchitectureTable& a) {
    return object(a, [](const JvmIndex::JdkTable& j) { return shortIndexJson(j); });
  });
}

void writeZip(const std::string& file,
              const std::vector<std::pair<std::string, std::string>>& entries) {
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // This option belongs to the zip writer, so the format has to be chosen first.
  archive_write_zip_set_compression_deflate(a);
  if (archive_write_open_filename(a, file.c_str()) != ARCHIVE_OK)
    throw std::runtime_error("cannot write " + file + ": " + archive_error_string(a));
  for (const auto& [name, data] : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size goes into the entry's header, so it must be set before the header is written.
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    if (archive_write_header(a, e) != ARCHIVE_OK ||
        archive_write_data(a, data.data(), data.size()) != static_cast<la_ssize_t>(data.size()))
      throw std::runtime_error("cannot write " + name + " into " + file + ": " +
                               archive_error_string(a));
    archive_entry_free(e);
  }
  // Closing writes the zip's central directory, without which readers can't list the entries.
  archive_write_close(a);
  archive_write_free(a);
}

void writeIndexJar(const std::string& file, const std::string& os, const std::string& arch,
                   const JvmIndex::JdkTable& jdks) {
  writeZip(file,
           {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"},
            {quarry::jvm::JvmChannel::perPlatformIndexEntry(os, arch), shortIndexJson(jdks)}});
}

}  // namespace jvm_test
