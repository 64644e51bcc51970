// tarnwick-devserver: runs the agent's core (client, watcher, local API) and
// serves the local API with the dashboard's files over HTTP on 127.0.0.1.
//
//   tarnwick-devserver --listen 127.0.0.1:PORT [--static DIR]
//
// PORT 0 lets the system pick one. --static serves the dashboard from DIR
// (for example frontend/dist) instead of the files built into the program.
// The service's address comes from TARNWICK_URL, the data directory from
// XDG_CONFIG_HOME. When ready it prints one line to standard output, with a
// secret made afresh for this run:
//   tarnwick-devserver listening on http://127.0.0.1:PORT/?key=SECRET
// What the desktop shell would do (open the browser, show a window, raise a
// notification, ...) is logged as one line on standard error instead.
//
// Only requests whose Host is this server's own address are answered, and a
// changing request (not GET or HEAD) from a page of another origin is refused:
// a page open in the developer's browser must not be able to drive the agent.
// The local API also wants the secret, as the cookie that a page load with
// "?key=SECRET" sets (HttpOnly, SameSite=Strict), so that another process or
// user on this machine, which sends no Origin at all, gets 401 and nothing else.
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "cloud/local_api.h"
#include "cloud/store.h"
#include "core/assets.h"
#include "core/log.h"
#include "core/router.h"
#include "core/serve.h"

namespace {

constexpr const char* kName = "tarnwick-devserver";
constexpr const char* kCookie = "tarnwick_dev";

// 32 random bytes in hexadecimal; empty when the random source fails.
std::string newSecret() {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) return "";
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 0xf];
  }
  return out;
}

bool sameSecret(const std::string& got, const std::string& want) {
  return got.size() == want.size() && CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
}

// The value of our cookie in a request's Cookie headers, if any.
std::string cookieSecret(const httplib::Request& req) {
  const std::string prefix = std::string(kCookie) + "=";
  size_t n = req.get_header_value_count("Cookie");
  for (size_t i = 0; i < n; ++i) {
    std::string all = req.get_header_value("Cookie", i);
    std::stringstream in(all);
    std::string part;
    while (std::getline(in, part, ';')) {
      size_t b = part.find_first_not_of(' ');
      if (b != std::string::npos && part.compare(b, prefix.size(), prefix) == 0) return part.substr(b + prefix.size());
    }
  }
  return "";
}

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string staticDir;
};

void usage() { std::fprintf(stderr, "usage: %s --listen 127.0.0.1:PORT [--static DIR]\n", kName); }

// Parses "127.0.0.1:PORT". Only the IPv4 loopback address is accepted.
bool parseListen(const std::string& value, Options& o, std::string& why) {
  size_t colon = value.rfind(':');
  if (colon == std::string::npos) {
    why = "--listen wants 127.0.0.1:PORT, got \"" + value + "\"";
    return false;
  }
  std::string host = value.substr(0, colon), port = value.substr(colon + 1);
  if (host != "127.0.0.1") {
    why = "refusing to listen on \"" + host + "\": only the loopback address 127.0.0.1 is allowed";
    return false;
  }
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535) {
    why = "--listen: \"" + port + "\" is not a port number";
    return false;
  }
  o.host = host;
  o.port = std::stoi(port);
  return true;
}

core::Request fromHTTP(const httplib::Request& in) {
  core::Request r;
  r.method = in.method;
  r.path = in.path;  // already decoded by the server
  size_t q = in.target.find('?');
  if (q != std::string::npos) r.rawQuery = in.target.substr(q + 1);
  for (const auto& [k, v] : in.headers) {
    if (k.rfind("REMOTE_", 0) == 0 || k.rfind("LOCAL_", 0) == 0) continue;
    r.headers.Add(k, v);
  }
  r.body = in.body;
  return r;
}

void toHTTP(const core::Response& in, httplib::Response& out) {
  out.status = in.status;
  std::string contentType;
  for (const auto& [k, v] : in.headers.All()) {
    if (core::EqualFold(k, "Content-Type")) {
      contentType = v;
      continue;
    }
    out.set_header(k, v);
  }
  if (!in.body.empty() || !contentType.empty()) {
    out.set_content(in.body, contentType.empty() ? "application/octet-stream" : contentType.c_str());
  }
}

}  // namespace

// The session's events, logged instead of shown.
struct LogEvents : app::EventSink {
  void MonitorsChanged(const std::vector<cloud::Event>& events) override {
    for (const auto& ev : events) {
      if (ev.up) {
        core::Logf("event: up %s", ev.monitorId.c_str());
      } else {
        core::Logf("event: down %s incident %lld", ev.monitorId.c_str(), static_cast<long long>(ev.incidentId));
      }
    }
  }
  void SignedOut() override { core::Log("event: signed out"); }
};

