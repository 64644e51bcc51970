#define G_LOG_DOMAIN "Tarnwick"
#include "platform/linux/scheme_bridge.h"

#include <algorithm>
#include <string>
#include <tuple>

#include "core/bridge.h"
#include "core/http.h"

namespace platform {

namespace {

struct PendingRequest {
  WebKitURISchemeRequest* req = nullptr;
  GInputStream* body = nullptr;
  core::Request request;
};

// At most core::kMaxBridgeBody bytes of the body.
std::string readBody(GInputStream* in) {
  std::string out;
  if (!in) return out;
  char buf[16384];
  while (out.size() < core::kMaxBridgeBody) {
    gsize want = std::min<gsize>(sizeof buf, core::kMaxBridgeBody - out.size());
    gssize n = g_input_stream_read(in, buf, want, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

void finishRequest(WebKitURISchemeRequest* req, const core::Response& resp) {
  GBytes* bytes = g_bytes_new(resp.body.data(), resp.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(resp.body.size()));
  const std::string reason(core::ReasonPhrase(resp.status));
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(resp.status), reason.empty() ? nullptr : reason.c_str());
  SoupMessageHeaders* hs = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : resp.headers.All()) soup_message_headers_append(hs, k.c_str(), v.c_str());
  if (auto ct = resp.headers.Get("Content-Type")) {
    webkit_uri_scheme_response_set_content_type(r, ct->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(r, hs);
  webkit_uri_scheme_request_finish_with_response(req, r);
  g_object_unref(r);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void releaseRequest(PendingRequest* p) {
  if (p->body) g_object_unref(p->body);
  g_object_unref(p->req);
  delete p;
}

}  // namespace

SchemeBridge::SchemeBridge(RequestHandler pages, std::function<void(std::function<void()>)> toUI)
    : pages_(std::move(pages)), toUI_(std::move(toUI)), workers_(std::make_unique<core::BridgeWorkers>()) {}

SchemeBridge::~SchemeBridge() {
  while (!pagesShown_.empty()) endPage(pagesShown_.begin()->first, false);
}

core::ContextPtr SchemeBridge::pageContext(WebKitWebView* view) {
  if (!view) return nullptr;
  if (auto it = pagesShown_.find(view); it != pagesShown_.end()) return it->second.ctx;
  Page p;
  std::tie(p.ctx, p.cancel) = core::WithCancel(core::Context::Background());
  p.loadHandler = g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
  p.crashHandler = g_signal_connect(view, "web-process-terminated", G_CALLBACK(onCrashed), this);
  g_object_weak_ref(G_OBJECT(view), onViewGone, this);
  auto ctx = p.ctx;
  pagesShown_.emplace(view, std::move(p));
  return ctx;
}

// The page's requests are of no use any more; the next request of the view starts a new page context.
void SchemeBridge::endPage(WebKitWebView* view, bool viewGone) {
  auto it = pagesShown_.find(view);
  if (it == pagesShown_.end()) return;
  Page p = std::move(it->second);
  pagesShown_.erase(it);
  if (!viewGone) {
    g_signal_handler_disconnect(view, p.loadHandler);
    g_signal_handler_disconnect(view, p.crashHandler);
    g_object_weak_unref(G_OBJECT(view), onViewGone, this);
  }
  p.cancel();
}

void SchemeBridge::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<SchemeBridge*>(self)->endPage(view, false);
}

void SchemeBridge::onCrashed(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self) {
  static_cast<SchemeBridge*>(self)->endPage(view, false);
}

void SchemeBridge::onViewGone(gpointer self, GObject* view) {
  static_cast<SchemeBridge*>(self)->endPage(reinterpret_cast<WebKitWebView*>(view), true);
}

void SchemeBridge::Serve(WebKitURISchemeRequest* req) {
  auto* p = new PendingRequest;
  p->req = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req));
  core::Headers headers;
  if (SoupMessageHeaders* hs = webkit_uri_scheme_request_get_http_headers(req)) {
    soup_message_headers_foreach(
        hs, [](const char* name, const char* value, gpointer h) { static_cast<core::Headers*>(h)->Add(name, value); },
        &headers);
  }
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  // The body is read on a worker thread: it may be streamed.
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  auto request = core::BridgeRequest(method ? method : "", uri ? uri : "", std::move(headers), {});
  if (!request) {
    finishRequest(p->req, core::BridgeError(400));
    releaseRequest(p);
    return;
  }
  p->request = std::move(*request);
  p->request.ctx = pageContext(webkit_uri_scheme_request_get_web_view(req));
  p->body = webkit_uri_scheme_request_get_http_body(req);
  RequestHandler handler = pages_;
  workers_->Post(p->request, [p, handler, toUI = toUI_] {
    p->request.body = readBody(p->body);
    core::Response resp = handler ? handler(p->request) : core::BridgeError(404);
    toUI([p, resp = std::move(resp)] {
      // Shown only with G_MESSAGES_DEBUG=Tarnwick.
      g_debug("%s %s: %d", p->request.method.c_str(), p->request.path.c_str(), resp.status);
      finishRequest(p->req, resp);
      releaseRequest(p);
    });
  });
}

}  // namespace platform
