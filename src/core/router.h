#pragma once
// A small method-and-path router for the local API. Routes match a method and
// an exact path; a subtree route matches every path below a prefix, for every
// method. "HEAD" is served through the "GET" route of the same path. A path
// that no route knows is answered 404, a known path asked with another method
// 405, both in plain text.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/http.h"

namespace core {

using HandlerFunc = std::function<Response(const Request&)>;

class Router {
 public:
  // `method` is compared exactly ("GET", "POST", ...); `path` must match whole.
  void Handle(std::string method, std::string path, HandlerFunc handler);
  // Every method, every path that begins with `prefix` (which ends in "/").
  void HandleSubtree(std::string prefix, HandlerFunc handler);

  Response Serve(const Request& req) const;
  Response operator()(const Request& req) const { return Serve(req); }

 private:
  std::map<std::string, std::map<std::string, HandlerFunc>> exact_;  // path -> method -> handler
  std::vector<std::pair<std::string, HandlerFunc>> subtrees_;        // longest prefix first
};

// The router's own plain-text answers.
Response PlainText(int status, std::string text);

}  // namespace core
