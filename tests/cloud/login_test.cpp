#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "cloud/client.h"
#include "cloud/crypto.h"
#include "cloud/signin.h"
#include "cloud/store.h"
#include "core/base64.h"
#include "core/url.h"
#include "support/fake_service.h"

namespace {

using namespace std::chrono_literals;
using support::Answer;

constexpr const char* kRegister = "/api/v1/oauth/register";
constexpr const char* kToken = "/api/v1/oauth/token";
// The consent page names the product as its users know it.
#ifdef _WIN32
constexpr const char* kThisProduct = "Tarnwick for Windows";
#else
constexpr const char* kThisProduct = "Tarnwick for Linux";
#endif

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 3s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// A GET as a browser would send it; no answer when nothing listens.
httplib::Result fetch(const std::string& url) {
  auto u = core::ParseURL(url);
  EXPECT_TRUE(u.has_value()) << url;
  httplib::Client http(u->host, std::stoi(u->port));
  http.set_connection_timeout(2s);
  http.set_url_encode(false);  // send the query as given, "+" included
  return http.Get(u->path + (u->rawQuery.empty() ? "" : "?" + u->rawQuery));
}

std::string queryOf(const std::string& url) {
  auto u = core::ParseURL(url);
  return u ? u->rawQuery : "";
}

// The keys of a query in the order they were sent.
std::vector<std::string> keysOf(const std::string& rawQuery) {
  std::vector<std::string> keys;
  size_t start = 0;
  while (start <= rawQuery.size()) {
    size_t amp = rawQuery.find('&', start);
    if (amp == std::string::npos) amp = rawQuery.size();
    keys.push_back(rawQuery.substr(start, rawQuery.find('=', start) - start));
    start = amp + 1;
  }
  return keys;
}

std::string challengeOf(const std::string& verifier) {
  return core::Base64Encode(cloud::Sha256(verifier), core::Base64::URLRaw);
}

// The example of RFC 7636, appendix B: the system's SHA-256 behind the challenge.
TEST(LoginChallenge, KnownVerifier) {
  EXPECT_EQ(challengeOf("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Stands in for the user's browser: records every URL it is asked to open,
// fails when told to, and otherwise runs `act` on the URL.
struct Browser {
  std::mutex mu;
  std::vector<std::string> urls;
  bool fail = false;
  std::function<void(const std::string&)> act;

  cloud::OpenFunc Func() {
    return [this](const std::string& url) {
      std::function<void(const std::string&)> a;
      {
        std::lock_guard lk(mu);
        urls.push_back(url);
        if (fail) return core::Error::New("no browser installed");
        a = act;
      }
      if (a) a(url);
      return core::Error();
    };
  }
  std::vector<std::string> All() {
    std::lock_guard lk(mu);
    return urls;
  }
};

// A client and the sign-in over it, paired as the session pairs them.
struct Pair {
  std::shared_ptr<cloud::Client> client;
  std::shared_ptr<cloud::BrowserSignIn> signIn;

  void StartLogin(bool signup) { signIn->StartLogin(signup); }
  void CancelLogin() { signIn->CancelLogin(); }
  cloud::Login Login() const { return signIn->Login(); }
  bool WaitForAttempts(std::chrono::milliseconds limit) { return signIn->WaitForAttempts(limit); }
  cloud::Account Account() const { return client->Account(); }
  void Logout(const core::ContextPtr& ctx) {
    signIn->ClearStatus();
    client->Logout(ctx);
  }
};

class LoginTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& c : clients) {
      c->CancelLogin();
      EXPECT_TRUE(c->WaitForAttempts(15s));
    }
  }
  // A client whose session is `seed`, or with no session file when `seed` is null.
  std::shared_ptr<Pair> make(const support::SessionSeed* seed, cloud::TimeLimits limits = {.requestTimeout = 3s}) {
    if (seed) support::WriteSession(home, svc.URL(), *seed);
    auto client = cloud::NewClient(svc.URL(), home.ConfigDir(), {.changed = [this] { ++changed; }}, limits);
    auto c = std::make_shared<Pair>(
        Pair{client, std::make_shared<cloud::BrowserSignIn>(client, browser.Func(), limits.loginLimit)});
    clients.push_back(c);
    return c;
  }
  std::shared_ptr<Pair> signedOut(cloud::TimeLimits limits = {.requestTimeout = 3s}) {
    support::SessionSeed seed{.workspaceID = "", .canWrite = false, .refreshToken = ""};
    return make(&seed, limits);
  }
  // Starts an attempt and waits until its URL is shown.
  std::string start(Pair& c, bool signup = false) {
    c.StartLogin(signup);
    EXPECT_TRUE(eventually([&] { return !c.Login().url.empty(); }));
    return c.Login().url;
  }
  // The redirect URI and state of an authorization URL.
  static std::map<std::string, std::string> params(const std::string& url) { return core::ParseQuery(queryOf(url)); }

  support::TempHome home;
  support::FakeService svc;
  Browser browser;
  std::atomic<int> changed{0};
  std::vector<std::shared_ptr<Pair>> clients;
};

TEST_F(LoginTest, AuthorizationAndSignUpURLs) {
  auto c = signedOut();
  std::string url = start(*c);
  EXPECT_EQ(c->Login().status, "waiting");
  ASSERT_TRUE(eventually([&] { return browser.All().size() == 1; }));
  EXPECT_EQ(browser.All()[0], url);

  std::string prefix = svc.URL() + "/oauth/authorize?";
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  std::string q = url.substr(prefix.size());
  EXPECT_EQ(keysOf(q), (std::vector<std::string>{"client_id", "code_challenge", "code_challenge_method", "redirect_uri",
                                                 "response_type", "scope", "state"}));
  auto p = params(url);
  EXPECT_EQ(p["client_id"], "client-1");
  EXPECT_EQ(p["code_challenge"].size(), 43u);
  EXPECT_EQ(p["code_challenge_method"], "S256");
  EXPECT_EQ(p["response_type"], "code");
  EXPECT_EQ(p["state"].size(), 22u);
  EXPECT_EQ(p["state"].find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(q.find("&scope=read+write&"), std::string::npos);
  auto redirect = core::ParseURL(p["redirect_uri"]);
  ASSERT_TRUE(redirect);
  EXPECT_EQ(p["redirect_uri"], "http://127.0.0.1:" + redirect->port + "/callback");
  EXPECT_NE(q.find("&redirect_uri=http%3A%2F%2F127.0.0.1%3A" + redirect->port + "%2Fcallback&"), std::string::npos);
  // No registration: the stored client id is used.
  EXPECT_EQ(svc.Count("POST", kRegister), 0u);

  std::string signup = start(*c, true);
  std::string head = svc.URL() + "/signup?next=";
  ASSERT_EQ(signup.rfind(head, 0), 0u) << signup;
  std::string next = signup.substr(head.size());
  EXPECT_EQ(next.find_first_of("/?=&+"), std::string::npos) << next;
  EXPECT_EQ(next.rfind("%2Foauth%2Fauthorize%3Fclient_id%3Dclient-1%26code_challenge%3D", 0), 0u) << next;
  for (const char* esc : {"%26scope%3Dread%2Bwrite%26", "%3Dhttp%253A%252F%252F127.0.0.1%253A"}) {
    EXPECT_NE(next.find(esc), std::string::npos) << esc;
  }
  auto inner = core::Unescape(next, true);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->rfind("/oauth/authorize?", 0), 0u);
  EXPECT_EQ(keysOf(queryOf("http://x" + *inner)).size(), 7u);
}

TEST_F(LoginTest, CallbackOutcomes) {
  svc.ServeTokens("access-1", "refresh-2", 3600, "read write", "ws_7");
  struct Case {
    const char* name;
    std::string query;  // {state} and {site} are filled in
    std::string error;  // empty: success
  } cases[] = {
      {"state differs", "code=abc&state=wrong", "the sign-in response didn't match this request; try again"},
      {"state missing", "code=abc", "the sign-in response didn't match this request; try again"},
      {"issuer of another server", "code=abc&state={state}&iss=https%3A%2F%2Fother.example",
       "the sign-in response came from a different server"},
      {"declined with a description", "error=access_denied&error_description=Nope&state={state}",
       "you declined access on the website"},
      {"other error with a description", "error=server_error&error_description=Down+for+maintenance&state={state}",
       "the website refused: Down for maintenance"},
      {"other error without a description", "error=temporarily_unavailable&state={state}",
       "the website refused: temporarily_unavailable"},
      {"no code", "state={state}&code=", "the website didn't return a sign-in code"},
      {"success, issuer with a trailing slash", "code=abc&state={state}&iss={site}%2F", ""},
      {"success, empty issuer", "iss=&code=abc&state={state}", ""},
  };
  auto c = signedOut();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string url = start(*c);
    auto p = params(url);
    std::string q = tc.query;
    if (auto at = q.find("{state}"); at != std::string::npos) q.replace(at, 7, p["state"]);
    if (auto at = q.find("{site}"); at != std::string::npos) q.replace(at, 6, core::QueryEscape(svc.URL()));

    // Other paths do not end the attempt.
    auto redirect = core::ParseURL(p["redirect_uri"]);
    auto other = fetch("http://127.0.0.1:" + redirect->port + "/favicon.ico");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);
    EXPECT_EQ(other->body, "404 page not found\n");
    EXPECT_EQ(c->Login().status, "waiting");

