#include <png.h>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "icon/icon.h"

namespace {

struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

Decoded decode(const std::vector<uint8_t>& bytes) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  Decoded d;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return d;
  img.format = PNG_FORMAT_RGBA;
  d.rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, d.rgba.data(), 0, nullptr)) return {};
  d.width = static_cast<int>(img.width);
  d.height = static_cast<int>(img.height);
  return d;
}

std::vector<int> pixel(const Decoded& d, int x, int y) {
  const uint8_t* p = &d.rgba[(static_cast<size_t>(y) * d.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(IconPNG, KnownPixelsReadBackFromTheEncodedImage) {
  struct Case {
    int n;
    bool down;
    int x, y;
    std::vector<int> want;
  };
  const std::vector<Case> cases = {
      // centre of the solid disc
      {64, false, 32, 32, {12, 163, 12, 255}},
      {64, true, 32, 32, {208, 59, 59, 255}},
      {32, false, 16, 16, {12, 163, 12, 255}},
      {32, true, 16, 16, {208, 59, 59, 255}},
      // corners lie outside the halo
      {64, false, 0, 0, {0, 0, 0, 0}},
      {64, true, 0, 0, {0, 0, 0, 0}},
      {64, false, 63, 63, {0, 0, 0, 0}},
      {32, true, 0, 0, {0, 0, 0, 0}},
      // wholly inside the halo, outside the disc: 0.22 * 255 rounded
      {64, false, 2, 32, {12, 163, 12, 56}},
      {64, true, 2, 32, {208, 59, 59, 56}},
      {32, false, 1, 16, {12, 163, 12, 56}},
      {32, true, 1, 16, {208, 59, 59, 56}},
      // wholly inside the highlight: white at 0.55 over the disc
      {64, false, 25, 25, {146, 214, 146, 255}},
      {64, true, 25, 25, {234, 167, 167, 255}},
      {32, false, 12, 12, {146, 214, 146, 255}},
      {32, true, 12, 12, {234, 167, 167, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " down=" << c.down << " at " << c.x << "," << c.y);
    const Decoded d = decode(icon::PNG(c.n, c.down));
    ASSERT_EQ(d.width, c.n);
    ASSERT_EQ(d.height, c.n);
    EXPECT_EQ(pixel(d, c.x, c.y), c.want);
  }
}

TEST(IconPNG, HeaderIsEightBitRGBANotInterlaced) {
  const std::vector<uint8_t> png = icon::PNG(64, false);
  ASSERT_GT(png.size(), 33u);
  ASSERT_EQ(png_sig_cmp(png.data(), 0, 8), 0);
  // IHDR data follows the signature, the chunk length and the chunk type.
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 6);  // colour type RGBA
  EXPECT_EQ(png[28], 0);  // no interlace
}

TEST(IconPNG, TheSameDesignAtEverySize) {
  // Scaling keeps the picture: the halo reaches the middle of each edge and
  // is symmetric, at sizes that are not powers of two as well.
  for (int n : {16, 48, 64, 100, 256}) {
    SCOPED_TRACE(n);
    const Decoded d = decode(icon::PNG(n, false));
    ASSERT_EQ(d.width, n);
    EXPECT_EQ(pixel(d, 0, 0)[3], 0);
    EXPECT_GT(pixel(d, 0, n / 2)[3], 0);
    EXPECT_EQ(pixel(d, n / 2, n / 2), (std::vector<int>{12, 163, 12, 255}));
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        ASSERT_EQ(pixel(d, x, y)[3], pixel(d, n - 1 - x, y)[3]) << x << "," << y;
        ASSERT_EQ(pixel(d, x, y)[3], pixel(d, y, x)[3]) << x << "," << y;
      }
    }
  }
  EXPECT_TRUE(icon::PNG(0, false).empty());
}

TEST(IconSample, BlendsCirclesInOrderAndCountsTheEdgeAsInside) {
  const auto cs = icon::Circles(false);
  // On the halo's edge exactly: inside.
  icon::Sample edge = icon::SampleAt(cs, 0, 16);
  EXPECT_DOUBLE_EQ(edge.a, 0.22);
  EXPECT_DOUBLE_EQ(edge.g, 163 * 0.22);
  // Just beyond it: nothing.
  icon::Sample out = icon::SampleAt(cs, -0.001, 16);
  EXPECT_EQ(out.a, 0);
  EXPECT_EQ(out.r, 0);
  // The highlight's centre: halo, disc, then white at 0.55 on top.
  icon::Sample hi = icon::SampleAt(cs, 12.6, 12.6);
  EXPECT_DOUBLE_EQ(hi.a, 1.0);
  EXPECT_NEAR(hi.r, 255 * 0.55 + 12 * 0.45, 1e-9);
  EXPECT_NEAR(hi.g, 255 * 0.55 + 163 * 0.45, 1e-9);
}

// The scalable icon must read back as the very circles the PNGs are drawn from.
TEST(IconSVG, CarriesTheCirclesInDrawingOrder) {
  for (bool down : {false, true}) {
    const std::string svg = icon::SVG(down);
    EXPECT_NE(svg.find("viewBox=\"0 0 32 32\""), std::string::npos);
    const std::regex re(
        R"re(<circle cx="([0-9.]+)" cy="([0-9.]+)" r="([0-9.]+)" fill="#([0-9a-f]{6})"(?: fill-opacity="([0-9.]+)")?/>)re");
    const auto cs = icon::Circles(down);
    size_t i = 0;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), re); it != std::sregex_iterator(); ++it, ++i) {
      ASSERT_LT(i, cs.size());
      const std::smatch& m = *it;
      char colour[8];
      std::snprintf(colour, sizeof colour, "%02x%02x%02x", cs[i].colour.r, cs[i].colour.g, cs[i].colour.b);
      EXPECT_DOUBLE_EQ(std::stod(m[1]), cs[i].x);
      EXPECT_DOUBLE_EQ(std::stod(m[2]), cs[i].y);
      EXPECT_DOUBLE_EQ(std::stod(m[3]), cs[i].r);
      EXPECT_EQ(m[4].str(), colour);
      EXPECT_DOUBLE_EQ(m[5].matched ? std::stod(m[5]) : 1.0, cs[i].opacity);
    }
    EXPECT_EQ(i, cs.size());
  }
}

}  // namespace
