// Until the local API service is in place: a backend that is always signed
// out and answers the few routes the shell itself needs.
#include "app/backend_cloud.h"

#include <nlohmann/json.hpp>

namespace app {

namespace {

core::Response json(int status, const nlohmann::json& v) {
  core::Response r;
  r.status = status;
  r.headers.Set("Content-Type", "application/json");
  r.headers.Set("Cache-Control", "no-store");
  r.body = v.dump() + "\n";
  return r;
}

class InterimBackend : public Backend {
 public:
  explicit InterimBackend(std::string site) : site_(std::move(site)) {}
  Summary summary() override { return {}; }
  bool startWithLogin() override { return false; }
  void Navigate(const std::string&, const std::string&) override {}
  core::Error Acknowledge(const core::ContextPtr&, int64_t) override {
    return core::Error::New("signed out");
  }
  void Run(const core::ContextPtr& ctx) override { ctx->Wait(); }
  std::string Site() override { return site_; }
  Handler MakeHandler(Actions a) override {
    return [a, site = site_](const core::Request& r) {
      if (r.path == "/api/state") {
        return json(200, {{"account", {{"signed_in", false}, {"can_write", false}}},
                          {"login", {{"status", ""}}},
                          {"data", nlohmann::json::object()},
                          {"settings", {{"start_with_windows", true}, {"notify", true}}},
                          {"nav", {{"seq", 0}}},
                          {"site", site},
                          {"version", "0.4.0"}});
      }
      core::Response none;
      none.status = 204;
      if (r.method == "POST" && r.path == "/api/show") {
        if (a.ShowDashboard) a.ShowDashboard();
        return none;
      }
      if (r.method == "POST" && r.path == "/api/quit") {
        if (a.Quit) a.Quit();
        return none;
      }
      if (r.method == "POST" && r.path == "/api/test-notification") {
        if (a.TestNotification) {
          if (auto err = a.TestNotification()) return json(502, {{"error", err.Message()}});
        }
        return none;
      }
      return json(404, {{"error", "not found"}});
    };
  }

 private:
  std::string site_;
};

}  // namespace

core::Result<std::unique_ptr<Backend>> NewCloudBackend(const std::string& site, const std::string&,
                                                       platform::OpenURLFunc, NotifyFunc) {
  return std::unique_ptr<Backend>(std::make_unique<InterimBackend>(site));
}

}  // namespace app
