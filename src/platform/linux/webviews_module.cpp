// The web views module (webviews.so): the WebKitGTK side of the windows. The
// UI process loads it on the first show of a window (web_views.cpp); nothing
// else of the agent links WebKitGTK. UI thread only.
#define G_LOG_DOMAIN "Tarnwick"
#include <gmodule.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/linux/webkit_light.h"
#include "platform/linux/webviews_module.h"

namespace platform {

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

template <class F>
void connectOwned(gpointer instance, const char* signal, GCallback cb, F* data) {
  g_signal_connect_data(
      instance, signal, cb, data, [](gpointer p, GClosure*) { delete static_cast<F*>(p); },
      static_cast<GConnectFlags>(0));
}

// Whether the page will be dark, by the rules WebKitGTK's prefers-color-scheme
// follows: GTK's preference for its theme's dark variant, a theme whose name
// says dark, or GTK_THEME asking for the dark variant.
bool pageIsDark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean preferDark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &theme, nullptr);
  bool dark = preferDark || (theme && g_str_has_suffix(theme, "-dark"));
  g_free(theme);
  if (!dark) {
    const char* env = g_getenv("GTK_THEME");
    dark = env && g_str_has_suffix(env, ":dark");
  }
  return dark;
}

// The view's colour until the page paints its own: the dashboard's background
// in the scheme it is about to draw, so that a dark page never flashes white.
void paintBackground(WebKitWebView* v, bool dark) {
  const GdkRGBA light{1.0, 1.0, 1.0, 1.0};
  const GdkRGBA night{10 / 255.0, 10 / 255.0, 10 / 255.0, 1.0};  // #0a0a0a
  webkit_web_view_set_background_color(v, dark ? &night : &light);
}

void onPainted(WebKitUserContentManager*, gpointer, gpointer p) { (*static_cast<std::function<void()>*>(p))(); }

void addPaintProbe(WebKitWebView* v, std::function<void()> painted) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(v);
  WebKitUserScript* script = webkit_user_script_new(kPaintProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(ucm, "painted");
  connectOwned(ucm, "script-message-received::painted", G_CALLBACK(onPainted),
               new std::function<void()>(std::move(painted)));
}

// Only what `allow` lets through loads in a view; everything else is ignored
// here and handled by the window (a web link opens in the browser).
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer p) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const auto& allow = *static_cast<std::function<bool(const std::string&, bool)>*>(p);
  if (allow && allow(uri ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
    webkit_policy_decision_use(d);
  } else {
    webkit_policy_decision_ignore(d);
  }
  return TRUE;
}

PageRequest takeApart(WebKitURISchemeRequest* req) {
  PageRequest r;
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  r.method = method ? method : "";
  r.uri = uri ? uri : "";
  if (SoupMessageHeaders* hs = webkit_uri_scheme_request_get_http_headers(req)) {
    soup_message_headers_foreach(
        hs,
        [](const char* name, const char* value, gpointer h) { static_cast<HeaderList*>(h)->emplace_back(name, value); },
        &r.headers);
  }
  r.body = webkit_uri_scheme_request_get_http_body(req);  // a new reference, or null
  r.page = webkit_uri_scheme_request_get_web_view(req);
  return r;
}

void finish(WebKitURISchemeRequest* req, const PageAnswer& a) {
  GBytes* bytes = g_bytes_new(a.body.data(), a.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(a.body.size()));
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(a.status), a.reason.empty() ? nullptr : a.reason.c_str());
  SoupMessageHeaders* hs = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : a.headers) soup_message_headers_append(hs, k.c_str(), v.c_str());
  if (!a.contentType.empty()) webkit_uri_scheme_response_set_content_type(r, a.contentType.c_str());
  webkit_uri_scheme_response_set_http_headers(r, hs);
  webkit_uri_scheme_request_finish_with_response(req, r);
  g_object_unref(r);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

class WebKitEngine : public WebEngine {
 public:
  explicit WebKitEngine(WebEngineOptions o) : opts_(std::move(o)) {
    // The desktop's scheme reaches GTK's settings (color_scheme.cpp); the
    // pages follow it by themselves, their views' backgrounds from here.
    if (GtkSettings* s = gtk_settings_get_default()) {
      settings_ = GTK_SETTINGS(g_object_ref(s));
      g_signal_connect(settings_, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(onThemeChanged), this);
      g_signal_connect(settings_, "notify::gtk-theme-name", G_CALLBACK(onThemeChanged), this);
    }
  }
  ~WebKitEngine() override {
    if (settings_) {
      g_signal_handlers_disconnect_by_data(settings_, this);
      g_object_unref(settings_);
    }
    if (ctx_) g_object_unref(ctx_);
  }

