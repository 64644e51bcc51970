// Small helpers shared by the simulator: time, random tokens, encodings, forms and HTML.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

// Seconds since the Unix epoch, wall clock, moved by the clock offset.
int64_t now_s();
// Moves the simulator's clock by this many seconds (a clock jump); 0 is the real time.
void set_clock_offset(int64_t seconds);
int64_t clock_offset();

// "2026-12-15T10:53:12Z"
std::string iso(int64_t unix_seconds);

// n bytes from the system's cryptographic random source, as unpadded base64url.
std::string random_token(size_t bytes);

std::string base64url(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

// Unpadded base64url of SHA-256 of the text (the PKCE S256 transform).
std::string sha256_base64url(std::string_view text);

bool constant_time_equal(std::string_view a, std::string_view b);

// Percent-encoding of one query component (unreserved characters stay).
std::string url_encode(std::string_view text);
// Decodes %XX and, when plus_is_space, "+". Returns nothing for a broken escape.
std::optional<std::string> url_decode(std::string_view text, bool plus_is_space);

// An application/x-www-form-urlencoded body as ordered pairs; nothing when malformed.
using Form = std::vector<std::pair<std::string, std::string>>;
std::optional<Form> parse_form(std::string_view body);
// Value of a key that occurs exactly once; `duplicate` is set when it occurs more often.
std::optional<std::string> form_value(const Form& form, std::string_view key, bool* duplicate = nullptr);

std::string html_escape(std::string_view text);

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case, brackets kept for IPv6
  int port = -1;       // -1 when absent
  std::string path;    // "/" when absent
  std::string query;   // without "?"
};
std::optional<Url> parse_url(std::string_view text);

bool is_loopback_host(std::string_view host);

std::string trim(std::string_view text);
std::string lower(std::string_view text);

}  // namespace sim
