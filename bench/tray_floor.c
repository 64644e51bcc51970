/* The footprint benchmark's floor for the hidden agent: a program that shows
 * one GTK status icon and nothing else. Runs until it is killed. */
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  g_set_prgname("tray_floor");
  gtk_init(&argc, &argv);
  /* A drawn image, as the agent's icon is. */
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 64);
  gdk_pixbuf_fill(image, 0x2e9e5bff);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(image);
  gtk_status_icon_set_tooltip_text(icon, "Floor");
  gtk_status_icon_set_visible(icon, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(image);
  gtk_main();
  return 0;
}