  GtkWidget* NewView(ViewOptions options) override {
    if (!ctx_) makeContext();
    WebKitSettings* settings = webkit_settings_new();
    LightenWebSettings(settings);
    // A content manager per view (the paint probe reports per view), related
    // to a live view so that both share its web process.
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    auto* v = WEBKIT_WEB_VIEW(live_.empty() ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx_, "settings",
                                                           settings, "user-content-manager", ucm, nullptr)
                                            : g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", live_.front(),
                                                           "settings", settings, "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    g_object_unref(settings);
    paintBackground(v, pageIsDark());
    if (opts_.timePaints && options.painted) addPaintProbe(v, std::move(options.painted));
    connectOwned(v, "decide-policy", G_CALLBACK(onDecidePolicy),
                 new std::function<bool(const std::string&, bool)>(std::move(options.allow)));
    g_signal_connect(v, "web-process-terminated", G_CALLBACK(onWebProcessGone), this);
    g_signal_connect(v, "load-changed", G_CALLBACK(onLoadChanged), this);
    // For the debug log: how long the page waited for a web process.
    g_object_set_data_full(G_OBJECT(v), kMadeAt, new gint64(g_get_monotonic_time()),
                           [](gpointer p) { delete static_cast<gint64*>(p); });
    webkit_web_view_load_uri(v, options.url.c_str());
    live_.push_back(v);
    return GTK_WIDGET(v);
  }

  void Dropped(GtkWidget* view) override {
    // The window's hooks go with it, even if the view outlives this call.
    auto* v = WEBKIT_WEB_VIEW(view);
    g_signal_handlers_disconnect_matched(v, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(onDecidePolicy), nullptr);
    g_signal_handlers_disconnect_matched(webkit_web_view_get_user_content_manager(v), G_SIGNAL_MATCH_FUNC, 0, 0,
                                         nullptr, reinterpret_cast<gpointer>(onPainted), nullptr);
    g_signal_handlers_disconnect_matched(v, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(onLoadChanged), nullptr);
    live_.erase(std::remove(live_.begin(), live_.end(), v), live_.end());
    pageEnded(v);
  }

  void ReleaseContext() override {
    live_.clear();
    if (ctx_) {
      g_object_unref(ctx_);
      ctx_ = nullptr;
    }
  }

 private:
  // Made with the first view, not at start, and dropped with the last: the
  // network process belongs to it.
  void makeContext() {
    ctx_ = NewLightWebContext();
    webkit_web_context_register_uri_scheme(
        ctx_, opts_.scheme.c_str(),
        [](WebKitURISchemeRequest* req, gpointer self) {
          // The request is held until it is answered, on the UI thread.
          auto* held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req));
          PageRequest r = takeApart(held);
          GInputStream* body = r.body;
          static_cast<WebKitEngine*>(self)->opts_.serve(std::move(r), [held, body](const PageAnswer& a) {
            finish(held, a);
            if (body) g_object_unref(body);
            g_object_unref(held);
          });
        },
        this, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx_);
    webkit_security_manager_register_uri_scheme_as_secure(sm, opts_.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, opts_.scheme.c_str());
  }

  void pageEnded(WebKitWebView* view) const {
    if (opts_.pageEnded) opts_.pageEnded(view);
  }

  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_STARTED) return;
    static_cast<WebKitEngine*>(self)->pageEnded(view);
    if (auto* made = static_cast<gint64*>(g_object_get_data(G_OBJECT(view), kMadeAt))) {
      // Shown only with G_MESSAGES_DEBUG=Tarnwick.
      g_debug("web view: the page started loading %lld ms after its view was made",
              static_cast<long long>((g_get_monotonic_time() - *made) / 1000));
      g_object_set_data(G_OBJECT(view), kMadeAt, nullptr);
    }
  }

  static constexpr const char* kMadeAt = "tarnwick-made-at";

  static void onThemeChanged(GtkSettings*, GParamSpec*, gpointer self) {
    const bool dark = pageIsDark();
    for (WebKitWebView* v : static_cast<WebKitEngine*>(self)->live_) paintBackground(v, dark);
  }

  static void onWebProcessGone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self) {
    auto* e = static_cast<WebKitEngine*>(self);
    e->pageEnded(view);
    if (e->opts_.log) e->opts_.log("web view: the page's process ended; reloading");
    webkit_web_view_reload(view);
  }

  WebEngineOptions opts_;
  WebKitWebContext* ctx_ = nullptr;
  std::vector<WebKitWebView*> live_;
  GtkSettings* settings_ = nullptr;
};

}  // namespace

}  // namespace platform

extern "C" {

G_MODULE_EXPORT int tarnwick_webviews_abi() { return platform::kWebViewsModuleABI; }

G_MODULE_EXPORT platform::WebEngine* tarnwick_webviews_new(const platform::WebEngineOptions* o) {
  return new platform::WebKitEngine(*o);
}

}  // extern "C"
