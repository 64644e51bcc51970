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

// `text` fit to be shown in a terminal or a status bar, never obeyed by it:
// control characters (C0, DEL, C1), line and paragraph separators and the
// bidirectional overrides, embeddings and isolates are written as escapes
// ("\n", "\x1b", "\u007f", "\u009b", "\u202e"), as is every byte that isn't part
// of valid UTF-8. Everything else, backslashes included, stays as it is. On
// JSON text (valid UTF-8, its C0 characters escaped already) the result is
// the same JSON with those characters as \u escapes.
std::string EscapeControls(std::string_view text);

}  // namespace core
