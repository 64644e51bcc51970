// The few website pages that the simulator serves besides the API: a landing page, the
// placeholders of the web app, the heartbeat ping address, and the shared page frame.
#include "catalog.h"
#include "http.h"
#include "util.h"

namespace sim {

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, status, Json{{"error", message}});
}

void send_html(httplib::Response& res, int status, const std::string& html) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; img-src data:; frame-ancestors 'none'");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_content(html, "text/html; charset=utf-8");
}

std::string beacon_svg(int size) {
  std::string s = std::to_string(size);
  return "<svg width=\"" + s + "\" height=\"" + s +
         "\" viewBox=\"0 0 32 32\" aria-hidden=\"true\"><circle cx=\"16\" cy=\"16\" r=\"16\" fill=\"#0ca30c\" "
         "opacity=\".22\"/><circle cx=\"16\" cy=\"16\" r=\"11\" fill=\"#0ca30c\"/><circle cx=\"12.6\" cy=\"12.6\" "
         "r=\"3.1\" fill=\"#fff\" opacity=\".55\"/></svg>";
}

static const char kStyle[] = R"CSS(
:root{color-scheme:light dark;--bg:#f5f5f4;--card:#fff;--text:#0a0a0a;--muted:#737373;--border:#e5e5e5;
--accent:#0a0a0a;--accent-text:#fff;--ring:#0ca30c;--soft:#f5f5f5;--danger:#dc2626}
@media (prefers-color-scheme:dark){:root{--bg:#0a0a0a;--card:#171717;--text:#fafafa;--muted:#a3a3a3;
--border:#262626;--accent:#fafafa;--accent-text:#0a0a0a;--soft:#262626;--danger:#f87171}}
*{box-sizing:border-box}
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:var(--bg);
color:var(--text);font:15px/1.5 "Geist","Segoe UI",system-ui,sans-serif;padding:1.5rem}
main{width:100%;max-width:28rem;background:var(--card);border:1px solid var(--border);border-radius:14px;
padding:2rem;box-shadow:0 1px 2px rgba(0,0,0,.04),0 8px 24px rgba(0,0,0,.06)}
.brand{display:flex;align-items:center;gap:.5rem;font-weight:600;margin-bottom:1.25rem}
h1{font-size:1.25rem;font-weight:600;line-height:1.35;margin:0 0 .35rem}
p{margin:0 0 1rem}
.muted{color:var(--muted)}
.small{font-size:.8125rem}
.who{display:flex;align-items:center;gap:.6rem;padding:.6rem .75rem;border:1px solid var(--border);border-radius:10px;
margin:1rem 0 1.25rem}
.avatar{width:2rem;height:2rem;border-radius:50%;background:#0ca30c;color:#fff;display:grid;place-items:center;
font-weight:600;font-size:.8rem;flex:none}
.field{margin-bottom:1.1rem}
.field>label,legend{display:block;font-weight:500;font-size:.875rem;margin-bottom:.35rem;padding:0}
select,input[type=text],input[type=email]{width:100%;font:inherit;color:inherit;background:var(--card);
border:1px solid var(--border);border-radius:8px;padding:.5rem .65rem}
fieldset{border:0;margin:0 0 1.25rem;padding:0}
.option{display:block;border:1px solid var(--border);border-radius:10px;padding:.65rem .75rem;margin-bottom:.5rem}
.option:has(input:checked){border-color:var(--ring);background:color-mix(in srgb,var(--ring) 8%,transparent)}
.option:has(input:disabled){opacity:.55}
.option label{font-weight:500;display:flex;align-items:center;gap:.5rem;cursor:pointer}
.option p{margin:.15rem 0 0 1.6rem;font-size:.8125rem;color:var(--muted)}
.actions{display:flex;gap:.6rem;justify-content:flex-end;margin-top:1.5rem}
button,.button{font:inherit;font-weight:500;border-radius:8px;padding:.55rem 1.1rem;cursor:pointer;
border:1px solid var(--border);background:var(--card);color:var(--text);text-decoration:none;display:inline-block}
.primary{background:var(--accent);color:var(--accent-text);border-color:var(--accent)}
button:focus-visible,.button:focus-visible,select:focus-visible{outline:2px solid var(--ring);outline-offset:2px}
.foot{border-top:1px solid var(--border);margin-top:1.5rem;padding-top:1rem}
.error{color:var(--danger)}
code{font-family:"Geist Mono",ui-monospace,monospace;font-size:.8125rem}
ul{padding-left:1.1rem;margin:.25rem 0 1rem}
)CSS";

std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<meta name=\"color-scheme\" content=\"light dark\"><title>" +
         html_escape(title) + " \u00b7 Tarnwick</title><style>" + kStyle + "</style></head><body><main>" +
         "<div class=\"brand\">" + beacon_svg(28) + "<span>Tarnwick</span></div>" + body + "</main></body></html>\n";
}

void register_pages(httplib::Server& srv, World& world) {
  srv.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    std::string base;
    {
      std::lock_guard lock(world.mu);
      base = world.base_url;
    }
    send_html(res, 200,
              page("Simulator",
                   "<h1>Tarnwick service simulator</h1><p class=\"muted\">A local stand-in for the hosted "
                   "service. Point the desktop app at it with <code>TARNWICK_URL=" +
                       html_escape(base) +
                       "</code>.</p><ul><li>API under <code>/api/v1</code></li><li>Sign-in at "
                       "<code>/oauth/authorize</code></li><li>Controls under <code>/sim/</code></li></ul>"));
  });

  // The desktop app opens parts of the web app ("/app", "/w/{workspace}/...") and the legal
  // pages in the browser; the simulator only shows where they would lead.
  auto placeholder = [&](const httplib::Request& req, httplib::Response& res) {
    send_html(res, 200,
              page("Web app",
                   "<h1>Web app</h1><p class=\"muted\">This page of the website isn't part of the simulator.</p>"
                   "<p><code>" +
                       html_escape(req.path) + "</code></p><p><a class=\"button\" href=\"/\">Home</a></p>"));
  };
  srv.Get("/app", placeholder);
  srv.Get(R"(/app/.*)", placeholder);
  srv.Get(R"(/w/.*)", placeholder);
  srv.Get("/privacy", placeholder);
  srv.Get("/terms", placeholder);

  // Heartbeat pings: a job calls its monitor's URL (GET, POST or HEAD), or URL + "/fail".
  auto ping = [&](const httplib::Request& req, httplib::Response& res) {
    std::string token = req.matches[1];
    bool fail = req.matches.size() > 2 && req.matches[2].matched;
    std::lock_guard lock(world.mu);
    for (auto& [id, m] : world.monitors) {
      if (m.type != "heartbeat" || m.ping_token.empty() || !constant_time_equal(m.ping_token, token)) continue;
      if (!m.paused) {
        Check c = world.simulated_check(m, now_s(), !fail, fail ? "The job reported a failure" : "");
        world.record_check(m, c);
        world.apply_outcome(m, c, true);
      }
      res.set_content("OK\n", "text/plain");
      return;
    }
    res.status = 404;
    res.set_content("Not found\n", "text/plain");
  };
  srv.Get(R"(/ping/([A-Za-z0-9_-]+)(/fail)?)", ping);
  srv.Post(R"(/ping/([A-Za-z0-9_-]+)(/fail)?)", ping);
}

}  // namespace sim
