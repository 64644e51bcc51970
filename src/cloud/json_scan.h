#pragma once
// A strict reader of the service's JSON answers, for the watcher's decoders.
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace cloud {

// A strict reader of one JSON text (RFC 8259) over the bytes of an answer:
// it checks everything it passes over (grammar, escapes, UTF-8) and decodes
// only the strings it is asked for. Nesting is followed with an explicit
// stack, so no input can exhaust the call stack.
class JSONScanner {
 public:
  explicit JSONScanner(std::string_view s) : begin_(s.data()), p_(s.data()), end_(s.data() + s.size()) {}

  size_t Offset() const { return static_cast<size_t>(p_ - begin_); }

  // Skips white space; true when a byte follows.
  bool More() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    return p_ < end_;
  }
  bool Peek(char c) { return More() && *p_ == c; }
  bool StartsNumber() { return More() && (*p_ == '-' || digit(*p_)); }
  bool Eat(char c) {
    if (!Peek(c)) return false;
    ++p_;
    return true;
  }
  // Nothing but white space is left.
  bool Done() { return !More(); }

  bool Literal(std::string_view word) {
    if (!More() || static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }

  // A string at the current position; decoded into `out` when given.
  bool String(std::string* out) {
    if (!Eat('"')) return false;
    for (;;) {
      const char* run = p_;
      while (p_ < end_) {
        auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      if (out) out->append(run, p_);
      if (p_ >= end_) return false;
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      const char* start = p_;
      if (!utf8()) return false;
      if (out) out->append(start, p_);
    }
  }

  // A number; `whole` receives it when it is an integer that fits.
  bool Number(std::optional<int64_t>* whole) {
    if (!More()) return false;
    const char* start = p_;
    bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ >= end_ || !digit(*p_)) return false;
    bool integral = true;
    if (*p_ == '0')
      ++p_;
    else
      digits();
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ >= end_ || !digit(*p_)) return false;
      digits();
      integral = false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_ || !digit(*p_)) return false;
      digits();
      integral = false;
    }
    if (whole) {
      whole->reset();
      if (integral) {
        int64_t v = 0;
        auto [q, ec] = std::from_chars(start, p_, v);
        if (ec == std::errc() && q == p_) *whole = v;
      }
    }
    return true;
  }

  // Any one value.
  bool Skip() {
    stack_.clear();
    for (;;) {
      if (!More()) return false;
      switch (*p_) {
        case '{':
          ++p_;
          if (Eat('}')) break;
          stack_.push_back('}');
          if (!member()) return false;
          continue;
        case '[':
          ++p_;
          if (Eat(']')) break;
          stack_.push_back(']');
          continue;
        case '"':
          if (!String(nullptr)) return false;
          break;
        case 't':
          if (!Literal("true")) return false;
          break;
        case 'f':
          if (!Literal("false")) return false;
          break;
        case 'n':
          if (!Literal("null")) return false;
          break;
        default:
          if (!Number(nullptr)) return false;
      }
      // After a value: close what ends here, or go on after a comma.
      for (;;) {
        if (stack_.empty()) return true;
        if (Eat(',')) {
          if (stack_.back() == '}' && !member()) return false;
          break;
        }
        if (!Eat(stack_.back())) return false;
        stack_.pop_back();
      }
    }
  }

  // A member's key and its colon.
  bool Key(std::string* out) { return Peek('"') && String(out) && Eat(':'); }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  void digits() {
    while (p_ < end_ && digit(*p_)) ++p_;
  }
  bool member() { return Key(nullptr); }

  bool hex4(uint32_t& v) {
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *p_++;
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  // After a backslash.
  bool escape(std::string* out) {
    ++p_;
    if (p_ >= end_) return false;
    char c = *p_++;
    char plain = 0;
    switch (c) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        return false;
    }
    if (plain) {
      if (out) out->push_back(plain);
      return true;
    }
    uint32_t cp;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) appendUTF8(*out, cp);
    return true;
  }

  static void appendUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // One well-formed UTF-8 sequence of two to four bytes (no overlong forms,
  // no surrogates, nothing above U+10FFFF).
  bool utf8() {
    auto b = [&](ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
    auto cont = [&](ptrdiff_t i, unsigned lo = 0x80, unsigned hi = 0xBF) { return b(i) >= lo && b(i) <= hi; };
    unsigned c = b(0);
    ptrdiff_t left = end_ - p_;
    int n;
    bool ok;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
      ok = left >= 2 && cont(1);
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      ok = left >= 3 && cont(1, lo, hi) && cont(2);
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      ok = left >= 4 && cont(1, lo, hi) && cont(2) && cont(3);
    } else {
      return false;
    }
    if (ok) p_ += n;
    return ok;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::string stack_;  // the closing bracket of each open container
};

}  // namespace cloud
