#pragma once
// Where the tray pop-up goes: beside the tray icon, on the panel's side of
// the work area. Pure geometry, shared by every desktop implementation.
#include <optional>

namespace platform {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool operator==(const Rect&) const = default;
};

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

enum class Edge { Top, Bottom, Left, Right };

// The panel's side: where the icon lies outside the work area; for an icon
// inside it (a panel that reserves no space), the nearest work-area edge;
// without an icon, the side where the work area leaves part of the screen
// out, else the bottom.
Edge PanelEdge(const Rect& screen, const Rect& workArea, const std::optional<Rect>& icon);

// The top-left corner for a window of `width` x `height`: `offset` pixels in
// from the panel's edge of the work area, centred on the icon along the
// panel (at the far end of the panel when the icon is unknown), and kept
// inside the work area.
Point PlaceBesideTray(const Rect& screen, const Rect& workArea, const std::optional<Rect>& icon, int width, int height,
                      int offset);

// A corner of an area.
struct Corner {
  bool top = false, left = false;
  bool operator==(const Corner&) const = default;
};

// The corner of `area` nearest to the window at `at`: where it goes on a
// desktop that anchors windows to edges instead of placing them. A window
// centred on a middle line counts as bottom or right.
Corner NearestCorner(const Rect& area, const Rect& at);

}  // namespace platform