    auto page = fetch(p["redirect_uri"] + "?" + q);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    ASSERT_TRUE(c->WaitForAttempts(3s));
    auto login = c->Login();
    if (tc.error.empty()) {
      EXPECT_NE(page->body.find("<h1>You're signed in</h1>"), std::string::npos);
      EXPECT_EQ(login.status, "");
      EXPECT_TRUE(c->Account().signedIn);
      c->Logout(core::Context::Background());
    } else {
      EXPECT_NE(
          page->body.find("<p>The app said: " + cloud::HtmlEscape(tc.error) + ". Go back to the app to try again.</p>"),
          std::string::npos)
          << page->body;
      EXPECT_EQ(login.status, "error");
      EXPECT_EQ(login.error, tc.error);
      EXPECT_EQ(login.url, "");
      EXPECT_FALSE(c->Account().signedIn);
    }
  }
}

TEST_F(LoginTest, TheFirstCallbackDecides) {
  // A slow exchange keeps the listener open for a second redirect.
  Answer slow{200, support::TokenBody("access-1", "refresh-2")};
  slow.delay = 400ms;
  svc.On("POST", kToken, slow);
  auto c = signedOut();
  auto p = params(start(*c));
  auto first = fetch(p["redirect_uri"] + "?code=abc&state=" + p["state"]);
  ASSERT_TRUE(first);
  ASSERT_TRUE(svc.WaitForCount("POST", kToken, 1, 2s));
  auto second = fetch(p["redirect_uri"] + "?code=xyz&state=wrong");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);
  EXPECT_NE(second->body.find("didn't match this request"), std::string::npos);
  ASSERT_TRUE(c->WaitForAttempts(3s));
  EXPECT_EQ(c->Login().status, "");
  EXPECT_TRUE(c->Account().signedIn);
  auto tok = svc.Requests("POST", kToken);
  ASSERT_EQ(tok.size(), 1u);
  EXPECT_EQ(tok[0].query.size(), 0u);
  EXPECT_EQ(core::ParseQuery(tok[0].body)["code"], "abc");
}

