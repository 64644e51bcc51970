// A web view's request made into the local API's request, as both desktop
// bridges (WebKitGTK's scheme, WebView2's resource requests) do it, and the
// worker pools that answer them.
#include "core/bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

TEST(BridgeRequest, TheURLGivesTheDecodedPathAndTheQueryAsSentWithoutTheFragment) {
  struct Case {
    const char* url;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"tarnwick://app/api/state?x=1&y=%20#top", "/api/state", "x=1&y=%20"},
      {"tarnwick://app", "/", ""},
      {"tarnwick://app?view=tray", "/", "view=tray"},
      {"tarnwick://app/a%20b/%C3%A9", "/a b/\xc3\xa9", ""},
      {"tarnwick://app/a+b", "/a+b", ""},
  };
  for (const Case& c : cases) {
    auto r = core::BridgeRequest("", c.url, {}, "");
    ASSERT_TRUE(r) << c.url;
    EXPECT_EQ(r->method, "GET") << c.url;
    EXPECT_EQ(r->path, c.path) << c.url;
    EXPECT_EQ(r->rawQuery, c.query) << c.url;
  }
}

TEST(BridgeRequest, MethodHeadersInOrderAndBodyAreKept) {
  core::Headers h;
  h.Add("Content-Type", "application/json");
  h.Add("X-A", "1");
  h.Add("x-a", "2");
  auto r = core::BridgeRequest("POST", "tarnwick://app/api/x", h, "{\"a\":1}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->headers.All(), h.All());
  EXPECT_EQ(r->body, "{\"a\":1}");
}

TEST(BridgeRequest, ABadEscapeAnEscapedNulOrNoAbsoluteURLIsRefused) {
  for (const char* url : {"tarnwick://app/%zz", "tarnwick://app/a%2", "tarnwick://app/a%00b", "/api/state", ""}) {
    EXPECT_FALSE(core::BridgeRequest("GET", url, {}, "")) << url;
  }
}

TEST(BridgeError, IsTheReasonPhraseInPlainText) {
  const core::Response r = core::BridgeError(404);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "Not Found\n");
  EXPECT_EQ(r.headers.GetOr("Content-Type"), "text/plain; charset=utf-8");
}

}  // namespace

// A pool without a bound takes every job, also while its threads wait idle;
// a bounded one refuses only what would wait beyond its bound.
TEST(WorkerPool, OnlyABoundedPoolRefusesAndOnlyBeyondItsBound) {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, done = 0;
  bool open = false;
  auto job = [&] {
    std::unique_lock lk(mu);
    ++running;
    cv.notify_all();
    cv.wait(lk, [&] { return open; });
    ++done;
    cv.notify_all();
  };
  {
    core::WorkerPool pool(1);
    open = true;
    ASSERT_TRUE(pool.Post(job));
    {
      std::unique_lock lk(mu);
      ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return done == 1; }));
    }
    // The thread goes back to waiting for work; the next jobs must still be taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(pool.Post(job)) << i;
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return done == 9; }));
  }
  {
    core::WorkerPool pool(1, 2);
    {
      std::lock_guard lk(mu);
      open = false;
      running = 1;
      done = 0;
    }
    // One job runs (held), two wait, the next is refused.
    ASSERT_TRUE(pool.Post(job));
    {
      std::unique_lock lk(mu);
      ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return running == 2; }));
    }
    EXPECT_TRUE(pool.Post(job));
    EXPECT_TRUE(pool.Post(job));
    EXPECT_FALSE(pool.Post(job));
    {
      std::lock_guard lk(mu);
      open = true;
    }
    cv.notify_all();
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return done == 3; }));
  }
}
