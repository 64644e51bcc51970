// Acknowledging from a toast through the real local API service, against
// the fake of the hosted service.
#include <gtest/gtest.h>

#include "app/notify.h"
#include "cloud/session.h"
#include "fakes.h"
#include "support/fake_service.h"

namespace {

class ToastServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    svc.ServeTokens();
    support::WriteSession(home, svc.URL(), {});
    auto b = cloud::NewSession(svc.URL(), home.ConfigDir(), nullptr, nullptr);
    ASSERT_TRUE(b.Ok()) << b.err.Message();
    backend = std::move(b.value);
  }

  // Presses "Acknowledge" on a down toast of incident `id` and waits for the
  // acknowledgement's own toast.
  platform::Notification acknowledge(int64_t id, std::chrono::milliseconds limit) {
    auto [bg, cancel] = core::WithCancel(core::Context::Background());
    std::vector<std::thread> tasks;
    app::ToastResponder::Options o;
    o.ackTimeout = limit;
    o.spawn = [&](std::function<void()> fn) { tasks.emplace_back(std::move(fn)); };
    int shown = 0;
    app::ToastResponder r(
        bg, *backend, notifier, [&] { ++shown; }, o);
    platform::NotificationResponse resp;
    resp.actionIdentifier = "acknowledge";
    resp.userInfo = nlohmann::json::parse(R"({"monitor_id":"m1","incident_id":)" + std::to_string(id) + "}");
    r.OnToastResponse(resp);
    for (auto& t : tasks) t.join();
    cancel();
    EXPECT_EQ(shown, 0);
    auto sent = notifier.SentSoFar();
    return sent.empty() ? platform::Notification{} : sent.back().n;
  }

  support::FakeService svc;
  support::TempHome home;
  fakes::Notifier notifier;
  std::shared_ptr<cloud::Session> backend;
};

TEST_F(ToastServiceTest, AcknowledgeSendsThePostAndSaysSo) {
  svc.On("POST", "/api/v1/incidents/7/acknowledge", support::Answer::JSON(200, R"({"ok":true})"));
  const auto toast = acknowledge(7, app::kAckTimeout);
  EXPECT_EQ(svc.Count("POST", "/api/v1/incidents/7/acknowledge"), 1u);
  EXPECT_EQ(toast.title, "Acknowledged");
}

TEST_F(ToastServiceTest, RefusalAndTimeLimitBecomeTheFailureToast) {
  svc.On("POST", "/api/v1/incidents/8/acknowledge",
         support::Answer::JSON(409, R"({"error":"This incident is already resolved."})"));
  auto toast = acknowledge(8, app::kAckTimeout);
  EXPECT_EQ(toast.title, "Couldn't acknowledge");
  EXPECT_EQ(toast.body, "This incident is already resolved.");

  svc.On("POST", "/api/v1/incidents/9/acknowledge", support::Answer::Hang());
  const auto start = std::chrono::steady_clock::now();
  toast = acknowledge(9, std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(toast.title, "Couldn't acknowledge");
  EXPECT_EQ(toast.body, "can't reach Tarnwick. Check your connection");
}

}  // namespace
