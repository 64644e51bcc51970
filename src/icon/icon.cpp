#include "icon/icon.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace icon {

namespace {

constexpr RGBA kNormal{12, 163, 12, 255};
constexpr RGBA kAlert{208, 59, 59, 255};
constexpr RGBA kWhite{255, 255, 255, 255};
constexpr double kDesign = 32;

uint8_t toByte(double v) {
  // std::round rounds halves away from zero.
  return static_cast<uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
}

}  // namespace

std::vector<Circle> Circles(bool down) {
  const RGBA c = down ? kAlert : kNormal;
  return {
      {16, 16, 16, c, 0.22},
      {16, 16, 11, c, 1.0},
      {12.6, 12.6, 3.1, kWhite, 0.55},
  };
}

Sample SampleAt(const std::vector<Circle>& cs, double x, double y) {
  Sample s;
  for (const Circle& c : cs) {
    if (std::hypot(x - c.x, y - c.y) > c.r) continue;
    const double o = c.opacity;
    s.r = c.colour.r * o + s.r * (1 - o);
    s.g = c.colour.g * o + s.g * (1 - o);
    s.b = c.colour.b * o + s.b * (1 - o);
    s.a = o + s.a * (1 - o);
  }
  return s;
}

std::vector<uint8_t> Pixels(int n, bool down) {
  if (n < 1) return {};
  const std::vector<Circle> cs = Circles(down);
  const size_t side = static_cast<size_t>(n);
  std::vector<uint8_t> px(side * side * 4, 0);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      Sample sum;
      for (int k = 0; k < 4; ++k) {
        for (int l = 0; l < 4; ++l) {
          const double sx = ((l + 0.5) * 0.25 + x) * kDesign / n;
          const double sy = (y + (k + 0.5) * 0.25) * kDesign / n;
          const Sample s = SampleAt(cs, sx, sy);
          sum.r += s.r;
          sum.g += s.g;
          sum.b += s.b;
          sum.a += s.a;
        }
      }
      if (sum.a == 0) continue;
      uint8_t* p = &px[(static_cast<size_t>(y) * side + static_cast<size_t>(x)) * 4];
      p[0] = toByte(sum.r / sum.a);
      p[1] = toByte(sum.g / sum.a);
      p[2] = toByte(sum.b / sum.a);
      p[3] = toByte(sum.a * 255 * 0.0625);
    }
  }
  return px;
}

std::vector<uint8_t> PNG(int n, bool down) { return EncodePNG(Pixels(n, down), n, n); }

std::string SVG(bool down) {
  // SVG's source-over blending with fill-opacity is the same as SampleAt()'s.
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\">\n";
  char line[160];
  for (const Circle& c : Circles(down)) {
    std::snprintf(line, sizeof line, "  <circle cx=\"%g\" cy=\"%g\" r=\"%g\" fill=\"#%02x%02x%02x\"", c.x, c.y, c.r,
                  c.colour.r, c.colour.g, c.colour.b);
    out += line;
    if (c.opacity < 1) {
      std::snprintf(line, sizeof line, " fill-opacity=\"%g\"", c.opacity);
      out += line;
    }
    out += "/>\n";
  }
  out += "</svg>\n";
  return out;
}

}  // namespace icon
