#include "platform/placement.h"

#include <algorithm>
#include <cstdlib>

namespace platform {

namespace {

int clampInside(int pos, int size, int lo, int hi) {
  // A window larger than the area sticks to its start.
  return std::max(lo, std::min(pos, hi - size));
}

}  // namespace

Edge PanelEdge(const Rect& screen, const Rect& wa, const std::optional<Rect>& icon) {
  if (icon) {
    const Rect& i = *icon;
    if (i.y >= wa.Bottom()) return Edge::Bottom;
    if (i.Bottom() <= wa.y) return Edge::Top;
    if (i.x >= wa.Right()) return Edge::Right;
    if (i.Right() <= wa.x) return Edge::Left;
    const int cx = i.x + i.width / 2, cy = i.y + i.height / 2;
    const int dTop = cy - wa.y, dBottom = wa.Bottom() - cy;
    const int dLeft = cx - wa.x, dRight = wa.Right() - cx;
    const int best = std::min({dTop, dBottom, dLeft, dRight});
    if (best == dBottom) return Edge::Bottom;
    if (best == dTop) return Edge::Top;
    if (best == dRight) return Edge::Right;
    return Edge::Left;
  }
  if (wa.Bottom() < screen.Bottom()) return Edge::Bottom;
  if (wa.y > screen.y) return Edge::Top;
  if (wa.Right() < screen.Right()) return Edge::Right;
  if (wa.x > screen.x) return Edge::Left;
  return Edge::Bottom;
}

Point PlaceBesideTray(const Rect& screen, const Rect& wa, const std::optional<Rect>& icon, int width, int height,
                      int offset) {
  const Edge edge = PanelEdge(screen, wa, icon);
  Point p;
  if (edge == Edge::Top || edge == Edge::Bottom) {
    p.y = edge == Edge::Top ? wa.y + offset : wa.Bottom() - height - offset;
    const int want = icon ? icon->x + icon->width / 2 - width / 2 : wa.Right() - width - offset;
    p.x = clampInside(want, width, wa.x, wa.Right());
  } else {
    p.x = edge == Edge::Left ? wa.x + offset : wa.Right() - width - offset;
    const int want = icon ? icon->y + icon->height / 2 - height / 2 : wa.Bottom() - height - offset;
    p.y = clampInside(want, height, wa.y, wa.Bottom());
  }
  return p;
}

Corner NearestCorner(const Rect& area, const Rect& at) {
  // Doubled to compare centres without rounding.
  return Corner{2 * at.y + at.height < 2 * area.y + area.height, 2 * at.x + at.width < 2 * area.x + area.width};
}

bool IsScreenPoint(const Rect& screen, const Rect& icon) {
  const int x = icon.x - screen.x, y = icon.y - screen.y;
  if (x < 0 || y < 0 || x >= screen.width || y >= screen.height) return false;
  return x >= kHostLocalLimit || y >= kHostLocalLimit;
}

Rect AreaBesidePanel(const Rect& m, const Rect& icon) {
  const int cx = icon.x + icon.width / 2, cy = icon.y + icon.height / 2;
  const int dTop = cy - m.y, dBottom = m.Bottom() - cy;
  const int dLeft = cx - m.x, dRight = m.Right() - cx;
  const int best = std::max(0, std::min({dTop, dBottom, dLeft, dRight}));
  Rect a = m;
  if (best == dBottom) {
    a.height -= 2 * best;
  } else if (best == dTop) {
    a.y += 2 * best;
    a.height -= 2 * best;
  } else if (best == dRight) {
    a.width -= 2 * best;
  } else {
    a.x += 2 * best;
    a.width -= 2 * best;
  }
  return a;
}

Anchor AnchorIn(const Rect& frame, const Rect& at) {
  Anchor a;
  a.corner = NearestCorner(frame, at);
  a.marginX = std::max(0, a.corner.left ? at.x - frame.x : frame.Right() - at.Right());
  a.marginY = std::max(0, a.corner.top ? at.y - frame.y : frame.Bottom() - at.Bottom());
  return a;
}

}  // namespace platform
