/*
 * Supplies the time, encoding and parsing helpers of the sim namespace. Apart from the clock
 * offset, which now_s adds to the system time at each reading, the functions keep no state and
 * work only on their arguments. Binary data goes out through base64url: random_token and
 * sha256_base64url both end there. parse_form splits a body and hands the pieces to url_decode,
 * and form_value then looks keys up in the result. Malformed input to the decoders and parsers
 * comes back as an empty optional, whereas a failing random source throws.
 */
#include "util.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace sim {

namespace {
// Atomic so that one thread can move the clock while others read it without a lock.
std::atomic<int64_t> offset_s{0};
}  // namespace

int64_t now_s() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + offset_s.load();
}

// Replaces the offset and does not add to it: setting 60 twice leaves the clock 60 seconds ahead.
// A smaller value makes now_s run backwards.
void set_clock_offset(int64_t seconds) { offset_s.store(seconds); }
int64_t clock_offset() { return offset_s.load(); }

std::string iso(int64_t t) {
  // Days to civil date (proleptic Gregorian), without the C library's locking.
  int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  // Days were rounded down, not towards zero, so this stays within 0 to 86399 before 1970 too: t =
  // -1 gives day -1 and second 86399, that is 1969-12-31T23:59:59Z.
  int64_t secs = t - days * 86400;
  // Counts days from 1 March of year 0, so a leap day falls at the end of the counted year. Day 0
  // becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, hence 1 January, and the last step
  // adds a year for January and February to reach 1970.
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  int64_t y = yoe + era * 400 + (m <= 2);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  return buf;
}

std::string random_token(size_t bytes) {
  std::string raw(bytes, '\0');
  // Anything but 1 means the buffer was not filled with random bytes, so throwing keeps a
  // predictable token from being returned.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("random source failed");
  }
  return base64url(raw);
}

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64url(std::string_view in) {
  std::string out;
  // Rounds up to the exact unpadded length: 1, 2 and 3 bytes need 2, 3 and 4 characters.
  out.reserve((in.size() * 4 + 2) / 3);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes may remain; the missing low bits are zero and no padding is written.
  if (in.size() - i == 1) {
    uint32_t v = byte(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (in.size() - i == 2) {
    uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view in) {
  // A single left-over character carries 6 bits, too few for a byte.
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    // Searches 64 characters, leaving out the terminating NUL. Padding with '=' is not in the
    // alphabet and is refused.
    const char* p = std::find(kAlphabet, kAlphabet + 64, c);
    if (p == kAlphabet + 64) return std::nullopt;
    // Old bits may shift out of the top unharmed, since at most 6 unread bits are pending here.
    acc = (acc << 6) | static_cast<uint32_t>(p - kAlphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

std::string sha256_base64url(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  return base64url(std::string_view(reinterpret_cast<const char*>(digest), len));
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Collects differences without leaving early, so the number of steps does not reveal where the
  // first mismatch is.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string url_encode(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char would be invalid for isalnum and would index outside hex.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> url_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int h = hexval(text[i + 1]), l = hexval(text[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      out += static_cast<char>(h * 16 + l);
      // Skips the two digits, so decoded output is not decoded again: "%2541" becomes "%41".
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<Form> parse_form(std::string_view body) {
  Form form;
  size_t pos = 0;
  // Position equal to the size is allowed and yields an empty piece, which is skipped; an empty
  // body thus gives an empty form, not a failure.
  while (pos <= body.size()) {
    size_t amp = body.find('&', pos);
    if (amp == std::string_view::npos) amp = body.size();
    std::string_view pair = body.substr(pos, amp - pos);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      // Decoding comes after splitting, so an encoded & or = stays part of the data. Only the
      // first = separates: "a=b=c" has the value "b=c", and "a" alone has an empty one.
      auto key = url_decode(pair.substr(0, eq), true);
      auto value = url_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
      if (!key || !value) return std::nullopt;
      form.emplace_back(std::move(*key), std::move(*value));
    }
    pos = amp + 1;
  }
  return form;
}

std::optional<std::string> form_value(const Form& form, std::string_view key, bool* duplicate) {
  std::optional<std::string> found;
  for (const auto& [k, v] : form) {
    if (k != key) continue;
    // A repeat yields nothing even when the values agree. The flag is only ever set to true, so
    // the caller must initialise it to tell a repeated key from an absent one.
    if (found) {
      if (duplicate) *duplicate = true;
      return std::nullopt;
    }
    found = v;
  }
  return found;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      // Escaping both kinds of quote lets the result stand in an attribute quoted either way.
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}

std::optional<Url> parse_url(std::string_view text) {
  Url u;
  size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  u.scheme = lower(text.substr(0, colon));
  for (char c : u.scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 3);
  // The fragment goes first, so a / or ? or @ inside it cannot affect the split below.
  if (rest.find('#') != std::string_view::npos) rest = rest.substr(0, rest.find('#'));
  size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view hostport = authority;
  // Colons inside brackets belong to the address: "[::1]:8080" gives host "[::1]" and leaves
  // ":8080" for the port check.
  if (hostport.front() == '[') {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.host = lower(hostport.substr(0, close + 1));
    hostport = hostport.substr(close + 1);
    if (!hostport.empty() && hostport.front() != ':') return std::nullopt;
  } else {
    size_t c = hostport.rfind(':');
    u.host = lower(hostport.substr(0, c));
    hostport = c == std::string_view::npos ? std::string_view() : hostport.substr(c);
  }
  if (u.host.empty()) return std::nullopt;
  for (char c : u.host) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '%' || c == '\\') return std::nullopt;
  }
  if (!hostport.empty()) {
    std::string_view p = hostport.substr(1);
    // Five digits at most keep the sum within int; a colon without a port is refused.
    if (p.empty() || p.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : p) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port > 65535) return std::nullopt;
    u.port = port;
  }
  size_t q = tail.find('?');
  std::string_view path = tail.substr(0, q);
  u.path = path.empty() ? std::string(1, '/') : std::string(path);
  if (q != std::string_view::npos) u.query = std::string(tail.substr(q + 1));
  return u;
}

// Exact comparison, with IPv6 in the bracketed form parse_url produces; "localhost" does not
// match.
bool is_loopback_host(std::string_view host) { return host == "127.0.0.1" || host == "[::1]"; }

}  // namespace sim
