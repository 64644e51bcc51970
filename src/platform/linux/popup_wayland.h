#pragma once
// The tray pop-up on Wayland, where a client cannot place its own windows: a
// layer-shell surface anchored beside the panel where the compositor offers
// layer shell (wlroots, KDE), else an ordinary window that the compositor
// places.
#include <gtk/gtk.h>

#include "platform/placement.h"

namespace platform {

bool OnWayland();

// Whether this session is GNOME on Wayland with Xwayland at hand: GNOME
// offers neither layer shell nor any other way to put a window beside the
// tray icon, and takes every focused Wayland window for the app in use; an
// X11 window through Xwayland goes where it is asked and can stay out of
// the top bar. Read from the environment, before GTK starts.
bool PreferXWayland();

// Makes `w`, not yet realized, a layer-shell surface when the display is
// Wayland and the compositor offers layer shell; false when it stays an
// ordinary window.
bool InitLayerPopup(GtkWindow* w);

// Puts the layer-shell window `w` on `mon` at `at`, anchored to the nearest
// corner of `frame`: the area that the compositor counts an anchored
// surface's margins from (the whole monitor, or the part its layer-shell
// panels leave free).
void AnchorLayerPopup(GtkWindow* w, GdkMonitor* mon, const Rect& frame, const Rect& at);

}  // namespace platform