TEST_F(LoginTest, FullSignInRegistersOnceAndKeepsTheTokens) {
  svc.On("POST", kRegister, Answer{201, R"({"client_id":"client-new","client_id_issued_at":1})"});
  svc.ServeTokens("access-1", "refresh-secret", 3600, "read write", "ws_7");
  svc.Handle("GET", "/oauth/authorize", [this](const support::Recorded& r) {
    Answer a{302, ""};
    a.headers.push_back({"Location", r.query.at("redirect_uri") + "?code=the-code&state=" + r.query.at("state") +
                                         "&iss=" + core::QueryEscape(svc.URL())});
    return a;
  });
  // The browser follows the authorization page's redirect to the loopback listener.
  std::mutex pageMu;
  std::string lastPage;
  browser.act = [&](const std::string& url) {
    auto consent = fetch(url);
    ASSERT_TRUE(consent);
    ASSERT_EQ(consent->status, 302);
    auto page = fetch(consent->get_header_value("Location"));
    ASSERT_TRUE(page);
    std::lock_guard lk(pageMu);
    lastPage = page->body;
  };

  auto c = make(nullptr);
  auto gen = c->Account().generation;
  c->StartLogin(false);
  ASSERT_TRUE(c->WaitForAttempts(5s));
  EXPECT_EQ(c->Login().status, "") << c->Login().error;
  auto a = c->Account();
  EXPECT_TRUE(a.signedIn);
  EXPECT_EQ(a.workspaceId, "ws_7");
  EXPECT_TRUE(a.canWrite);
  EXPECT_EQ(a.generation, gen + 1);
  EXPECT_EQ(changed.load(), 1);
  {
    std::lock_guard lk(pageMu);
    EXPECT_NE(lastPage.find("You're signed in"), std::string::npos);
  }

  auto reg = svc.Requests("POST", kRegister);
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0].headers.GetOr("Content-Type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(reg[0].body), (nlohmann::json{{"client_name", kThisProduct},
                                                                {"redirect_uris", {"http://127.0.0.1/callback"}},
                                                                {"token_endpoint_auth_method", "none"}}));

  auto auth = svc.Requests("GET", "/oauth/authorize");
  ASSERT_EQ(auth.size(), 1u);
  auto tok = svc.Requests("POST", kToken);
  ASSERT_EQ(tok.size(), 1u);
  auto form = core::ParseQuery(tok[0].body);
  EXPECT_EQ(form.size(), 5u);
  EXPECT_EQ(form["grant_type"], "authorization_code");
  EXPECT_EQ(form["code"], "the-code");
  EXPECT_EQ(form["client_id"], "client-new");
  EXPECT_EQ(form["redirect_uri"], auth[0].query["redirect_uri"]);
  EXPECT_EQ(form["code_verifier"].size(), 43u);
  EXPECT_EQ(challengeOf(form["code_verifier"]), auth[0].query["code_challenge"]);

  // The refresh token is stored, protected; the access token is not stored.
  auto file = cloud::ReadFile(home.SessionPath()).value;
  auto j = nlohmann::json::parse(file);
  EXPECT_EQ(j["client_id"], "client-new");
  EXPECT_EQ(j["workspace_id"], "ws_7");
  EXPECT_EQ(j["can_write"], true);
  EXPECT_EQ(file.find("refresh-secret"), std::string::npos);
  EXPECT_EQ(file.find("access-1"), std::string::npos);

  // After a sign-out the registered id is reused.
  c->Logout(core::Context::Background());
  c->StartLogin(false);
  ASSERT_TRUE(c->WaitForAttempts(5s));
  EXPECT_TRUE(c->Account().signedIn);
  EXPECT_EQ(svc.Count("POST", kRegister), 1u);
  EXPECT_EQ(svc.Requests("GET", "/oauth/authorize").back().query["client_id"], "client-new");
}

