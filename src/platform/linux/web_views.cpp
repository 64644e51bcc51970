#define G_LOG_DOMAIN "Tarnwick"
#include "platform/linux/web_views.h"

#include <gmodule.h>
#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "core/log.h"

// The module's path relative to the executable's folder, the same in the
// build tree as in the install (CMake sets it).
#ifndef TARNWICK_WEBVIEWS_MODULE
#error "TARNWICK_WEBVIEWS_MODULE must name the web views module relative to the executable"
#endif

namespace platform {

namespace {
std::vector<std::string> setForWebProcesses;  // written before any thread starts
}  // namespace

void LightenWebProcesses() {
  // The page's code runs in short bursts (a state poll, a click): the
  // baseline compiler serves it well, while the two optimizing tiers hold
  // about 10 MB of compiled code and compiler data in the web process for
  // a few percent of speed. Turning every compiler off would save ~16 MB but
  // nearly double the work of each poll at 1,000 monitors.
  for (const char* name : {"JSC_useDFGJIT", "JSC_useFTLJIT"}) {
    if (g_getenv(name)) continue;  // the user's own choice, for every program
    g_setenv(name, "0", TRUE);
    setForWebProcesses.emplace_back(name);
  }
}

const std::vector<std::string>& WebProcessOnlyVariables() { return setForWebProcesses; }

std::string WebViewsModulePath() {
  // Never the library search path nor the working folder: only the file
  // that belongs to this executable's install.
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.is_absolute()) return "";
  return (exe.parent_path() / TARNWICK_WEBVIEWS_MODULE).lexically_normal().string();
}

WebViews::WebViews(Options o) : opts_(std::move(o)) {}

WebViews::~WebViews() {
  if (timer_) g_source_remove(timer_);
  if (errorDialog_) gtk_widget_destroy(errorDialog_);
  engine_.reset();
}

core::Error WebViews::load() {
  if (engine_) return {};
  const std::string& path = opts_.modulePath;
  if (path.empty() || !g_path_is_absolute(path.c_str())) {
    return core::Error::New("the agent's install folder is unknown");
  }
  // The file itself must be there: GModule would also try the name with a
  // suffix added.
  if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) return core::Error::New(path + " is missing");
  GModule* m = g_module_open(path.c_str(), static_cast<GModuleFlags>(G_MODULE_BIND_LOCAL));
  if (!m) return core::Error::New(g_module_error());
  gpointer abi = nullptr, make = nullptr;
  if (!g_module_symbol(m, kWebViewsModuleABISymbol, &abi) || !g_module_symbol(m, kWebViewsModuleNewSymbol, &make)) {
    g_module_close(m);
    return core::Error::New(path + " is not a web views module");
  }
  if (reinterpret_cast<WebViewsModuleABIFunc>(abi)() != kWebViewsModuleABI) {
    g_module_close(m);
    return core::Error::New(path + " belongs to another version of the agent");
  }
  WebEngine* engine = reinterpret_cast<WebViewsModuleNewFunc>(make)(&opts_.engine);
  if (!engine) {
    g_module_close(m);
    return core::Error::New(path + " made no web engine");
  }
  // Once used it stays: the engine's types stay registered with GObject for
  // the life of the process, so unloading it would leave them pointing into
  // unmapped code.
  g_module_make_resident(m);
  engine_.reset(engine);
  core::Logf("web views: loaded %s", path.c_str());
  return {};
}

void WebViews::tellUser(const core::Error& err) {
  const std::string text = opts_.appName + " couldn't load its window component: " + err.Message();
  core::Log(text);
  if (errorDialog_) {  // one at a time: a second click only brings it forward
    gtk_window_present(GTK_WINDOW(errorDialog_));
    return;
  }
  errorDialog_ = gtk_message_dialog_new(nullptr, static_cast<GtkDialogFlags>(0), GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                        "%s", text.c_str());
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(errorDialog_), "%s",
      "Notifications and the tray icon keep working. Reinstalling the agent should bring its windows back.");
  gtk_window_set_title(GTK_WINDOW(errorDialog_), opts_.appName.c_str());
  gtk_window_set_position(GTK_WINDOW(errorDialog_), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(errorDialog_), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(errorDialog_), GTK_RESPONSE_CLOSE);
  g_signal_connect(errorDialog_, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  g_signal_connect(errorDialog_, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<WebViews*>(self)->errorDialog_ = nullptr; }),
                   this);
  gtk_widget_show_all(errorDialog_);
  gtk_window_present(GTK_WINDOW(errorDialog_));
}

GtkWidget* WebViews::NewView(ViewOptions options) {
  if (auto err = load()) {
    tellUser(err);
    return nullptr;
  }
  GtkWidget* v = engine_->NewView(std::move(options));
  live_.push_back(v);
  return v;
}

void WebViews::Dropped(GtkWidget* view) {
  live_.erase(std::remove(live_.begin(), live_.end(), view), live_.end());
  if (engine_) engine_->Dropped(view);
}

void WebViews::Add(const Holder* h) { holders_.push_back(h); }

void WebViews::Remove(const Holder* h) {
  holders_.erase(std::remove(holders_.begin(), holders_.end(), h), holders_.end());
}

void WebViews::Shown() {
  if (timer_) {
    g_source_remove(timer_);
    timer_ = 0;
  }
}

void WebViews::Hidden() {
  if (timer_ || live_.empty() || opts_.releaseAfter.count() <= 0) return;
  for (const Holder* h : holders_) {
    if (h->visible()) return;
  }
  timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT_IDLE, static_cast<guint>(opts_.releaseAfter.count()),
      [](gpointer self) -> gboolean {
        auto* v = static_cast<WebViews*>(self);
        v->timer_ = 0;
        v->releaseAll();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void WebViews::releaseAll() {
  for (const Holder* h : holders_) {
    if (h->visible()) return;
  }
  g_debug("web views: every window hidden for %lld ms; dropping the views",
          static_cast<long long>(opts_.releaseAfter.count()));
  for (const Holder* h : std::vector<const Holder*>(holders_)) h->release();
  live_.clear();
  if (engine_) engine_->ReleaseContext();
  // What the views' UI side freed goes back to the system, not only to the
  // heap, once their teardown has settled.
  g_timeout_add_seconds(
      2,
      [](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace platform
