#include "platform/linux/popup_wayland.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell/gtk-layer-shell.h>

namespace platform {

bool OnWayland() { return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()); }

bool InitLayerPopup(GtkWindow* w) {
  if (!OnWayland() || !gtk_layer_is_supported()) return false;
  // A layer surface takes the window's requested size, not its default or
  // its size hints: without it GTK never draws into the surface.
  int width = 0, height = 0;
  gtk_window_get_default_size(w, &width, &height);
  gtk_widget_set_size_request(GTK_WIDGET(w), width, height);
  gtk_layer_init_for_window(w);
  gtk_layer_set_namespace(w, "tarnwick-tray");
  gtk_layer_set_layer(w, GTK_LAYER_SHELL_LAYER_OVERLAY);
  // On demand: the pop-up takes the keyboard (Escape) and loses it again to
  // a click elsewhere, which hides it; exclusive keeps it until it hides, for
  // compositors without on-demand focus.
  gtk_layer_set_keyboard_mode(w, gtk_layer_get_protocol_version() >= 4 ? GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND
                                                                       : GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
  return true;
}

void AnchorLayerPopup(GtkWindow* w, GdkMonitor* mon, const Rect& wa, const Rect& at, int offset) {
  const Corner c = NearestCorner(wa, at);
  gtk_layer_set_monitor(w, mon);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_TOP, c.top);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_BOTTOM, !c.top);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_LEFT, c.left);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_RIGHT, !c.left);
  // Margins count from the area that panels leave free (exclusive zone 0).
  for (auto e :
       {GTK_LAYER_SHELL_EDGE_TOP, GTK_LAYER_SHELL_EDGE_BOTTOM, GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT}) {
    gtk_layer_set_margin(w, e, offset);
  }
}

}  // namespace platform
