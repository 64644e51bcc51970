#pragma once
// RFC 4648 base64: the standard alphabet ("+/") and the URL-safe one ("-_"),
// each padded with "=" or not.
#include <optional>
#include <string>
#include <string_view>

namespace core {

enum class Base64 { Std, StdRaw, URL, URLRaw };

std::string Base64Encode(std::string_view bytes, Base64 enc);
// Strict decoding: wrong alphabet, wrong padding or stray characters fail.
std::optional<std::string> Base64Decode(std::string_view text, Base64 enc);

}  // namespace core
