// The floor of the footprint benchmark: a window of the dashboard's size
// holding one web view of a trivial page, with the agent's web settings.
// Prints "painted" once the page is up and runs until it is killed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "platform/linux/web_views.h"
#include "platform/linux/webkit_light.h"

int main(int argc, char** argv) {
  platform::LightenWebProcesses();
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1180, 780);
  WebKitWebContext* ctx = platform::NewLightWebContext();
  WebKitSettings* settings = webkit_settings_new();
  platform::LightenWebSettings(settings);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", settings, nullptr));
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer) {
                     if (ev == WEBKIT_LOAD_FINISHED) {
                       std::puts("painted");
                       std::fflush(stdout);
                     }
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  webkit_web_view_load_html(view, "<!doctype html><title>Floor</title><p>A trivial page.</p>", "about:blank");
  gtk_widget_show_all(win);
  gtk_main();
}
