#include "platform/linux/tray_xembed.h"

#include <gtk/gtk.h>

#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/gtk_util.h"
#include "platform/linux/gtk_window.h"

// GtkStatusIcon is the XEmbed tray icon of GTK 3; it is deprecated in favour
// of nothing within GTK, so its warnings are silenced where it is used.
#define TARNWICK_NO_DEPRECATION_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")
#define TARNWICK_NO_DEPRECATION_END _Pragma("GCC diagnostic pop")

namespace platform {

namespace {

// The GtkStatusIcon exists only while the icon is to be shown: one made
// hidden and shown before a tray embedded it maps its plug window in a way
// that GDK's X11 backend doesn't expect (a Gdk-CRITICAL about toplevel
// updates, gdk_window_thaw_toplevel_updates), so hiding drops it and showing
// makes a new one.
class StatusIcon : public XEmbedTray {
 public:
  StatusIcon(const std::string& name, bool visible, std::function<void()> changed)
      : name_(name), changed_(std::move(changed)) {
    if (visible) make();
  }
  ~StatusIcon() override { Remove(); }

  void SetVisible(bool on) override {
    if (removed_ || on == (icon_ != nullptr)) return;
    if (on) {
      make();
    } else {
      drop();
    }
  }

  bool Shown() const override {
    if (!icon_) return false;
    TARNWICK_NO_DEPRECATION_BEGIN
    return gtk_status_icon_is_embedded(icon_);
    TARNWICK_NO_DEPRECATION_END
  }

  void SetAttention(bool) override {}  // an XEmbed tray knows no such state

  void SetImage(const Bytes& png) override {
    GdkPixbuf* pb = PixbufFromPng(png);
    if (!pb) return;
    if (image_) g_object_unref(image_);
    image_ = pb;
    if (!icon_) return;
    TARNWICK_NO_DEPRECATION_BEGIN
    gtk_status_icon_set_from_pixbuf(icon_, image_);
    TARNWICK_NO_DEPRECATION_END
  }

  void SetTooltip(const std::string& text) override {
    tooltip_ = text;
    if (!icon_) return;
    TARNWICK_NO_DEPRECATION_BEGIN
    gtk_status_icon_set_tooltip_text(icon_, text.c_str());
    TARNWICK_NO_DEPRECATION_END
  }

  void SetMenu(std::vector<MenuItem> items) override {
    if (menu_) gtk_widget_destroy(menu_);
    actions_.clear();
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (MenuItem& it : items) {
      GtkWidget* w;
      if (it.label.empty()) {
        w = gtk_separator_menu_item_new();
      } else {
        w = gtk_menu_item_new_with_label(it.label.c_str());
        actions_.push_back(std::move(it.action));
        g_signal_connect(w, "activate", G_CALLBACK(onItem), &actions_.back());
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
    }
    gtk_widget_show_all(menu_);
  }

  void AttachWindow(Window& window, int offset) override {
    attached_ = dynamic_cast<GtkWin*>(&window);
    offset_ = offset;
  }

  void Remove() override {
    removed_ = true;
    if (menu_) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
      menu_ = nullptr;
    }
    drop();
    if (image_) {
      g_object_unref(image_);
      image_ = nullptr;
    }
  }

 private:
  // A visible icon with what was set so far.
  void make() {
    TARNWICK_NO_DEPRECATION_BEGIN
    icon_ = gtk_status_icon_new();
    // No gtk_status_icon_set_name: it unrealizes and shows the plug window again to set its class, with the
    // same Gdk-CRITICAL; the class is the program's (g_get_prgname) all the same.
    gtk_status_icon_set_title(icon_, name_.c_str());
    if (image_) gtk_status_icon_set_from_pixbuf(icon_, image_);
    if (!tooltip_.empty()) gtk_status_icon_set_tooltip_text(icon_, tooltip_.c_str());
    TARNWICK_NO_DEPRECATION_END
    g_signal_connect(icon_, "activate", G_CALLBACK(onActivate), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(onPopup), this);
    g_signal_connect(icon_, "notify::embedded", G_CALLBACK(onEmbedded), this);
  }

  void drop() {
    if (!icon_) return;
    g_signal_handlers_disconnect_by_data(icon_, this);
    TARNWICK_NO_DEPRECATION_BEGIN
    gtk_status_icon_set_visible(icon_, FALSE);
    TARNWICK_NO_DEPRECATION_END
    g_object_unref(icon_);
    icon_ = nullptr;
  }

  static void onItem(GtkMenuItem*, gpointer fn) {
    auto& action = *static_cast<std::function<void()>*>(fn);
    if (action) action();
  }

  static void onPopup(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
    auto* t = static_cast<StatusIcon*>(self);
    if (!t->menu_) return;
    TARNWICK_NO_DEPRECATION_BEGIN
    gtk_menu_popup(GTK_MENU(t->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
    TARNWICK_NO_DEPRECATION_END
  }

  static void onActivate(GtkStatusIcon*, gpointer self) {
    auto* t = static_cast<StatusIcon*>(self);
    if (!t->attached_ || !t->icon_) return;
    GdkRectangle area{};
    std::optional<Rect> iconRect;
    TARNWICK_NO_DEPRECATION_BEGIN
    if (gtk_status_icon_get_geometry(t->icon_, nullptr, &area, nullptr) && area.width > 0) {
      iconRect = Rect{area.x, area.y, area.width, area.height};
    }
    TARNWICK_NO_DEPRECATION_END
    t->attached_->ToggleBeside(iconRect, t->offset_);
  }

  static void onEmbedded(GObject*, GParamSpec*, gpointer self) {
    auto* t = static_cast<StatusIcon*>(self);
    if (t->changed_) t->changed_();
  }

  std::string name_;
  std::function<void()> changed_;
  GtkStatusIcon* icon_ = nullptr;  // only while shown
  GdkPixbuf* image_ = nullptr;
  std::string tooltip_;
  bool removed_ = false;
  GtkWidget* menu_ = nullptr;
  std::list<std::function<void()>> actions_;
  GtkWin* attached_ = nullptr;
  int offset_ = 0;
};

}  // namespace

std::unique_ptr<XEmbedTray> NewXEmbedTray(const std::string& name, bool visible, std::function<void()> changed) {
  return std::make_unique<StatusIcon>(name, visible, std::move(changed));
}

}  // namespace platform
