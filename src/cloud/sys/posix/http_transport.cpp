// cloud/http_transport.h on libcurl: one easy handle per request, driven
// through a multi handle so that a Context that ends from another thread
// wakes the waiting transfer.
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "cloud/http_transport.h"
#include "cloud/sys/shared.h"

namespace cloud {
namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  HTTPResponse res;
  size_t limit = 0;
  bool truncated = false;
  core::Context* ctx = nullptr;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  size_t room = t->limit - t->res.body.size();
  if (len > room) {
    // Keep what fits and stop reading: the rest of the answer is never read.
    t->res.body.append(data, room);
    t->truncated = true;
    return 0;
  }
  t->res.body.append(data, len);
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after an interim answer): start over.
    t->res.headers = core::Headers();
    return len;
  }
  sys::AddHeaderLine(line, t->res.headers);
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->Done() ? 1 : 0;
}

// Lets a Context that ends from another thread wake the waiting transfer,
// also when the transfer is already finishing.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
  void Wake() {
    std::lock_guard lk(mu);
    if (multi) curl_multi_wakeup(multi);
  }
  void Detach() {
    std::lock_guard lk(mu);
    multi = nullptr;
  }
};

using EasyPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using MultiPtr = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;
using ListPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

namespace sys {

// The variables libcurl itself reads for this scheme (only the lower-case
// form for http, as libcurl does).
bool EnvironmentNamesProxy(const std::string& scheme) {
  if (scheme == "http" && envSet("http_proxy")) return true;
  if (scheme == "https" && (envSet("https_proxy") || envSet("HTTPS_PROXY"))) return true;
  return envSet("all_proxy") || envSet("ALL_PROXY");
}

std::optional<std::string> UsableProxy(const std::string& scheme, const std::string& proxy) {
  // GIO's "socks" leaves the version open; libcurl needs one.
  if (scheme == "socks") return "socks5://" + proxy.substr(proxy.find("://") + 3);
  if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" ||
      scheme == "socks5h")
    return proxy;
  return std::nullopt;
}

}  // namespace sys

core::Result<HTTPResponse> Send(const core::ContextPtr& ctxIn, const HTTPRequest& req, size_t bodyLimit,
                                std::chrono::milliseconds timeout, const ProxyResolver& proxies) {
  globalInit();
  core::ContextPtr ctx = ctxIn ? ctxIn : core::Context::Background();
  const std::string op = sys::OpName(req.method);
  auto fail = [&](const std::string& why, const core::Error& cause = {}) {
    return sys::URLFailure(op, req.url, why, cause);
  };
  if (auto err = ctx->Err()) return fail(err.Message(), err);

  // A caller's deadline closer than our own limit shortens the transfer.
  auto limit = timeout;
  if (auto dl = ctx->Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*dl - core::Context::Clock::now());
    limit = std::min(limit, std::max(left, std::chrono::milliseconds(1)));
  }

  EasyPtr easy(curl_easy_init(), curl_easy_cleanup);
  MultiPtr multi(curl_multi_init(), curl_multi_cleanup);
  if (!easy || !multi) return fail("out of memory");

  Transfer t;
  t.limit = bodyLimit;
  t.ctx = ctx.get();

  curl_slist* raw = nullptr;
  for (const auto& [k, v] : req.headers.All()) raw = curl_slist_append(raw, (k + ": " + v).c_str());
  // Only the headers we give: no default Accept, no Expect, no form type.
  if (!req.headers.Has("Accept")) raw = curl_slist_append(raw, "Accept:");
  raw = curl_slist_append(raw, "Expect:");
  if (!req.headers.Has("Content-Type")) raw = curl_slist_append(raw, "Content-Type:");
  ListPtr headers(raw, curl_slist_free_all);

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  // No squashing of "/./" or "/../": the path that was checked is the one sent.
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(limit.count()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  // The desktop's choice; an empty text turns off the proxy from the environment too.
  if (auto proxy = ProxyFor(req.url, proxies)) curl_easy_setopt(e, CURLOPT_PROXY, proxy->c_str());
  if (req.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.body || sys::HasBodyMethod(req.method)) {
    // A method that normally has a body announces an empty one ("Content-Length: 0").
    static const std::string none;
    const std::string& b = req.body ? *req.body : none;
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(b.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, b.data());
  }

  auto waker = std::make_shared<Waker>();
  waker->multi = multi.get();
  curl_multi_add_handle(multi.get(), e);
  uint64_t hook = ctx->AfterDone([waker] { waker->Wake(); });

  bool canceled = false;
  int running = 1;
  while (running) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    if (!running) break;
    if (ctx->Done()) {
      canceled = true;
      break;
    }
    curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  ctx->StopAfterDone(hook);
  waker->Detach();

  CURLcode code = CURLE_OK;
  bool finished = false;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
      code = msg->data.result;
      finished = true;
    }
  }
  curl_multi_remove_handle(multi.get(), e);

  if (canceled || code == CURLE_ABORTED_BY_CALLBACK || (!finished && ctx->Done())) {
    auto err = ctx->Err();
    if (err) return fail(err.Message(), err);
  }
  if (!finished) return fail("the transfer did not finish");
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.truncated)) return fail(curl_easy_strerror(code));

  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  t.res.status = int(status);
  t.res.truncated = t.truncated;
  return std::move(t.res);
}

}  // namespace cloud
