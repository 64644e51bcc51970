#include "platform/linux/tray.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cctype>
#include <string>

#include "core/log.h"
#include "platform/linux/tray_sni.h"
#include "platform/linux/tray_xembed.h"

namespace platform {

namespace {

// Both kinds are kept up to date; the XEmbed icon docks only while the
// StatusNotifier one is not shown (or about to be), so a panel that is both
// kinds of tray shows one icon, and each kind takes over when the other's
// tray goes away or a new one starts.
class DesktopTray : public TrayIcon {
 public:
  explicit DesktopTray(const std::string& name) {
    SNIOptions o;
    for (char c : name) o.id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    o.title = name;
    o.changed = [this] { update(); };
    sni_ = SNITray::New(std::move(o));
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
      xembed_ = NewXEmbedTray(name, !sniBusy(), [this] { update(); });
    }
#endif
    if (!sni_ && !xembed_) core::Log("tray: neither a session bus nor an X11 display: no tray can show the icon");
  }
  ~DesktopTray() override { Remove(); }

  void SetImage(const Bytes& png) override {
    if (sni_) sni_->SetImage(png);
    if (xembed_) xembed_->SetImage(png);
  }
  void SetAttention(bool on) override {
    if (sni_) sni_->SetAttention(on);
    if (xembed_) xembed_->SetAttention(on);
  }
  void SetTooltip(const std::string& text) override {
    if (sni_) sni_->SetTooltip(text);
    if (xembed_) xembed_->SetTooltip(text);
  }
  void SetMenu(std::vector<MenuItem> items) override {
    if (xembed_) xembed_->SetMenu(items);
    if (sni_) sni_->SetMenu(std::move(items));
  }
  void AttachWindow(Window& window, int offset) override {
    if (sni_) sni_->AttachWindow(window, offset);
    if (xembed_) xembed_->AttachWindow(window, offset);
  }
  bool Shown() const override { return (sni_ && sni_->Shown()) || (xembed_ && xembed_->Shown()); }
  void Remove() override {
    removed_ = true;
    if (sni_) sni_->Remove();
    if (xembed_) xembed_->Remove();
  }

 private:
  bool sniBusy() const { return sni_ && (sni_->Shown() || sni_->Settling()); }

  void update() {
    if (removed_) return;
    if (xembed_) xembed_->SetVisible(!sniBusy());
    const std::string where = sni_ && sni_->Shown()         ? "the StatusNotifier host"
                              : xembed_ && xembed_->Shown() ? "the XEmbed tray"
                                                            : "";
    if (where == where_) return;
    where_ = where;
    if (!where.empty()) {
      core::Logf("tray: icon shown by %s", where.c_str());
    } else {
      core::Log("tray: no tray shows the icon; it goes up when one appears");
    }
  }

  std::unique_ptr<SNITray> sni_;
  std::unique_ptr<XEmbedTray> xembed_;
  std::string where_;
  bool removed_ = false;
};

}  // namespace

std::unique_ptr<TrayIcon> NewDesktopTray(const std::string& name) { return std::make_unique<DesktopTray>(name); }

}  // namespace platform
