// Requests take the proxy that the desktop's resolver names; the environment keeps its say.
#include "platform/linux/proxy_resolver.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

#include "cloud/http_transport.h"
#include "support/fake_service.h"

namespace {

// A forward proxy that records the absolute URLs it was asked for and answers them itself.
class RecordingProxy {
 public:
  RecordingProxy() {
    srv_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lk(mu_);
        seen_.push_back(req.target);
      }
      res.set_content("via proxy", "text/plain");
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~RecordingProxy() {
    srv_.stop();
    thread_.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> Seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value.empty()) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Sends through the transport with `proxies`, as the client does.
std::string get(const std::string& url, const cloud::ProxyResolver& proxies) {
  cloud::HTTPRequest req;
  req.url = url;
  auto res = cloud::Send(core::Context::Background(), req, 1 << 20, std::chrono::seconds(10), proxies);
  EXPECT_TRUE(res.Ok()) << res.err.Message();
  return res.value.body;
}

class ProxyChoice : public ::testing::Test {
 protected:
  support::FakeService svc;
  RecordingProxy desktopProxy, envProxy;
  ScopedEnv noHttp{"http_proxy", ""}, noAll{"all_proxy", ""}, noALL{"ALL_PROXY", ""}, noNo{"no_proxy", ""},
      noNO{"NO_PROXY", ""};
};

TEST_F(ProxyChoice, ResolverAnswersAgainstTheEnvironment) {
  svc.On("GET", "/ping", support::Answer{200, "direct", {}, "text/plain"});
  const std::string target = svc.URL() + "/ping";
  struct Case {
    const char* name;
    std::vector<std::string> desktop;  // what the resolver answers
    std::string envProxy;              // http_proxy, empty for none
    const char* via;                   // "desktop", "env" or "direct"
  } cases[] = {
      {"desktop proxy", {desktopProxy.URL()}, "", "desktop"},
      {"first usable entry", {"ftp://127.0.0.1:1", desktopProxy.URL(), "direct://"}, "", "desktop"},
      {"direct", {"direct://"}, "", "direct"},
      {"nothing usable leaves libcurl's default", {"ftp://127.0.0.1:1"}, "", "direct"},
      {"environment wins over the desktop", {desktopProxy.URL()}, envProxy.URL(), "env"},
      {"environment still works without a desktop proxy", {"direct://"}, envProxy.URL(), "env"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("http_proxy", c.envProxy);
    auto list = c.desktop;
    cloud::ProxyResolver proxies = [list](const std::string&) { return list; };
    size_t d0 = desktopProxy.Seen().size(), e0 = envProxy.Seen().size(), s0 = svc.Count("GET", "/ping");
    std::string via = c.via;
    EXPECT_EQ(get(target, proxies), via == "direct" ? "direct" : "via proxy");
    EXPECT_EQ(desktopProxy.Seen().size() - d0, via == "desktop" ? 1u : 0u);
    EXPECT_EQ(envProxy.Seen().size() - e0, via == "env" ? 1u : 0u);
    EXPECT_EQ(svc.Count("GET", "/ping") - s0, via == "direct" ? 1u : 0u);
    if (via == "desktop") {
      EXPECT_EQ(desktopProxy.Seen().back(), target) << "forwarded in absolute form";
    }
  }
}

TEST(DesktopProxyResolver, AsksGIOPerURL) {
  const char* ignore[] = {"localhost", nullptr};
  GProxyResolver* simple = g_simple_proxy_resolver_new("http://proxy.test:3128", const_cast<char**>(ignore));
  auto resolve = platform::NewDesktopProxyResolver(simple);
  g_object_unref(simple);
  EXPECT_EQ(resolve("https://app.example/api"), std::vector<std::string>{"http://proxy.test:3128"});
  EXPECT_EQ(resolve("http://localhost:8080/"), std::vector<std::string>{"direct://"});
}

// The default resolver follows the desktop's settings (here GSettings in memory, GNOME's resolver).
TEST_F(ProxyChoice, DesktopSettings) {
  if (std::string(g_getenv("GSETTINGS_BACKEND") ? g_getenv("GSETTINGS_BACKEND") : "") != "memory")
    GTEST_SKIP() << "needs GSETTINGS_BACKEND=memory, GIO_USE_PROXY_RESOLVER=gnome and XDG_CURRENT_DESKTOP=GNOME";
  svc.On("GET", "/ping", support::Answer{200, "direct", {}, "text/plain"});
  GSettings* proxy = g_settings_new("org.gnome.system.proxy");
  GSettings* http = g_settings_new("org.gnome.system.proxy.http");
  const char* none[] = {nullptr};
  g_settings_set_strv(proxy, "ignore-hosts", none);
  g_settings_set_string(proxy, "mode", "manual");
  g_settings_set_string(http, "host", "127.0.0.1");
  g_settings_set_int(http, "port", std::stoi(desktopProxy.URL().substr(desktopProxy.URL().rfind(':') + 1)));

  cloud::ProxyResolver proxies = platform::NewDesktopProxyResolver();
  EXPECT_EQ(get(svc.URL() + "/ping", proxies), "via proxy");
  ASSERT_EQ(desktopProxy.Seen().size(), 1u);

  // "none" in the settings: the resolver answers "direct://".
  g_settings_set_string(proxy, "mode", "none");
  g_settings_sync();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(get(svc.URL() + "/ping", proxies), "direct");
  EXPECT_EQ(desktopProxy.Seen().size(), 1u);
  g_object_unref(http);
  g_object_unref(proxy);
}

}  // namespace
