#include "core/router.h"

#include <algorithm>

namespace core {

Response PlainText(int status, std::string text) {
  Response r;
  r.status = status;
  r.headers.Set("Content-Type", "text/plain; charset=utf-8");
  r.headers.Set("X-Content-Type-Options", "nosniff");
  r.headers.Set("Cache-Control", "no-store");
  r.body = std::move(text);
  r.body += "\n";
  return r;
}

void Router::Handle(std::string method, std::string path, HandlerFunc handler) {
  exact_[std::move(path)][std::move(method)] = std::move(handler);
}

void Router::HandleSubtree(std::string prefix, HandlerFunc handler) {
  subtrees_.emplace_back(std::move(prefix), std::move(handler));
  std::stable_sort(subtrees_.begin(), subtrees_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

Response Router::Serve(const Request& req) const {
  if (auto it = exact_.find(req.path); it != exact_.end()) {
    const auto& methods = it->second;
    if (auto m = methods.find(req.method); m != methods.end()) return m->second(req);
    if (req.method == "HEAD") {
      if (auto g = methods.find("GET"); g != methods.end()) {
        Response r = g->second(req);
        r.body.clear();  // the transport still reports the headers as for GET
        return r;
      }
    }
    std::string allow;
    for (const auto& [method, _] : methods) {
      if (!allow.empty()) allow += ", ";
      allow += method;
      if (method == "GET" && !methods.count("HEAD")) allow += ", HEAD";
    }
    Response r = PlainText(405, "Method Not Allowed");
    r.headers.Set("Allow", allow);
    return r;
  }
  for (const auto& [prefix, handler] : subtrees_) {
    if (req.path.size() >= prefix.size() && req.path.compare(0, prefix.size(), prefix) == 0) return handler(req);
  }
  return PlainText(404, "404 page not found");
}

}  // namespace core