TEST_F(LoginTest, RegistrationFailures) {
  struct Case {
    Answer answer;
    std::string error;
  } cases[] = {
      {{400, R"({"error":"invalid_client_metadata","error_description":"registration is closed"})"},
       "couldn't register the app: registration is closed"},
      {{201, R"({})"}, "couldn't register the app: no client ID returned"},
      {{200, "<html></html>", {}, "text/html"}, "unexpected answer from " + svc.URL().substr(7) + " (200 OK)"},
  };
  auto c = make(nullptr);
  for (const auto& tc : cases) {
    svc.Queue("POST", kRegister, tc.answer);
    c->StartLogin(false);
    ASSERT_TRUE(c->WaitForAttempts(3s));
    EXPECT_EQ(c->Login().status, "error");
    EXPECT_EQ(c->Login().error, tc.error);
  }
  EXPECT_TRUE(browser.All().empty());
  EXPECT_EQ(cloud::ReadFile(home.SessionPath()).err.Is(cloud::errNotExist), true);
}

TEST_F(LoginTest, AnswerWithoutWorkspaceKeepsTheStoredSession) {
  svc.ServeTokens("access-1", "refresh-2", 3600, "read write", "");
  for (bool signedIn : {false, true}) {
    SCOPED_TRACE(signedIn);
    support::SessionSeed seed;
    if (!signedIn) seed = {.workspaceID = "", .canWrite = false, .refreshToken = ""};
    auto c = make(&seed);
    auto before = cloud::ReadFile(home.SessionPath()).value;
    auto account = c->Account();
    changed = 0;
    auto p = params(start(*c));
    ASSERT_TRUE(fetch(p["redirect_uri"] + "?code=abc&state=" + p["state"]));
    ASSERT_TRUE(c->WaitForAttempts(3s));
    EXPECT_EQ(c->Login().error, "this Tarnwick server is too old for the desktop app");
    EXPECT_EQ(cloud::ReadFile(home.SessionPath()).value, before);
    EXPECT_EQ(c->Account().signedIn, account.signedIn);
    EXPECT_EQ(c->Account().generation, account.generation);
    EXPECT_EQ(changed.load(), 0);
  }
}

