#include "platform/linux/tray_xembed.h"

#include <gtk/gtk.h>

#include <functional>
#include <list>
#include <optional>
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

class StatusIcon : public XEmbedTray {
 public:
  StatusIcon(const std::string& name, bool visible, std::function<void()> changed) : changed_(std::move(changed)) {
    TARNWICK_NO_DEPRECATION_BEGIN
    icon_ = gtk_status_icon_new();
    gtk_status_icon_set_visible(icon_, visible);
    gtk_status_icon_set_name(icon_, name.c_str());
    gtk_status_icon_set_title(icon_, name.c_str());
    TARNWICK_NO_DEPRECATION_END
    g_signal_connect(icon_, "activate", G_CALLBACK(onActivate), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(onPopup), this);
    g_signal_connect(icon_, "notify::embedded", G_CALLBACK(onEmbedded), this);
  }
  ~StatusIcon() override { Remove(); }

  void SetVisible(bool on) override {
    if (!icon_) return;
    TARNWICK_NO_DEPRECATION_BEGIN
    gtk_status_icon_set_visible(icon_, on);
    TARNWICK_NO_DEPRECATION_END
  }

  bool Shown() const override {
    if (!icon_) return false;
    TARNWICK_NO_DEPRECATION_BEGIN
    return gtk_status_icon_get_visible(icon_) && gtk_status_icon_is_embedded(icon_);
    TARNWICK_NO_DEPRECATION_END
  }

  void SetAttention(bool) override {}  // an XEmbed tray knows no such state

  void SetImage(const Bytes& png) override {
    if (!icon_) return;
    GdkPixbuf* pb = pixbufFromPNG(png);
    if (!pb) return;
    TARNWICK_NO_DEPRECATION_BEGIN
    gtk_status_icon_set_from_pixbuf(icon_, pb);
    TARNWICK_NO_DEPRECATION_END
    g_object_unref(pb);
  }

  void SetTooltip(const std::string& text) override {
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
    if (menu_) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
      menu_ = nullptr;
    }
    if (icon_) {
      g_signal_handlers_disconnect_by_data(icon_, this);
      TARNWICK_NO_DEPRECATION_BEGIN
      gtk_status_icon_set_visible(icon_, FALSE);
      TARNWICK_NO_DEPRECATION_END
      g_object_unref(icon_);
      icon_ = nullptr;
    }
  }

 private:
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

  std::function<void()> changed_;
  GtkStatusIcon* icon_ = nullptr;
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
