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

}  // namespace