int main(int argc, char** argv) {
  Options opts;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v, why;
    if (arg == "--listen" || arg.rfind("--listen=", 0) == 0) {
      if (arg == "--listen" ? !value(v) : (v = arg.substr(9), false)) {
        usage();
        return 2;
      }
      if (!parseListen(v, opts, why)) {
        std::fprintf(stderr, "%s: %s\n", kName, why.c_str());
        return 2;
      }
    } else if (arg == "--static" || arg.rfind("--static=", 0) == 0) {
      if (arg == "--static" ? !value(v) : (v = arg.substr(9), false)) {
        usage();
        return 2;
      }
      std::error_code ec;
      if (!std::filesystem::is_directory(v, ec)) {
        std::fprintf(stderr, "%s: --static: %s is not a folder\n", kName, v.c_str());
        return 2;
      }
      opts.staticDir = v;
    } else if (arg == "-h" || arg == "--help") {
      usage();
      return 0;
    } else {
      std::fprintf(stderr, "%s: unknown argument \"%s\"\n", kName, arg.c_str());
      usage();
      return 2;
    }
  }

  // SIGINT and SIGTERM are taken by the main thread alone, with sigwait; every
  // thread started from here on inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto dir = cloud::Dir();
  if (!dir.Ok()) {
    core::Logf("%s", dir.err.Message().c_str());
    return 1;
  }
  std::string site = cloud::SiteFromEnv();

  auto opener = [](const std::string& url) -> core::Error {
    core::Logf("open: %s", url.c_str());
    return {};
  };
  static LogEvents events;
  auto made = cloud::NewSession(site, dir.value, opener, &events);
  if (!made.Ok()) {
    core::Logf("%s", made.err.Message().c_str());
    return 1;
  }
  auto svc = made.value;

  cloud::Actions actions;
  actions.showDashboard = [] { core::Log("show dashboard"); };
  actions.quit = [] { core::Log("quit requested"); };
  actions.setAutostart = [](bool on) -> core::Error {
    core::Logf("autostart: %s", on ? "on" : "off");
    return {};
  };
  actions.testNotification = []() -> core::Error {
    core::Log("test notification");
    return {};
  };
  core::HandlerFunc api = svc->MakeHandler(actions);

  httplib::Server server;
  server.set_payload_max_length(1 << 20);
  int port = opts.port == 0 ? server.bind_to_any_port(opts.host)
                            : (server.bind_to_port(opts.host, opts.port) ? opts.port : -1);
  if (port <= 0) {
    core::Logf("%s: couldn't listen on %s:%d", kName, opts.host.c_str(), opts.port);
    return 1;
  }
  const std::string self = opts.host + ":" + std::to_string(port);
  const std::string origin = "http://" + self;
  const std::string secret = newSecret();
  if (secret.empty()) {
    core::Logf("%s: no random source for the secret", kName);
    return 1;
  }

  server.set_pre_routing_handler([self, origin, secret](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Host") != self) {
      res.status = 421;
      res.set_content("This server answers only requests for " + self + ".\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD" && req.has_header("Origin") &&
        req.get_header_value("Origin") != origin) {
      res.status = 403;
      res.set_content("Requests from other sites are refused.\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path.rfind("/api/", 0) == 0 && !sameSecret(cookieSecret(req), secret)) {
      res.status = 401;
      res.set_header("Cache-Control", "no-store");
      res.set_content("{\"error\":\"Open the address the devserver printed first.\"}\n", "application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // The agent's own routing and file serving; only the files may come from DIR.
  core::HandlerFunc pages =
      core::RouteAPI(api, core::ServeFiles(opts.staticDir.empty() ? core::EmbeddedFiles(core::FindAsset)
                                                                  : core::FolderFiles(opts.staticDir)));
  auto serve = [pages, secret](const httplib::Request& in, httplib::Response& out) {
    core::Request req = fromHTTP(in);
    core::Response res = pages(req);
    // The page load that carries the key hands it on as a cookie the page's script cannot read.
    if (!core::IsAPIPath(req.path) && in.has_param("key") && sameSecret(in.get_param_value("key"), secret)) {
      res.headers.Set("Set-Cookie", std::string(kCookie) + "=" + secret + "; Path=/; HttpOnly; SameSite=Strict");
    }
    toHTTP(res, out);
  };
  server.Get(".*", serve);
  server.Post(".*", serve);
  server.Put(".*", serve);
  server.Patch(".*", serve);
  server.Delete(".*", serve);
  server.Options(".*", serve);

  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  std::thread watcher([svc, ctx = ctx] { svc->Run(ctx); });
  std::thread listener([&server] { server.listen_after_bind(); });

  std::printf("%s listening on http://%s/?key=%s\n", kName, self.c_str(), secret.c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stopSignals, &sig);
  core::Logf("%s: stopping (%s)", kName, sig == SIGINT ? "interrupt" : "terminated");
  server.stop();
  cancel();
  listener.join();
  watcher.join();
  return 0;
}
