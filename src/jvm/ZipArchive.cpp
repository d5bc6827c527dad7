#include <archive.h>
#include <archive_entry.h>

#include "jvm/JvmIndex.h"

namespace quarry::jvm {

// One pass over the archive's entries: libarchive reads a zip file front to back (through its
// central directory), so going back to an earlier entry means opening the file again.
struct ZipArchive::Handle {
  struct archive* a = nullptr;
  struct archive_entry* entry = nullptr;  // the current entry; null at the end
  std::size_t index = 0;                  // its position
  bool used = false;                      // a search has moved past the first entry

  explicit Handle(const std::string& file) {
    a = archive_read_new();
    if (!a)
      throw zarn::base::IoException("Cannot open " + file + " as a zip archive: out of memory");
    // A constructor that throws runs no destructor: free the reader here then.
    try {
      open(file);
    } catch (...) {
      archive_read_free(a);
      throw;
    }
  }
  void open(const std::string& file) {
    archive_read_support_format_zip_seekable(a);
    if (archive_read_open_filename(a, file.c_str(), 1 << 16) != ARCHIVE_OK) fail(file);
    advance(file);
  }
  ~Handle() {
    if (a) archive_read_free(a);
  }
  [[noreturn]] void fail(const std::string& file) {
    const char* why = archive_error_string(a);
    throw zarn::base::IoException("Cannot open " + file +
                                  " as a zip archive: " + (why ? why : "unreadable"));
  }
  void advance(const std::string& file) {
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) {
      entry = nullptr;
    } else if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      fail(file);
    }
  }
  void next(const std::string& file) {
    ++index;
    advance(file);
  }
  std::string name() const {
    const char* n = archive_entry_pathname_utf8(entry);
    if (!n) n = archive_entry_pathname(entry);
    return n ? n : "";
  }
  std::vector<std::uint8_t> data(const std::string& file, const std::string& entryName,
                                 std::size_t maxBytes) {
    std::vector<std::uint8_t> out;
    std::uint8_t buf[1 << 15];
    for (;;) {
      la_ssize_t n = archive_read_data(a, buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) {
        const char* why = archive_error_string(a);
        throw zarn::base::IoException("Cannot read " + entryName + " of " + file + ": " +
                                      (why ? why : "unreadable"));
      }
      if (out.size() + static_cast<std::size_t>(n) > maxBytes)
        throw zarn::base::IoException("Cannot read " + entryName + " of " + file +
                                      ": it holds more than " + std::to_string(maxBytes) +
                                      " bytes");
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }
};

ZipArchive::ZipArchive(std::string file)
    : file_(std::move(file)), handle_(std::make_unique<Handle>(file_)) {}

ZipArchive::~ZipArchive() = default;

std::optional<std::pair<std::string, std::vector<std::uint8_t>>> ZipArchive::readFirst(
    const std::vector<std::string>& names, std::size_t maxBytes) {
  if (names.empty()) return std::nullopt;
  // A second search starts from the first entry again.
  if (handle_->used) handle_ = std::make_unique<Handle>(file_);
  handle_->used = true;
  // The best name met so far (its rank in names) and where its entry stands.
  std::size_t bestRank = names.size(), bestIndex = 0;
  for (; handle_->entry; handle_->next(file_)) {
    const std::string n = handle_->name();
    for (std::size_t rank = 0; rank < bestRank; ++rank) {
      if (n != names[rank]) continue;
      if (rank == 0) return std::make_pair(n, handle_->data(file_, n, maxBytes));
      bestRank = rank;
      bestIndex = handle_->index;
      break;
    }
  }
  if (bestRank == names.size()) return std::nullopt;
  handle_ = std::make_unique<Handle>(file_);
  while (handle_->entry && handle_->index < bestIndex) handle_->next(file_);
  if (!handle_->entry)
    throw zarn::base::IoException("Cannot read " + names[bestRank] + " of " + file_ + ": gone");
  return std::make_pair(names[bestRank], handle_->data(file_, names[bestRank], maxBytes));
}

}  // namespace quarry::jvm
