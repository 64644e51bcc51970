#include "platform/linux/popup_wayland.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell/gtk-layer-shell.h>

namespace platform {

bool OnWayland() { return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()); }

bool PreferXWayland() {
  auto set = [](const char* name) {
    const char* v = g_getenv(name);
    return v && *v;
  };
  // The user's own choice of backend stands.
  if (set("GDK_BACKEND") || !set("WAYLAND_DISPLAY") || !set("DISPLAY")) return false;
  const char* desktops = g_getenv("XDG_CURRENT_DESKTOP");
  if (!desktops) return false;
  gchar** names = g_strsplit(desktops, ":", -1);
  bool gnome = false;
  for (gchar** n = names; *n && !gnome; ++n) gnome = g_ascii_strcasecmp(*n, "GNOME") == 0;
  g_strfreev(names);
  return gnome;
}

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

void AnchorLayerPopup(GtkWindow* w, GdkMonitor* mon, const Rect& frame, const Rect& at) {
  const Anchor a = AnchorIn(frame, at);
  gtk_layer_set_monitor(w, mon);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_TOP, a.corner.top);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_BOTTOM, !a.corner.top);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_LEFT, a.corner.left);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_RIGHT, !a.corner.left);
  gtk_layer_set_margin(w, GTK_LAYER_SHELL_EDGE_TOP, a.corner.top ? a.marginY : 0);
  gtk_layer_set_margin(w, GTK_LAYER_SHELL_EDGE_BOTTOM, a.corner.top ? 0 : a.marginY);
  gtk_layer_set_margin(w, GTK_LAYER_SHELL_EDGE_LEFT, a.corner.left ? a.marginX : 0);
  gtk_layer_set_margin(w, GTK_LAYER_SHELL_EDGE_RIGHT, a.corner.left ? 0 : a.marginX);
}

}  // namespace platform
