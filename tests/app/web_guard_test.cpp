// What the web views let through: the local API's origin and content-type
// rules, and where a navigation of a view goes.
#include <gtest/gtest.h>

#include <string>

#include "app/shell.h"
#include "platform/navigation.h"

namespace {

TEST(GuardAPI, ChangesOnlyFromTheDashboardAndBodiesOnlyAsJSON) {
  int reached = 0;
  auto h = app::GuardApi(
      [&](const core::Request&) {
        ++reached;
        core::Response r;
        r.status = 204;
        return r;
      },
      app::kPageOrigin);
  struct Case {
    std::string method, origin, contentType, body;
    int status;  // 204: reached the API
    std::string referer = "";
  };
  const std::string own = "tarnwick://app";
  const Case cases[] = {
      {"GET", "", "", "", 204},
      {"HEAD", "https://evil.example", "", "", 204},
      {"POST", own, "application/json", R"({"signup":true})", 204},
      {"PUT", own, "Application/JSON; charset=utf-8", "{}", 204},
      {"POST", own, "", "", 204},  // nothing to decode
      {"DELETE", own, "", "", 204},
      // another origin, or none, changes nothing
      {"POST", "", "application/json", "{}", 403},
      {"POST", "null", "application/json", "{}", 403},
      {"POST", "https://evil.example", "", "", 403},
      {"PATCH", "tarnwick://app.evil", "application/json", "{}", 403},
      {"DELETE", "TARNWICK://APP/", "", "", 403},
      {"post", "", "", "", 403},
      // the view sends no Origin to its own scheme, only the page as Referer
      {"POST", "", "application/json", "{}", 204, "tarnwick://app/"},
      {"DELETE", "", "", "", 204, "tarnwick://app/?view=tray"},
      {"POST", "", "", "", 403, "tarnwick://app.evil/"},
      {"POST", "", "", "", 403, "tarnwick://app"},
      {"POST", "", "", "", 403, "https://evil.example/tarnwick://app/"},
      {"POST", "https://evil.example", "", "", 403, "tarnwick://app/"},
      // a body must say it is JSON
      {"POST", own, "text/plain", "{}", 415},
      {"POST", own, "application/x-www-form-urlencoded", "a=b", 415},
      {"PATCH", own, "", "{}", 415},
      {"PUT", own, "application/json-seq", "{}", 415},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.origin + " " + c.contentType);
    reached = 0;
    core::Request r;
    r.method = c.method;
    r.path = "/api/show";
    r.body = c.body;
    if (!c.origin.empty()) r.headers.Set("Origin", c.origin);
    if (!c.contentType.empty()) r.headers.Set("Content-Type", c.contentType);
    if (!c.referer.empty()) r.headers.Set("Referer", c.referer);
    auto resp = h(r);
    EXPECT_EQ(resp.status, c.status);
    EXPECT_EQ(reached, c.status == 204 ? 1 : 0);
    if (c.status != 204) {
      EXPECT_EQ(resp.headers.GetOr("Content-Type"), "application/json");
      EXPECT_EQ(resp.body.rfind("{\"error\":\"", 0), 0u) << resp.body;
    }
  }
}

TEST(DecideNavigation, OnlyTheDashboardLoadsAndWebLinksGoToTheBrowser) {
  using platform::Navigation;
  struct Case {
    std::string uri;
    bool newWindow;
    Navigation want;
  };
  const Case cases[] = {
      {"tarnwick://app/", false, Navigation::Load},
      {"tarnwick://app/?view=tray", false, Navigation::Load},
      {"tarnwick://app", false, Navigation::Load},
      {"tarnwick://app/#/monitors", false, Navigation::Load},
      {"tarnwick://app/", true, Navigation::Refuse},
      {"tarnwick://app.evil/", false, Navigation::Refuse},
      {"tarnwick://other/", false, Navigation::Refuse},
      {"https://example.com/", false, Navigation::OpenInBrowser},
      {"HTTP://example.com/", true, Navigation::OpenInBrowser},
      {"file:///etc/passwd", false, Navigation::Refuse},
      {"javascript:alert(1)", false, Navigation::Refuse},
      {"data:text/html,hi", true, Navigation::Refuse},
      {"about:blank", false, Navigation::Refuse},
      {"", false, Navigation::Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::DecideNavigation(c.uri, "tarnwick://app", c.newWindow), c.want) << c.uri;
  }
}

}  // namespace
