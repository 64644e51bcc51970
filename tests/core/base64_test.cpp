#include "core/base64.h"

#include <gtest/gtest.h>

namespace {

using core::Base64;

TEST(Base64, EncodesAndDecodesEachAlphabet) {
  struct Case {
    std::string bytes;
    Base64 enc;
    std::string text;
  } cases[] = {
      {"", Base64::Std, ""},
      {"f", Base64::Std, "Zg=="},
      {"fo", Base64::Std, "Zm8="},
      {"foo", Base64::Std, "Zm9v"},
      {"f", Base64::StdRaw, "Zg"},
      {"\xfb\xff", Base64::Std, "+/8="},
      {"\xfb\xff", Base64::URL, "-_8="},
      {"\xfb\xff", Base64::URLRaw, "-_8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::Base64Encode(c.bytes, c.enc), c.text) << c.text;
    auto back = core::Base64Decode(c.text, c.enc);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(*back, c.bytes) << c.text;
  }
}

TEST(Base64, RejectsTheWrongAlphabetPaddingAndStrays) {
  struct Case {
    std::string text;
    Base64 enc;
  } cases[] = {
      {"-_8=", Base64::Std}, {"+/8=", Base64::URL},  {"Zg", Base64::Std},    {"Zg==", Base64::StdRaw},
      {"Zg=", Base64::Std},  {"Zm9v!", Base64::Std}, {"Zm 9v", Base64::Std}, {"Z", Base64::StdRaw},
  };
  for (const auto& c : cases) EXPECT_FALSE(core::Base64Decode(c.text, c.enc).has_value()) << c.text;
}

}  // namespace
