#pragma once
// The web views of the agent's windows and what they cost. A view is made
// when its window is first shown, in a web context of our own; every view
// made while another lives is related to it, so they share one web process.
// When every window has been hidden for a while the views are dropped with
// the context, so the web and network processes end; the next show makes
// them again (the page reads its state from the agent, nothing is lost).
// UI thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// The context and view settings that keep a small, always-on dashboard
// light; nothing the user can see. Shared with the footprint benchmark's
// trivial page, so that its floor is measured with the same settings.
WebKitWebContext* NewLightWebContext();
void LightenWebSettings(WebKitSettings* settings);
// The script engine's options for the web processes started from now on (they
// inherit the environment): no optimizing compilers. Call it before any thread
// starts, since it sets environment variables; a value already set is kept.
void LightenWebProcesses();
// The variables LightenWebProcesses set, which programs the agent starts
// other than its web processes (the browser) must not inherit.
const std::vector<std::string>& WebProcessOnlyVariables();

class WebViews {
 public:
  // A window that holds a view, or may: whether it is shown, and how to
  // destroy its view (which then calls Dropped).
  struct Holder {
    std::function<bool()> visible;
    std::function<void()> release;
  };

  // Requests for `scheme` go to `serve`. Views are dropped once every
  // window has been hidden for `releaseAfter` (zero or less: never). With
  // `timePaints` each page reports the first frame it paints after it was
  // shown (for the footprint benchmark).
  WebViews(std::string scheme, std::function<void(WebKitURISchemeRequest*)> serve,
           std::chrono::milliseconds releaseAfter, bool timePaints = false);
  ~WebViews();
  WebViews(const WebViews&) = delete;
  WebViews& operator=(const WebViews&) = delete;

  // A new view (floating reference), related to a live one when there is
  // one; its holder calls Dropped when it destroys it. `painted` runs on
  // each first frame after the page became visible, when paints are timed.
  WebKitWebView* NewView(std::function<void()> painted);
  void Dropped(WebKitWebView* view);

  // `h` stays registered until Remove; windows call Shown and Hidden as
  // their visibility changes.
  void Add(const Holder* h);
  void Remove(const Holder* h);
  void Shown();
  void Hidden();

 private:
  void releaseAll();

  std::string scheme_;
  std::function<void(WebKitURISchemeRequest*)> serve_;
  std::chrono::milliseconds releaseAfter_;
  bool timePaints_;
  WebKitWebContext* ctx_ = nullptr;
  std::vector<WebKitWebView*> live_;
  std::vector<const Holder*> holders_;
  guint timer_ = 0;
};

}  // namespace platform
