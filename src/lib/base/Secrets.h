#pragma once
// System properties that hold secrets: those whose name ends in "password" (in any case).
// Their values never appear on a command line, in a log line or in a text form.
#include <string>
#include <string_view>

namespace zarn::base {

bool isSecretPropertyName(std::string_view name);

// Whether a JVM option sets a secret property: "-D<name>" or "-D<name>=<value>" with such a
// name.
bool isSecretJvmOption(std::string_view option);

// A JVM option as text forms show it: "-D<name>=****" when it sets a secret property, else
// the option unchanged.
std::string maskedJvmOption(const std::string& option);

// The text with the value of every "<name>=<value>" whose name is a secret property's
// replaced by "****"; a value ends at a blank, a quote, a comma, a semicolon or a closing
// bracket. For log lines, whatever produced them.
std::string maskSecretAssignments(std::string_view text);

}  // namespace zarn::base
