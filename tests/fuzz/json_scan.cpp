// The strict reader of the service's answers, checked against nlohmann/json:
// both accept and refuse the same texts, and where both accept, the reader's
// steps (as the decoders use them) read the same values. Two intended
// differences, both because the answers are spliced as they are into the
// state text: a leading byte order mark, which nlohmann/json skips, is
// refused, and so is a NUL byte, which nlohmann/json takes for the end of
// the text (anything after it unread). And one limit of the oracle: it
// refuses a number beyond the range of a double (1e400), which the grammar
// allows and the reader, which does not convert fractions, passes; texts with
// one are compared between the reader's own ways of reading only.
// The decoders built on the reader run on every input as well.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/answers.h"
#include "cloud/json_scan.h"

namespace {

using nlohmann::json;

// Deeper values are passed over with skip() and compared as text.
constexpr int kMaxDepth = 48;

// The text holds a number the oracle cannot hold.
bool beyondDouble = false;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "json_scan: %s\n", what);
  std::abort();
}

// The value of the text between two offsets, as the oracle reads it.
json oracleAt(std::string_view in, size_t from, size_t to) {
  return json::parse(in.substr(from, to - from), nullptr, /*allow_exceptions=*/false);
}

// One value read with the reader's steps into `out`; false when the reader refuses it.
bool read(cloud::JSONScanner& s, std::string_view in, json& out, int depth) {
  if (!s.More()) return false;
  const size_t from = s.Offset();
  if (depth > kMaxDepth) {
    if (!s.Skip()) return false;
    out = oracleAt(in, from, s.Offset());
    if (out.is_discarded()) beyondDouble = true;
    return true;
  }
  if (s.Eat('{')) {
    out = json::object();
    if (s.Eat('}')) return true;
    for (;;) {
      std::string key;
      json value;
      if (!s.Key(&key) || !read(s, in, value, depth + 1)) return false;
      out[key] = std::move(value);  // the last of duplicate names wins, as in the oracle
      if (s.Eat(',')) continue;
      return s.Eat('}');
    }
  }
  if (s.Eat('[')) {
    out = json::array();
    if (s.Eat(']')) return true;
    for (;;) {
      json value;
      if (!read(s, in, value, depth + 1)) return false;
      out.push_back(std::move(value));
      if (s.Eat(',')) continue;
      return s.Eat(']');
    }
  }
  if (s.Peek('"')) {
    std::string text;
    if (!s.String(&text)) return false;
    out = std::move(text);
    return true;
  }
  for (auto [word, value] : {std::pair<const char*, json>{"true", true}, {"false", false}, {"null", nullptr}}) {
    if (s.Literal(word)) {
      out = std::move(value);
      return true;
    }
  }
  if (!s.StartsNumber()) return false;
  std::optional<int64_t> whole;
  if (!s.Number(&whole)) return false;
  json n = oracleAt(in, from, s.Offset());
  if (n.is_discarded() && !whole && !std::isfinite(std::strtod(std::string(in.substr(from)).c_str(), nullptr))) {
    beyondDouble = true;
    return true;
  }
  if (n.is_discarded() || !n.is_number()) fail("a number the oracle does not read as one");
  if (whole) {
    if (n != json(*whole)) fail("an integer read differently");
  } else if (n.is_number_integer() && (n.is_number_unsigned() ? n.get<uint64_t>() <= uint64_t(INT64_MAX) : true)) {
    fail("an integer that fits was not given as one");
  }
  out = std::move(n);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  json want = json::parse(in, nullptr, /*allow_exceptions=*/false);
  bool bom = in.starts_with("\xEF\xBB\xBF");
  bool oracleAccepts = !want.is_discarded() && !bom && in.find('\0') == std::string_view::npos;

  beyondDouble = false;
  cloud::JSONScanner s(in);
  json got;
  bool stepsAccept = read(s, in, got, 0) && s.Done();
  cloud::JSONScanner whole(in);
  bool skipAccepts = whole.Skip() && whole.Done();

  if (beyondDouble) oracleAccepts = stepsAccept;
  if (stepsAccept != oracleAccepts) fail(oracleAccepts ? "refused a valid text" : "accepted an invalid text");
  if (skipAccepts != oracleAccepts) fail("skip() disagrees with the oracle");
  if (cloud::ValidJson(in) != oracleAccepts) fail("validJSON disagrees with the oracle");
  if (oracleAccepts && !beyondDouble && got != want) fail("read a different value");

  bool valid = false;
  cloud::OpenIncidents(in, &valid);
  if (valid != oracleAccepts) fail("openIncidents' validity disagrees with the oracle");
  auto monitors = cloud::DecodeMonitors(in);
  if (monitors.Ok() && !oracleAccepts) fail("decodeMonitors kept an invalid text");
  return 0;
}
