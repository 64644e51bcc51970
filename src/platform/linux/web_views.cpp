#define G_LOG_DOMAIN "Tarnwick"
#include "platform/linux/web_views.h"

#include <malloc.h>

#include <algorithm>
#include <utility>

namespace platform {

WebKitWebContext* NewLightWebContext() {
  // The dashboard keeps nothing in the browser (no local storage; the agent
  // holds its state): no disk cache, no storage on disk.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  auto* ctx = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  // A local viewer of one page: no memory cache kept for other pages.
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return ctx;
}

void LightenWebSettings(WebKitSettings* s) {
  // A flat page of text and small charts: drawn without GL, which spares the
  // GL buffers in both processes.
  webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // One page per view that never goes back.
  webkit_settings_set_enable_page_cache(s, FALSE);
}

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

namespace {

// Reports, through the "painted" message handler, the first frame after the
// page's content is there and the page is visible: two animation frames,
// so that the first has been painted when the report goes.
constexpr const char* kPaintProbe = R"js(
(() => {
  let waiting = false;
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const watch = async () => {
    if (waiting || document.visibilityState !== "visible") return;
    waiting = true;
    const root = document.getElementById("root");
    while (!root || !root.firstElementChild) await new Promise((r) => setTimeout(r, 5));
    await frame();
    await frame();
    waiting = false;
    window.webkit.messageHandlers.painted.postMessage("");
  };
  document.addEventListener("visibilitychange", watch);
  watch();
})();
)js";

void addPaintProbe(WebKitWebView* v, std::function<void()> painted) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(v);
  WebKitUserScript* script = webkit_user_script_new(kPaintProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(ucm, "painted");
  auto* fn = new std::function<void()>(std::move(painted));
  g_signal_connect_data(
      ucm, "script-message-received::painted",
      G_CALLBACK(+[](WebKitUserContentManager*, gpointer, gpointer p) { (*static_cast<std::function<void()>*>(p))(); }),
      fn, [](gpointer p, GClosure*) { delete static_cast<std::function<void()>*>(p); }, static_cast<GConnectFlags>(0));
}

}  // namespace

WebViews::WebViews(std::string scheme, std::function<void(WebKitURISchemeRequest*)> serve,
                   std::chrono::milliseconds releaseAfter, bool timePaints)
    : scheme_(std::move(scheme)), serve_(std::move(serve)), releaseAfter_(releaseAfter), timePaints_(timePaints) {}

WebViews::~WebViews() {
  if (timer_) g_source_remove(timer_);
  if (ctx_) g_object_unref(ctx_);
}

WebKitWebView* WebViews::NewView(std::function<void()> painted) {
  if (!ctx_) {
    // Made with the first view, not at start, and dropped with the last:
    // the network process belongs to it.
    ctx_ = NewLightWebContext();
    webkit_web_context_register_uri_scheme(
        ctx_, scheme_.c_str(),
        [](WebKitURISchemeRequest* req, gpointer self) { static_cast<WebViews*>(self)->serve_(req); }, this, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx_);
    webkit_security_manager_register_uri_scheme_as_secure(sm, scheme_.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme_.c_str());
  }
  WebKitSettings* settings = webkit_settings_new();
  LightenWebSettings(settings);
  // A view of its own content manager (the paint probe reports per view),
  // related to a live view so that both share its web process.
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  auto* v = WEBKIT_WEB_VIEW(live_.empty() ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx_, "settings",
                                                         settings, "user-content-manager", ucm, nullptr)
                                          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", live_.front(),
                                                         "settings", settings, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
  if (timePaints_ && painted) addPaintProbe(v, std::move(painted));
  live_.push_back(v);
  return v;
}

void WebViews::Dropped(WebKitWebView* view) { live_.erase(std::remove(live_.begin(), live_.end(), view), live_.end()); }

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
  if (timer_ || live_.empty() || releaseAfter_.count() <= 0) return;
  for (const Holder* h : holders_) {
    if (h->visible()) return;
  }
  timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT_IDLE, static_cast<guint>(releaseAfter_.count()),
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
          static_cast<long long>(releaseAfter_.count()));
  for (const Holder* h : std::vector<const Holder*>(holders_)) h->release();
  live_.clear();
  if (ctx_) {
    g_object_unref(ctx_);
    ctx_ = nullptr;
  }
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
