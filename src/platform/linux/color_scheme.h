#pragma once
// The desktop's light or dark preference. GTK 3, and with it WebKitGTK's
// prefers-color-scheme, knows only its own theme, while GNOME and Plasma
// publish the user's choice of dark style through the settings portal (and
// GNOME in its interface settings as well). The watch reads that choice and
// follows it; ApplyColorScheme hands it to GTK, which the windows' title bars,
// their background and the pages all follow without a reload.
// UI thread (the thread-default main context of the caller) only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GVariant GVariant;
typedef struct _GDBusConnection GDBusConnection;

namespace platform {

enum class ColorScheme {
  Default,  // the desktop states no preference: GTK's own theme decides
  Dark,
  Light,
};

// The portal's org.freedesktop.appearance color-scheme: a uint32, 0 none,
// 1 dark, 2 light, possibly boxed in variants (the older Read method boxes it
// twice). None for anything else.
std::optional<ColorScheme> SchemeFromPortal(GVariant* value);
// GNOME's org.gnome.desktop.interface color-scheme: "default",
// "prefer-dark", "prefer-light".
ColorScheme SchemeFromGnome(std::string_view value);

struct SchemeWatchOptions {
  // The session bus when null. Tests give a private one.
  GDBusConnection* bus = nullptr;
  // The GNOME fallback's GSettings schema; tests name one they install.
  std::string gnomeSchema = "org.gnome.desktop.interface";
};

class SchemeWatch {
 public:
  virtual ~SchemeWatch() = default;
  // Where the preference comes from: "portal", "gnome", or "" while it
  // is asked for or when nothing answers (GTK's own theme then stands).
  virtual std::string Source() const = 0;
};

// Starts watching: the portal is asked first (without blocking); when it does
// not answer, GNOME's setting is read if its schema is installed. `changed`
// gets the first answer and every change after it, from the caller's main
// context; never after the watch is destroyed.
std::unique_ptr<SchemeWatch> WatchColorScheme(std::function<void(ColorScheme)> changed, SchemeWatchOptions o = {});

// Sets GTK's preference for the dark variant of its theme to `s`; Default
// brings back what GTK had before the first call (the theme's or the user's
// own gtk-application-prefer-dark-theme). Needs GTK initialised.
void ApplyColorScheme(ColorScheme s);

}  // namespace platform
