#pragma once
// Base64 with the standard alphabet ("+" and "/") and "=" padding, without line breaks.
#include <string>
#include <string_view>

namespace zarn::base {

std::string base64Encode(std::string_view bytes);

// Fails with an IllegalArgument for a character outside the alphabet (line breaks included)
// and for a text whose last group is incomplete.
std::string base64Decode(std::string_view text);

}  // namespace zarn::base
