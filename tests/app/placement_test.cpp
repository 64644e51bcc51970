#include "platform/placement.h"

#include <gtest/gtest.h>

namespace {

using platform::Point;
using platform::Rect;

TEST(TrayPlacement, BesideTheIconOnThePanelsSide) {
  const Rect screen{0, 0, 1600, 1000};
  struct Case {
    const char* name;
    Rect workArea;
    std::optional<Rect> icon;
    Point want;
    platform::Corner corner;  // where an anchoring desktop puts it
  };
  const std::vector<Case> cases = {
      // Panel at the bottom reserving 32 px; icon in the middle of it.
      {"bottom panel", {0, 0, 1600, 968}, Rect{800, 970, 24, 24}, {812 - 170, 968 - 470 - 8}, {false, false}},
      // Icon at the far right: kept inside the work area.
      {"bottom right corner", {0, 0, 1600, 968}, Rect{1570, 970, 24, 24}, {1600 - 340, 490}, {false, false}},
      {"bottom panel, icon at the left", {0, 0, 1600, 968}, Rect{100, 970, 24, 24}, {0, 490}, {false, true}},
      {"top panel", {0, 28, 1600, 972}, Rect{1000, 2, 24, 24}, {1012 - 170, 28 + 8}, {true, false}},
      {"left panel", {48, 0, 1552, 1000}, Rect{10, 500, 24, 24}, {48 + 8, 512 - 235}, {false, true}},
      {"right panel", {0, 0, 1552, 1000}, Rect{1560, 900, 24, 24}, {1552 - 340 - 8, 1000 - 470}, {false, false}},
      // A panel that reserves nothing: the nearest edge of the work area.
      {"floating tray at the bottom", {0, 0, 1600, 1000}, Rect{1566, 969, 32, 30}, {1260, 522}, {false, false}},
      // No icon position: the far end of the panel's side.
      {"unknown icon, top panel", {0, 28, 1600, 972}, std::nullopt, {1600 - 340 - 8, 36}, {true, false}},
      {"unknown icon, no panel", screen, std::nullopt, {1600 - 340 - 8, 1000 - 470 - 8}, {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Point p = platform::PlaceBesideTray(screen, c.workArea, c.icon, 340, 470, 8);
    EXPECT_EQ(p.x, c.want.x);
    EXPECT_EQ(p.y, c.want.y);
    const platform::Corner corner = platform::NearestCorner(c.workArea, Rect{p.x, p.y, 340, 470});
    EXPECT_EQ(corner.top, c.corner.top);
    EXPECT_EQ(corner.left, c.corner.left);
  }
}

// On Wayland the panel's place comes from the host's point where it is a
// place on the screen; the pop-up then sits beside the panel, anchored in
// the area the compositor counts margins from.
TEST(TrayPlacement, FromAHostsPointOnWayland) {
  const Rect screen{0, 0, 1600, 1000};
  struct Case {
    const char* name;
    Rect point;
    bool onScreen;
    Rect area;       // what the panel leaves free
    Point at;        // the pop-up's top-left corner
    bool top, left;  // the anchored corner of the screen
    int marginX, marginY;
  };
  const std::vector<Case> cases = {
      // Plasma's panel along the bottom, 44 px, the click in its middle.
      {"bottom panel", {1500, 978, 1, 1}, true, {0, 0, 1600, 956}, {1260, 956 - 8 - 470}, false, false, 0, 52},
      // GNOME's top bar, 32 px, an icon left of the middle.
      {"top bar", {700, 16, 1, 1}, true, {0, 32, 1600, 968}, {700 - 170, 40}, true, true, 530, 40},
      {"left panel", {20, 600, 1, 1}, true, {40, 0, 1560, 1000}, {48, 600 - 235}, false, true, 48, 165},
      {"right panel", {1580, 300, 1, 1}, true, {0, 0, 1560, 1000}, {1560 - 8 - 340, 300 - 235}, true, false, 48, 65},
      // A place within the host's own icon (waybar's): not used.
      {"icon-local point", {12, 10, 1, 1}, false, {}, {}, false, false, 0, 0},
      {"outside the screen", {1700, 10, 1, 1}, false, {}, {}, false, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::IsScreenPoint(screen, c.point), c.onScreen);
    if (!c.onScreen) continue;
    const Rect area = platform::AreaBesidePanel(screen, c.point);
    EXPECT_EQ(area, c.area);
    const Point p = platform::PlaceBesideTray(screen, area, c.point, 340, 470, 8);
    EXPECT_EQ(p, c.at);
    const platform::Anchor a = platform::AnchorIn(screen, Rect{p.x, p.y, 340, 470});
    EXPECT_EQ(a.corner, (platform::Corner{c.top, c.left}));
    EXPECT_EQ(a.marginX, c.marginX);
    EXPECT_EQ(a.marginY, c.marginY);
  }
  // On another monitor's screen coordinates.
  EXPECT_TRUE(platform::IsScreenPoint({1600, 0, 1920, 1080}, {1610, 1060, 1, 1}));
  EXPECT_FALSE(platform::IsScreenPoint({1600, 0, 1920, 1080}, {1610, 20, 1, 1}));
}

}  // namespace
