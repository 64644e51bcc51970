#pragma once
// Plain text put into markup (HTML, XML, Pango's markup) as text.
#include <string>
#include <string_view>

namespace core {

// Which quotes become entities besides "&", "<" and ">": none for element
// text only, double quotes for attributes in double quotes too, both for
// attributes in either.
enum class Quotes { None, Double, Both };

// `text` with "&" "<" ">" (and the quotes `quotes` names) as entities.
std::string MarkupEscape(std::string_view text, Quotes quotes = Quotes::Both);

}  // namespace core
