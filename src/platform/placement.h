#pragma once
// Where the tray pop-up goes: beside the tray icon, on the panel's side of
// the work area. Pure geometry, shared by every desktop implementation.
#include <optional>

namespace platform {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  int Right() const { return x + width; }
  int Bottom() const { return y + height; }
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

// Hosts on Wayland, where clients know no screen coordinates, pass the
// click's place in their own icon or surface instead of the icon's place on
// the screen; such a point lies within this many pixels of the origin on
// both axes.
inline constexpr int kHostLocalLimit = 64;

// Whether a host's point can be taken as the icon's place on `screen` (the
// union of the monitors): inside it, and not a point local to the host's own
// icon (near the origin on both axes).
bool IsScreenPoint(const Rect& screen, const Rect& icon);

// The area that a panel holding `icon` leaves free, for a desktop that does
// not report it: the panel lies along the monitor edge nearest the icon,
// which sits in the middle of the panel's thickness.
Rect AreaBesidePanel(const Rect& monitor, const Rect& icon);

// A corner of an area.
struct Corner {
  bool top = false, left = false;
  bool operator==(const Corner&) const = default;
};

// The corner of `area` nearest to the window at `at`: where it goes on a
// desktop that anchors windows to edges instead of placing them. A window
// centred on a middle line counts as bottom or right.
Corner NearestCorner(const Rect& area, const Rect& at);

// How a window at `at` is anchored in `frame` (the area the desktop counts
// anchored windows' margins from): the nearest corner, and the margins from
// that corner's horizontal and vertical edges (never negative).
struct Anchor {
  Corner corner;
  int marginX = 0, marginY = 0;
  bool operator==(const Anchor&) const = default;
};
Anchor AnchorIn(const Rect& frame, const Rect& at);

}  // namespace platform
