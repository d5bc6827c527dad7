#pragma once
// The failures of the file system and of process start-up, with the kinds callers tell apart
// (already exists, no such file, access denied, not a directory, directory not empty, atomic
// move not supported). Every one is an input/output failure.
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/Exception.h"

namespace dupra {

// A file-system operation failed on `file` (and `otherFile` for two-path operations). The
// message is the file, then " -> " and the other file when there is one, then ": " and the
// reason when there is one.
class FileSystemException : public zarn::base::IoException {
 public:
  FileSystemException(std::string file, std::optional<std::string> otherFile = std::nullopt,
                      std::optional<std::string> reason = std::nullopt);
  const std::string& file() const noexcept { return file_; }
  const std::optional<std::string>& otherFile() const noexcept { return other_; }
  const std::optional<std::string>& reason() const noexcept { return reason_; }
  std::string_view typeName() const noexcept override {
    return "java.nio.file.FileSystemException";
  }

 private:
  std::string file_;
  std::optional<std::string> other_;
  std::optional<std::string> reason_;
};

#define DUPRA_FS_ERROR(Name, Dotted)                                       \
  class Name : public FileSystemException {                                \
   public:                                                                 \
    using FileSystemException::FileSystemException;                        \
    std::string_view typeName() const noexcept override { return Dotted; } \
  };
DUPRA_FS_ERROR(NoSuchFileException, "java.nio.file.NoSuchFileException")
DUPRA_FS_ERROR(FileAlreadyExistsException, "java.nio.file.FileAlreadyExistsException")
DUPRA_FS_ERROR(AccessDeniedException, "java.nio.file.AccessDeniedException")
DUPRA_FS_ERROR(NotDirectoryException, "java.nio.file.NotDirectoryException")
DUPRA_FS_ERROR(DirectoryNotEmptyException, "java.nio.file.DirectoryNotEmptyException")
DUPRA_FS_ERROR(AtomicMoveNotSupportedException, "java.nio.file.AtomicMoveNotSupportedException")
DUPRA_FS_ERROR(FileSystemLoopException, "java.nio.file.FileSystemLoopException")
#undef DUPRA_FS_ERROR

// A text the platform cannot take as a path: "<reason>: <input>".
class InvalidPathException : public zarn::base::IllegalArgument {
 public:
  InvalidPathException(std::string input, std::string reason)
      : IllegalArgument(reason + ": " + input),
        input_(std::move(input)),
        reason_(std::move(reason)) {}
  const std::string& input() const noexcept { return input_; }
  const std::string& reason() const noexcept { return reason_; }
  std::string_view typeName() const noexcept override {
    return "java.nio.file.InvalidPathException";
  }

 private:
  std::string input_;
  std::string reason_;
};

// Bytes that are not valid in the character set of a strict decoder: "Input length = <n>".
class MalformedInputException : public zarn::base::IoException {
 public:
  explicit MalformedInputException(int length)
      : IoException("Input length = " + std::to_string(length)), length_(length) {}
  int inputLength() const noexcept { return length_; }
  std::string_view typeName() const noexcept override {
    return "java.nio.charset.MalformedInputException";
  }

 private:
  int length_;
};

// A file that a redirect of a child process could not open: "<path> (<reason>)".
class FileNotFoundException : public zarn::base::IoException {
 public:
  using IoException::IoException;
  std::string_view typeName() const noexcept override { return "java.io.FileNotFoundException"; }
};

// An internal invariant that does not hold ("assumption failed: ...", "assertion failed: "),
// and an operation that a kind of value does not provide.
using zarn::base::AssertionError;
using zarn::base::NotImplementedError;

// Throws the failure that errno `err` means for an operation on file (and other).
[[noreturn]] void throwErrno(int err, const std::string& file,
                             const std::optional<std::string>& other = std::nullopt);

}  // namespace dupra
