#pragma once
// The tray pop-up on Wayland, where a client cannot place its own windows: a
// layer-shell surface in the corner nearest the panel where the compositor
// offers layer shell (wlroots, KDE), else an ordinary window that the
// compositor places.
#include <gtk/gtk.h>

#include "platform/placement.h"

namespace platform {

bool OnWayland();

// Makes `w`, not yet realized, a layer-shell surface when the display is
// Wayland and the compositor offers layer shell; false when it stays an
// ordinary window.
bool InitLayerPopup(GtkWindow* w);

// Puts the layer-shell window `w` on `mon` in the corner of the usable area
// nearest to `at` (where the pop-up would go on X11, in the monitor's work
// area `wa`), `offset` pixels in from both edges.
void AnchorLayerPopup(GtkWindow* w, GdkMonitor* mon, const Rect& wa, const Rect& at, int offset);

}  // namespace platform
