#define G_LOG_DOMAIN "Tarnwick"
#include "platform/linux/scheme_bridge.h"

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>

#include "core/bridge.h"
#include "core/http.h"

namespace platform {

namespace {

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

PageAnswer answerOf(const core::Response& resp) {
  PageAnswer a;
  a.status = resp.status;
  a.reason = std::string(core::ReasonPhrase(resp.status));
  a.headers = resp.headers.All();
  if (auto ct = resp.headers.Get("Content-Type")) a.contentType = *ct;
  a.body = resp.body;
  return a;
}

}  // namespace

SchemeBridge::SchemeBridge(RequestHandler pages, std::function<void(std::function<void()>)> toUI)
    : pages_(std::move(pages)), toUI_(std::move(toUI)), workers_(std::make_unique<core::BridgeWorkers>()) {}

SchemeBridge::~SchemeBridge() {
  for (auto& [page, p] : pagesShown_) p.cancel();
}

core::ContextPtr SchemeBridge::pageContext(const void* page) {
  if (!page) return nullptr;
  if (auto it = pagesShown_.find(page); it != pagesShown_.end()) return it->second.ctx;
  Page p;
  std::tie(p.ctx, p.cancel) = core::WithCancel(core::Context::Background());
  auto ctx = p.ctx;
  pagesShown_.emplace(page, std::move(p));
  return ctx;
}

void SchemeBridge::PageEnded(const void* page) {
  auto it = pagesShown_.find(page);
  if (it == pagesShown_.end()) return;
  Page p = std::move(it->second);
  pagesShown_.erase(it);
  p.cancel();
}

void SchemeBridge::Serve(PageRequest req, PageFinish finish) {
  core::Headers headers;
  for (auto& [k, v] : req.headers) headers.Add(std::move(k), std::move(v));
  auto request = core::BridgeRequest(req.method, req.uri, std::move(headers), {});
  if (!request) {
    finish(answerOf(core::BridgeError(400)));
    return;
  }
  request->ctx = pageContext(req.page);
  // The body is read on a worker thread: it may be streamed.
  const core::Request kind = *request;  // which threads answer it; the original moves into the job
  // Shared with the job: a job the pool refuses never runs, and the answer is given here.
  auto done = std::make_shared<PageFinish>(std::move(finish));
  const bool queued = workers_->Post(
      kind, [request = std::move(*request), body = req.body, handler = pages_, toUI = toUI_, done]() mutable {
        request.body = readBody(body);
        core::Response resp = handler ? handler(request) : core::BridgeError(404);
        toUI([method = request.method, path = request.path, resp = std::move(resp), done] {
          // Shown only with G_MESSAGES_DEBUG=Tarnwick.
          g_debug("%s %s: %d", method.c_str(), path.c_str(), resp.status);
          (*done)(answerOf(resp));
        });
      });
  // Too many reads of the service wait already: refused now, not after all of them.
  if (!queued) (*done)(answerOf(core::BridgeError(503)));
}

}  // namespace platform
