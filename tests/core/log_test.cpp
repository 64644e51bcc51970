#include "core/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Log, EveryCallIsOneLineWithControlCharactersEscaped) {
  std::vector<std::string> lines;
  core::SetLogSink([&](std::string_view l) { lines.emplace_back(l); });
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"GET /api/state: 200", "GET /api/state: 200"},
      {"trailing newline\n", "trailing newline"},
      {"GET /api/x\n2026/01/01 00:00:00 forged", "GET /api/x\\n2026/01/01 00:00:00 forged"},
      {"a\rb\tc", "a\\rb\\tc"},
      {std::string("nul\0bell\a", 9) + "\x1b[31mred\x7f", "nul\\x00bell\\x07\\x1b[31mred\\x7f"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
  };
  for (const auto& c : cases) {
    lines.clear();
    core::Log(c.in);
    ASSERT_EQ(lines.size(), 1u);
    const std::string& l = lines[0];
    // "2006/01/02 15:04:05 " then the text and one newline.
    ASSERT_GT(l.size(), 20u);
    EXPECT_EQ(l.substr(20), c.want + "\n") << c.want;
    EXPECT_EQ(l.find('\n'), l.size() - 1);
  }
  core::SetLogSink(nullptr);
}

}  // namespace
