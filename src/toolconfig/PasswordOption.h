#pragma once
// Secret options: where a secret of the configuration file comes from. "value:<secret>" holds
// it inline, "file:<path>" names a file whose whole content it is, "env:<NAME>" an environment
// variable, "command:<words>" or "command:[<JSON strings>]" a program whose standard output it
// is. parse() only classifies the text; get() reads the file, the variable or runs the program,
// anew on every call.
//
//   auto opt = toolconfig::PasswordOption::parse("env:REPO_PASSWORD");  // Either<string, option>
//   toolconfig::Secret s = opt.rightValue().get();                      // throws when unset
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/base/Either.h"
#include "lib/jsonpull/JsonReader.h"
#include "toolconfig/Key.h"
#include "toolconfig/Secret.h"

namespace toolconfig {

class PasswordOption {
 public:
  // The secret itself, written in the configuration.
  struct Value {
    Secret value;
    bool operator==(const Value&) const = default;
  };
  // A file whose whole content is the secret; a relative path is taken against the working
  // directory when the secret is read.
  struct File {
    std::filesystem::path path;
    bool operator==(const File&) const = default;
  };
  // The environment variable that holds the secret.
  struct Env {
    std::string name;
    bool operator==(const Env&) const = default;
  };
  // A program and its arguments, one word per element, started without a shell.
  struct Command {
    std::vector<std::string> command;
    bool operator==(const Command&) const = default;
  };
  using Kind = std::variant<Value, File, Env, Command>;

  // The most output a command may give for a secret; a larger output fails get().
  static constexpr std::size_t maxCommandOutput = std::size_t{64} << 20;

  PasswordOption(Kind kind) : kind_(std::move(kind)) {}  // NOLINT(google-explicit-constructor)

  // The option of a text, or the error message for a text in no known form.
  static zarn::base::Either<std::string, PasswordOption> parse(std::string_view text);

  // Reads the secret. Raises "Error: environment variable <name> not set", the platform's I/O
  // error for an unreadable file or a program that cannot start, and "Error running command
  // <words> (exit code: <n>)" for a command that fails; output past maxCommandOutput ends the
  // command with "Error running command <words> (output larger than 64 MiB)".
  Secret get() const;

  const Kind& kind() const noexcept { return kind_; }
  template <class K>
  bool is() const noexcept {
    return std::holds_alternative<K>(kind_);
  }
  template <class K>
  const K& as() const {
    return std::get<K>(kind_);
  }
  // "Value", "File", "Env" or "Command".
  std::string_view kindName() const noexcept;

  bool operator==(const PasswordOption& o) const { return kind_ == o.kind_; }
  std::size_t hashCode() const;
  // "Value(****)", "File(<path>)", "Env(<name>)", "Command(List(<words>))".
  std::string toString() const;

 private:
  Kind kind_;
};

// The decoder of the JSON command form (a list of strings; null gives the empty list).
const jsonpull::core::JsonValueCodec<std::vector<std::string>>& commandCodec();

// A key whose stored value is one JSON string holding a secret option.
class PasswordEntry final : public Key<PasswordOption> {
 public:
  using Key<PasswordOption>::parse;

  PasswordEntry(std::vector<std::string> prefix, std::string name, SpecificationLevel level,
                std::string description)
      : Key(std::move(prefix), std::move(name), level, std::move(description)) {}

  // A non-string value gives JsonReaderError; a string in no known form gives MalformedValue
  // showing "****" in place of the text.
  ParseResult parse(std::span<const std::uint8_t> json) const override;
};

}  // namespace toolconfig

template <>
struct std::hash<toolconfig::PasswordOption> {
  std::size_t operator()(const toolconfig::PasswordOption& o) const { return o.hashCode(); }
};
