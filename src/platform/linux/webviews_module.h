#pragma once
// The line between the UI process and the web engine. Everything that needs
// WebKitGTK (the web context, the views, the pages' scheme requests) is built
// into a module of its own, webviews.so in the install's private library
// folder, which the UI process loads by its absolute path the first time a
// window is shown (web_views.cpp). An agent that stays hidden in the tray maps
// no web engine, no script engine and nothing they link.
//
// Only GTK and GIO types cross the line. Both sides are built from one tree
// with one compiler; kWebViewsModuleABI catches a module of another build.
// UI thread only, unless a member says otherwise.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Raise it whenever anything declared here changes.
constexpr int kWebViewsModuleABI = 2;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request of a page to the dashboard's scheme.
struct PageRequest {
  std::string method;
  std::string uri;  // "tarnwick://app/api/state?x=1"
  HeaderList headers;
  // The body, streamed; may be null. Read it on any one thread; it stays
  // valid until the request is answered.
  GInputStream* body = nullptr;
  // The view whose page asked: a key for WebEngineOptions::pageEnded.
  const void* page = nullptr;
};

struct PageAnswer {
  int status = 200;
  std::string reason;  // empty: none
  HeaderList headers;
  std::string contentType;  // empty: none
  std::string body;
};

// Answers the request; call it exactly once, on the UI thread.
using PageFinish = std::function<void(const PageAnswer&)>;
// Takes a request on the UI thread; may answer later (through `finish`).
using PageServe = std::function<void(PageRequest, PageFinish)>;

struct ViewOptions {
  std::string url;  // the page to load, "tarnwick://app/?view=tray"
  // Whether a navigation to `uri` loads in the view; a refused one is the
  // caller's to handle (a web link goes to the browser).
  std::function<bool(const std::string& uri, bool newWindow)> allow;
  // The first frame painted after the page became visible; only when the
  // engine was made with timed paints.
  std::function<void()> painted;
};

struct WebEngineOptions {
  std::string scheme;  // "tarnwick"
  PageServe serve;
  // The page shown in a view went away (the view was dropped, loads another
  // page or lost its web process): its requests are of no use any more.
  std::function<void(const void* page)> pageEnded;
  std::function<void(const std::string& line)> log;
  bool timePaints = false;
};

// The web engine's side of the windows' views.
class WebEngine {
 public:
  virtual ~WebEngine() = default;
  // A new view (a floating widget) that loads options.url. Views made while
  // another lives are related to it, so they share one web process.
  virtual GtkWidget* NewView(ViewOptions options) = 0;
  // Its window destroyed `view`.
  virtual void Dropped(GtkWidget* view) = 0;
  // Every view is gone: the web context goes too, and with it the web and
  // network processes. The next NewView makes a new one.
  virtual void ReleaseContext() = 0;
};

// The module's two entry points, looked up by name.
inline constexpr const char* kWebViewsModuleABISymbol = "tarnwick_webviews_abi";
inline constexpr const char* kWebViewsModuleNewSymbol = "tarnwick_webviews_new";
using WebViewsModuleABIFunc = int (*)();
using WebViewsModuleNewFunc = WebEngine* (*)(const WebEngineOptions*);

}  // namespace platform
