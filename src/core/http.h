#pragma once
// Transport-free HTTP request and response records, shared by the local API,
// its transports (the web view's scheme handler, the devserver) and the tests.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

class Context;

// Header names compare without regard to case; order is kept.
class Headers {
 public:
  std::optional<std::string> Get(std::string_view name) const;
  std::string GetOr(std::string_view name, std::string_view fallback = "") const;
  bool Has(std::string_view name) const { return Get(name).has_value(); }
  // Replaces every header of that name.
  void Set(std::string name, std::string value);
  void Add(std::string name, std::string value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& All() const { return items_; }
  size_t size() const { return items_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

bool EqualFold(std::string_view a, std::string_view b);

struct Request {
  std::string method = "GET";
  std::string path;      // decoded path, "/api/state"
  std::string rawQuery;  // without "?", as sent
  Headers headers;
  std::string body;
  // Ends when nobody waits for the answer any more (the page that asked went
  // away); work on the request's behalf stops with it. Null: never ends.
  std::shared_ptr<Context> ctx;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
};

// The standard reason phrase ("Not Found"), empty for an unknown code.
std::string_view ReasonPhrase(int status);
// "404 Not Found"; an unknown code gives just the number.
std::string StatusLine(int status);

}  // namespace core
