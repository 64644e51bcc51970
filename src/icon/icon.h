#pragma once
// The tray icon, drawn rather than stored: three circles on a 32 x 32 design
// square, anti-aliased by 4 x 4 supersampling and encoded as PNG.
#include <cstdint>
#include <string>
#include <vector>

namespace icon {

// The sizes the application icon is drawn at: the hicolor theme's files (the
// build reads this line) and the windows' icons.
inline constexpr int kAppIconSizes[] = {16, 32, 48, 64, 128, 256};

struct RGBA {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

// A disc in design units (0..32, y down). The colour's alpha is not used;
// `opacity` (0..1) says how strongly the disc covers what is under it.
struct Circle {
  double x = 0, y = 0, r = 0;
  RGBA colour;
  double opacity = 1;
};

// Colour channels premultiplied by coverage (0..255) and the coverage (0..1).
struct Sample {
  double r = 0, g = 0, b = 0, a = 0;
};

// The icon's circles in drawing order, in the normal or the alert colour.
std::vector<Circle> Circles(bool down);

// The colour at one design point: every circle that contains it (its edge
// included) blended over the ones before it.
Sample SampleAt(const std::vector<Circle>& cs, double x, double y);

// The n x n picture as straight-alpha RGBA, row by row (4 * n * n bytes).
std::vector<uint8_t> Pixels(int n, bool down);

// The picture encoded as an 8-bit RGBA PNG. n below 1 gives an empty result.
std::vector<uint8_t> PNG(int n, bool down);

// The same circles as a scalable picture on a 32 x 32 view box.
std::string SVG(bool down);

// Encodes straight-alpha RGBA rows as PNG; empty on an encoder failure.
std::vector<uint8_t> EncodePNG(const std::vector<uint8_t>& rgba, int width, int height);

}  // namespace icon
