#pragma once
// The web views of the agent's windows and what they cost. The web engine
// lives in a module of its own (webviews_module.h), loaded when a window is
// first shown; a view is made then, in a web context of its own, and every
// view made while another lives shares its web process. When every window has
// been hidden for a while the views are dropped with the context, so the web
// and network processes end; the next show makes them again (the page reads
// its state from the agent, nothing is lost). The module stays loaded.
// UI thread only.
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/linux/webviews_module.h"

namespace platform {

// The script engine's options for the web processes started from now on (they
// inherit the environment): no optimizing compilers. Call it before any thread
// starts, since it sets environment variables; a value already set is kept.
void LightenWebProcesses();
// The variables LightenWebProcesses set, which programs the agent starts
// other than its web processes (the browser) must not inherit.
const std::vector<std::string>& WebProcessOnlyVariables();

// Where the installed (or built) agent keeps its web views module: the
// private library folder beside this executable's, as an absolute path.
std::string WebViewsModulePath();

class WebViews {
 public:
  // A window that holds a view, or may: whether it is shown, and how to
  // destroy its view (which then calls Dropped).
  struct Holder {
    std::function<bool()> visible;
    std::function<void()> release;
  };

  struct Options {
    std::string appName;     // "Tarnwick", for the error shown when the module fails
    std::string modulePath;  // absolute
    WebEngineOptions engine;
    // Views are dropped once every window has been hidden this long (zero
    // or less: never).
    std::chrono::milliseconds releaseAfter{std::chrono::minutes(10)};
  };

  explicit WebViews(Options o);
  ~WebViews();
  WebViews(const WebViews&) = delete;
  WebViews& operator=(const WebViews&) = delete;

  // A new view (floating widget) for a window, loading the module the first
  // time. When the module cannot be loaded the user is told so, and null
  // comes back: the window stays without a view and unshown.
  GtkWidget* NewView(ViewOptions options);
  // Its holder destroyed `view`.
  void Dropped(GtkWidget* view);

  // `h` stays registered until Remove; windows call Shown and Hidden as
  // their visibility changes.
  void Add(const Holder* h);
  void Remove(const Holder* h);
  void Shown();
  void Hidden();

 private:
  core::Error load();
  void tellUser(const core::Error& err);
  void releaseAll();

  Options opts_;
  std::unique_ptr<WebEngine> engine_;
  std::vector<GtkWidget*> live_;
  std::vector<const Holder*> holders_;
  guint timer_ = 0;
  GtkWidget* errorDialog_ = nullptr;  // the one shown now, if any
};

}  // namespace platform