TEST_F(LoginTest, CancelClosesTheListenerAndStaysIdle) {
  auto c = signedOut();
  auto p = params(start(*c));
  c->CancelLogin();
  EXPECT_EQ(c->Login().status, "");
  ASSERT_TRUE(c->WaitForAttempts(3s));
  EXPECT_FALSE(fetch(p["redirect_uri"] + "?code=abc&state=" + p["state"]));
  std::this_thread::sleep_for(50ms);
  auto login = c->Login();
  EXPECT_EQ(login.status, "");
  EXPECT_EQ(login.error, "");
  EXPECT_EQ(login.url, "");
}

TEST_F(LoginTest, StartingAgainLeavesOneAttempt) {
  auto c = signedOut();
  c->StartLogin(false);
  c->StartLogin(false);
  ASSERT_TRUE(eventually([&] { return !c->Login().url.empty(); }));
  std::string shown = c->Login().url;
  // Probing another path than "/callback" leaves an attempt alone.
  auto listening = [&](const std::string& url) {
    return bool(fetch("http://127.0.0.1:" + core::ParseURL(params(url)["redirect_uri"])->port + "/probe"));
  };
  // Give the replaced attempt time to close its listener.
  ASSERT_TRUE(eventually([&] {
    int n = 0;
    for (const auto& u : browser.All()) n += listening(u);
    return n == 1;
  }));
  EXPECT_EQ(c->Login().status, "waiting");
  EXPECT_EQ(c->Login().url, shown);
  EXPECT_TRUE(listening(shown));
}

TEST_F(LoginTest, TimeLimitAndBrowserFailure) {
  auto c = signedOut({.requestTimeout = 3s, .loginLimit = 300ms});
  browser.fail = true;
  std::string url = start(*c);
  ASSERT_TRUE(eventually([&] { return !c->Login().error.empty() || c->Login().status != "waiting"; }));
  auto waiting = c->Login();
  EXPECT_EQ(waiting.status, "waiting");
  EXPECT_EQ(waiting.error, "Your browser didn't open. Open the link below to continue.");
  EXPECT_EQ(waiting.url, url);

  ASSERT_TRUE(c->WaitForAttempts(3s));
  auto login = c->Login();
  EXPECT_EQ(login.status, "error");
  EXPECT_EQ(login.error, "Sign-in timed out. Try again.");
  EXPECT_EQ(login.url, "");
  EXPECT_FALSE(fetch(params(url)["redirect_uri"]));
}

TEST(CallbackPage, EscapesAndLoadsNothing) {
  EXPECT_EQ(cloud::HtmlEscape(R"(a & b < c > d "e" 'f')"), "a &amp; b &lt; c &gt; d &quot;e&quot; 'f'");
  EXPECT_EQ(cloud::HtmlEscape("&amp;"), "&amp;amp;");

  httplib::Response bad;
  cloud::WriteCallbackPage(bad, core::Error::New(R"(the website refused: <script>"x" & y</script>)"));
  EXPECT_EQ(bad.status, 200);
  EXPECT_EQ(bad.get_header_value("Content-Security-Policy"), "default-src 'none'; style-src 'unsafe-inline'");
  EXPECT_EQ(bad.get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(bad.body.find("<title>Sign-in didn't finish \xC2\xB7 Tarnwick</title>"), std::string::npos);
  EXPECT_NE(bad.body.find("<p>The app said: the website refused: &lt;script&gt;&quot;x&quot; &amp; y&lt;/script&gt;. "
                          "Go back to the app to try again.</p>"),
            std::string::npos)
      << bad.body;
  EXPECT_EQ(bad.body.find("<script"), std::string::npos);

  httplib::Response good;
  cloud::WriteCallbackPage(good, {});
  EXPECT_NE(good.body.find("<title>You're signed in \xC2\xB7 Tarnwick</title>"), std::string::npos);
  EXPECT_NE(good.body.find("<p>Tarnwick is open on your desktop. You can close this tab.</p>"), std::string::npos);
  for (const auto* page : {&good.body, &bad.body}) {
    for (const char* loads : {"src=", "href=", "<link", "<img", "url(", "@import"}) {
      EXPECT_EQ(page->find(loads), std::string::npos) << loads;
    }
    EXPECT_NE(page->find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(page->find("r=\"16\" fill=\"#0ca30c\" opacity=\".22\""), std::string::npos);
  }
}

}  // namespace
