// Error values, time formats, URL and markup escaping.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/http.h"
#include "core/markup.h"
#include "core/timefmt.h"
#include "core/url.h"

namespace {

struct Detail {
  int code;
};

TEST(Error, IdentitySurvivesWrapping) {
  const core::Error fixed = core::Error::New("signed out");
  const core::Error sameText = core::Error::New("signed out");
  auto once = core::Wrapf(fixed, "refresh");
  auto twice = core::Error::Wrap("outer", once);
  EXPECT_EQ(once.Message(), "refresh: signed out");
  EXPECT_EQ(twice.Message(), "outer");
  EXPECT_TRUE(twice.Is(fixed));
  EXPECT_TRUE(twice.Is(once));
  EXPECT_FALSE(twice.Is(sameText));
  EXPECT_FALSE(fixed.Is(twice));
  EXPECT_TRUE(core::Error().Ok());
  EXPECT_TRUE(core::Error().Is(core::Error()));
  EXPECT_FALSE(fixed.Is(core::Error()));

  auto detailed = core::Error::WithDetail("answered 404", Detail{404}, fixed);
  auto wrapped = core::Wrapf(detailed, "load");
  ASSERT_NE(wrapped.As<Detail>(), nullptr);
  EXPECT_EQ(wrapped.As<Detail>()->code, 404);
  EXPECT_TRUE(wrapped.Is(fixed));
  EXPECT_EQ(fixed.As<Detail>(), nullptr);
}

TEST(TimeFormat, ParsesAndFormatsRFC3339) {
  using namespace std::chrono;
  const core::SysTime base = core::SysTime(seconds(1797331845));  // 2026-12-15T10:50:45Z
  struct Case {
    const char* text;
    core::SysTime want;
  } good[] = {
      {"2026-12-15T10:50:45Z", base},
      {"2026-12-15T10:50:45.5Z", base + milliseconds(500)},
      {"2026-12-15T10:50:45.123456789Z", base + nanoseconds(123456789)},
      {"2026-12-15T11:50:45+01:00", base},
      {"2026-12-15T05:20:45-05:30", base},
      {"2024-02-29T00:00:00Z", core::SysTime(seconds(1709164800))},
  };
  for (const auto& c : good) {
    auto got = core::ParseRFC3339(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  for (const char* bad :
       {"", "2026-12-15", "2026-12-15T10:50:45", "2026-12-15T10:50:45.Z", "2026-12-15T10:50:45.1234567890Z",
        "2026-13-15T10:50:45Z", "2026-02-30T10:50:45Z", "2026-02-29T10:50:45Z", "2026-12-15T24:00:00Z",
        "2026-12-15T10:50:45+0100", "2026-12-15T10:50:45Zjunk",
        // Outside the nanosecond clock's range (1677 to 2262): refused, not wrapped around.
        "0001-01-01T00:00:00Z", "0000-01-01T00:00:00+23:59", "1677-09-21T00:12:43Z", "2262-04-11T23:47:17Z",
        "9999-12-31T23:59:59-23:59"}) {
    EXPECT_FALSE(core::ParseRFC3339(bad).has_value()) << bad;
  }
  EXPECT_EQ(core::ParseRFC3339("1677-09-21T00:12:45Z"), core::SysTime(seconds(-9223372035)));
  EXPECT_EQ(core::ParseRFC3339("2262-04-11T23:47:15Z"), core::SysTime(seconds(9223372035)));
  EXPECT_EQ(core::FormatRFC3339UTC(base), "2026-12-15T10:50:45Z");
  EXPECT_EQ(core::FormatRFC3339UTC(base + milliseconds(120)), "2026-12-15T10:50:45.12Z");
  auto local = core::FormatRFC3339(base + nanoseconds(7));
  EXPECT_EQ(core::ParseRFC3339(local), base + nanoseconds(7)) << local;
}

TEST(TimeFormat, LocalClockIsTheHoursAndMinutesOfTheLocalTime) {
  for (const char* t : {"2026-12-18T14:05:59Z", "2026-06-30T23:59:00+02:00", "2027-01-01T00:00:00Z"}) {
    const core::SysTime at = *core::ParseRFC3339(t);
    EXPECT_EQ(core::FormatLocalClock(at), core::FormatRFC3339(at).substr(11, 5)) << t;
  }
}

TEST(RetryAfter, SecondsOrAnHTTPDate) {
  const core::SysTime now = *core::ParseRFC3339("2026-12-18T12:00:00Z");
  struct Case {
    const char* value;
    std::optional<long> want;
  } cases[] = {
      {"120", 120},
      {" 0 ", 0},
      {"99999999999999999999", 366 * 86400},
      {"Fri, 18 Dec 2026 12:05:00 GMT", 300},
      {"Friday, 18-Dec-26 12:00:30 GMT", 30},
      {"Fri Dec 18 12:01:00 2026", 60},
      {"Fri Dec  4 12:00:00 2026", 0},  // in the past: no wait
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Fri, 18 Dec 2026 12:05:00 +0000", std::nullopt},
      {"Fri, 31 Feb 2026 12:05:00 GMT", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = core::ParseRetryAfter(c.value, now);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.value;
    if (got) {
      EXPECT_EQ(got->count(), *c.want) << c.value;
    }
  }
}

TEST(URL, EscapesForQueriesPathsAndForms) {
  EXPECT_EQ(core::QueryEscape("read write/?=&%+~"), "read+write%2F%3F%3D%26%25%2B~");
  EXPECT_EQ(core::PathEscape("a b/c?d%"), "a%20b%2Fc%3Fd%25");
  EXPECT_EQ(core::EncodeForm({{"scope", "read write"}, {"client_id", "c 1"}, {"a", ""}}),
            "a=&client_id=c+1&scope=read+write");
  auto q = core::ParseQuery("b=2&a=x+y%21&b=3&bad=%zz&=&flag");
  EXPECT_EQ(q["a"], "x y!");
  EXPECT_EQ(q["b"], "2");
  EXPECT_EQ(q.count("bad"), 0u);
  EXPECT_EQ(q["flag"], "");
  auto u = core::ParseURL("http://127.0.0.1:8080/p/a?x=1#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->HostPort(), "127.0.0.1:8080");
  EXPECT_EQ(u->path, "/p/a");
  EXPECT_EQ(u->rawQuery, "x=1");
  EXPECT_EQ(core::ParseURL("https://tarnwick.example")->HostPort(), "tarnwick.example");
  EXPECT_EQ(core::StatusLine(502), "502 Bad Gateway");
  EXPECT_EQ(core::StatusLine(599), "599");
}

TEST(Markup, EscapesTheQuotesAskedFor) {
  const std::string text = R"(a & b < c > d "e" 'f' &amp;)";
  struct Case {
    core::Quotes quotes;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {core::Quotes::None, R"(a &amp; b &lt; c &gt; d "e" 'f' &amp;amp;)"},
           {core::Quotes::Double, R"(a &amp; b &lt; c &gt; d &quot;e&quot; 'f' &amp;amp;)"},
           {core::Quotes::Both, R"(a &amp; b &lt; c &gt; d &quot;e&quot; &apos;f&apos; &amp;amp;)"},
       }) {
    EXPECT_EQ(core::MarkupEscape(text, c.quotes), c.want);
  }
}

TEST(Markup, ControlCharactersAreShownNotObeyed) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"plain Café 東京 🙂 a\\b", "plain Café 東京 🙂 a\\b"},  // printable text and backslashes stay
      {"a\nb\rc\td", R"(a\nb\rc\td)"},
      {std::string("nul\0end", 7), R"(nul\x00end)"},
      {"\x1b]0;title\x07\x1b[2J", R"(\x1b]0;title\x07\x1b[2J)"},
      {"del\x7f", R"(del\u007f)"},
      {"c1\xc2\x80\xc2\x9b\xc2\x9f|\xc2\xa0", "c1\\u0080\\u009b\\u009f|\xc2\xa0"},  // NBSP is text
      {"bidi\xe2\x80\xae\xe2\x81\xa6\xe2\x80\x8f\xd8\x9c", R"(bidi\u202e\u2066\u200f\u061c)"},
      {"lines\xe2\x80\xa8\xe2\x80\xa9", R"(lines\u2028\u2029)"},
      // Not UTF-8: a lone continuation byte, an overlong form, a surrogate, a cut sequence.
      {"\x9b[31m", R"(\x9b[31m)"},
      {"\xc0\x9b", R"(\xc0\x9b)"},
      {"\xed\xa0\x80", R"(\xed\xa0\x80)"},
      {"cut\xe2\x80", R"(cut\xe2\x80)"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::EscapeControls(c.text), c.want) << c.want;
}

}  // namespace
