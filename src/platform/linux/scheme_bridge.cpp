#define G_LOG_DOMAIN "Tarnwick"
#include "platform/linux/scheme_bridge.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "core/http.h"

namespace platform {

namespace {

// Request bodies are read up to one byte past the pass-through's 256 KiB, so
// that the handler still sees that a body was too long; the rest stays unread.
constexpr gsize kMaxBody = (256u << 10) + 1;
// Scheme requests are answered by this many threads; more wait their turn.
constexpr size_t kWorkers = 4;

struct PendingRequest {
  WebKitURISchemeRequest* req = nullptr;
  GInputStream* body = nullptr;
  core::Request request;
};

// At most kMaxBody bytes of the body.
std::string readBody(GInputStream* in) {
  std::string out;
  if (!in) return out;
  char buf[16384];
  while (out.size() < kMaxBody) {
    gsize want = std::min<gsize>(sizeof buf, kMaxBody - out.size());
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

core::Response plainError(int status, const std::string& text) {
  core::Response r;
  r.status = status;
  r.headers.Set("Content-Type", "text/plain; charset=utf-8");
  r.body = text + "\n";
  return r;
}

void releaseRequest(PendingRequest* p) {
  if (p->body) g_object_unref(p->body);
  g_object_unref(p->req);
  delete p;
}

}  // namespace

// A fixed set of threads taking jobs in order. The threads are detached and
// share the queue, so a job still running when the application goes away
// finishes without touching freed memory.
class WorkerPool {
 public:
  explicit WorkerPool(size_t n) : q_(std::make_shared<Queue>()) {
    for (size_t i = 0; i < n; ++i) {
      std::thread([q = q_] {
        for (;;) {
          std::function<void()> job;
          {
            std::unique_lock lk(q->mu);
            q->cv.wait(lk, [&] { return q->stop || !q->jobs.empty(); });
            if (q->jobs.empty()) return;
            job = std::move(q->jobs.front());
            q->jobs.pop_front();
          }
          job();
        }
      }).detach();
    }
  }
  ~WorkerPool() {
    {
      std::lock_guard lk(q_->mu);
      q_->stop = true;
    }
    q_->cv.notify_all();
  }
  void Post(std::function<void()> job) {
    {
      std::lock_guard lk(q_->mu);
      q_->jobs.push_back(std::move(job));
    }
    q_->cv.notify_one();
  }

 private:
  struct Queue {
    std::mutex mu;  // guards jobs and stop
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    bool stop = false;
  };
  std::shared_ptr<Queue> q_;
};

SchemeBridge::SchemeBridge(RequestHandler pages, std::function<void(std::function<void()>)> toUI)
    : pages_(std::move(pages)), toUI_(std::move(toUI)), workers_(std::make_unique<WorkerPool>(kWorkers)) {}

SchemeBridge::~SchemeBridge() = default;

void SchemeBridge::Serve(WebKitURISchemeRequest* req) {
  auto* p = new PendingRequest;
  p->req = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req));
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  p->request.method = method ? method : "GET";
  bool ok = false;
  if (GUri* u = g_uri_parse(webkit_uri_scheme_request_get_uri(req), G_URI_FLAGS_ENCODED, nullptr)) {
    if (char* path = g_uri_unescape_string(g_uri_get_path(u), nullptr)) {
      p->request.path = *path ? path : "/";
      g_free(path);
      ok = true;
    }
    if (const char* q = g_uri_get_query(u)) p->request.rawQuery = q;
    g_uri_unref(u);
  }
  if (SoupMessageHeaders* hs = webkit_uri_scheme_request_get_http_headers(req)) {
    soup_message_headers_foreach(
        hs,
        [](const char* name, const char* value, gpointer r) {
          static_cast<core::Request*>(r)->headers.Add(name, value);
        },
        &p->request);
  }
  p->body = webkit_uri_scheme_request_get_http_body(req);
  if (!ok) {
    finishRequest(p->req, plainError(400, "Bad Request"));
    releaseRequest(p);
    return;
  }
  RequestHandler handler = pages_;
  workers_->Post([p, handler, toUI = toUI_] {
    p->request.body = readBody(p->body);
    core::Response resp = handler ? handler(p->request) : plainError(404, "Not Found");
    toUI([p, resp = std::move(resp)] {
      // Shown only with G_MESSAGES_DEBUG=Tarnwick.
      g_debug("%s %s: %d", p->request.method.c_str(), p->request.path.c_str(), resp.status);
      finishRequest(p->req, resp);
      releaseRequest(p);
    });
  });
}

}  // namespace platform
