/*
 * Checks both directions of the notification code: events turned into toasts, and answers to
 * toasts turned into acknowledgements, snoozes, page changes or a shown window. The Toasts tests
 * send through a fake notifier and compare the recorded toasts field by field. The ToastAnswers
 * tests feed responses to a ToastResponder whose background work runs on threads the fixture
 * keeps, so they join those threads before reading results. The two halves meet in the toast data:
 * the keys expected in the first are the ones answered in the second.
 */
#include "app/notify.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/log.h"
#include "fakes.h"
#include "icon/icon.h"

namespace {

using nlohmann::json;

// Captures log lines while alive.
struct LogCapture {
  std::mutex mu;
  std::vector<std::string> lines;
  LogCapture() {
    core::SetLogSink([this](std::string_view l) {
      std::lock_guard<std::mutex> g(mu);
      lines.emplace_back(l);
    });
  }
  // Replaces the sink before mu and lines are destroyed; a line logged later would otherwise reach
  // a dead object.
  ~LogCapture() { core::SetLogSink(nullptr); }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(mu);
    return std::exchange(lines, {});
  }
};

// A logged line: the time stamp, then the text.
bool endsWith(std::string s, const std::string& tail) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  // The size check has to come first: with a tail longer than s the unsigned subtraction would
  // wrap and compare would throw.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Toasts, EventTable) {
  struct Case {
    std::string name;
    app::Event ev;
    bool withActions;
    std::string idPrefix, title, body, group, category, level, sound;
    json data;
  };
  // A down body is the reason, a middle dot and the target, and the separator stays when the
  // reason is empty. A missing incident travels as 0, which the answering side takes as nothing to
  // acknowledge.
  const std::vector<Case> cases = {
      {"down",
       {"m1", "Shop", "https://shop.example", false, "HTTP 503", 42},
       true,
       "m1-",
       "Shop is down",
       "HTTP 503 \u00b7 https://shop.example",
       "m1",
       "monitor-down",
       "timeSensitive",
       "Reminder",
       {{"monitor_id", "m1"}, {"incident_id", 42}}},
      {"down without an incident or a reason",
       {"m2", "API", "api.example:443", false, "", 0},
       true,
       "m2-",
       "API is down",
       " \u00b7 api.example:443",
       "m2",
       "monitor-down",
       "timeSensitive",
       "Reminder",
       {{"monitor_id", "m2"}, {"incident_id", 0}}},
      {"up",
       {"m1", "Shop", "https://shop.example", true, "", 0},
       false,
       "m1-",
       "Shop is back up",
       "https://shop.example",
       "m1",
       "",
       "",
       "",
       {{"monitor_id", "m1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::Notifier n;
    app::Notify(n, c.ev);
    auto sent = n.SentSoFar();
    ASSERT_EQ(sent.size(), 1u);
    const auto& t = sent[0].n;
    EXPECT_EQ(sent[0].withActions, c.withActions);
    // The number after the dash is the time in nanoseconds, now 19 digits long. Asking for at
    // least 18 rules out a millisecond clock, which gives 13.
    EXPECT_TRUE(std::regex_match(t.id, std::regex(c.idPrefix + "[0-9]{18,}"))) << t.id;
    EXPECT_EQ(t.title, c.title);
    EXPECT_EQ(t.body, c.body);
    EXPECT_EQ(t.group, c.group);
    EXPECT_EQ(t.categoryID, c.category);
    EXPECT_EQ(t.interruptionLevel, c.level);
    EXPECT_EQ(t.soundName, c.sound);
    EXPECT_EQ(t.data, c.data);
    // The monitor's status as the picture (red down, green up).
    EXPECT_EQ(t.image, icon::PNG(app::kStatusImageSize, !c.ev.up));
  }
}

TEST(Toasts, SignOutIsAPlainToastWithoutPicture) {
  fakes::Notifier n;
  app::NotifierSink sink(n);
  sink.SignedOut();
  auto sent = n.SentSoFar();
  ASSERT_EQ(sent.size(), 1u);
  const auto& t = sent[0].n;
  EXPECT_FALSE(sent[0].withActions);
  // No monitor is involved, so the id starts with the bare dash.
  EXPECT_TRUE(std::regex_match(t.id, std::regex("-[0-9]{18,}"))) << t.id;
  EXPECT_EQ(t.title, "You were signed out of Tarnwick");
  EXPECT_EQ(t.body, "Alerts on this PC have stopped. Open Tarnwick to sign in again.");
  EXPECT_EQ(t.group, "");
  EXPECT_EQ(t.categoryID, "");
  EXPECT_EQ(t.interruptionLevel, "");
  EXPECT_EQ(t.soundName, "");
  EXPECT_EQ(t.data, json({{"signed_out", true}}));
  EXPECT_TRUE(t.image.empty());
}

TEST(Toasts, DifferentMonitorsInOnePollGetDifferentIDs) {
  // Both toasts get the same time, as events of one poll may, so only the monitor id keeps their
  // ids apart.
  const int64_t now = 1700000000123456789;
  auto a = app::EventToast({"m1", "A", "a", false, "r", 1}, now);
  auto b = app::EventToast({"m2", "B", "b", false, "r", 2}, now);
  EXPECT_EQ(a.id, "m1-1700000000123456789");
  EXPECT_NE(a.id, b.id);
}

TEST(Toasts, FailedSendIsLoggedAndDropped) {
  LogCapture log;
  fakes::Notifier n;
  // The caller of Notify gets no error to handle; the single log line is the only sign of the
  // failure.
  n.failWith = core::Error::New("no notification service is running");
  app::Notify(n, {"m1", "Shop", "t", false, "r", 1});
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(endsWith(lines[0], "notification: no notification service is running")) << lines[0];
}

TEST(Toasts, TestToastAndItsError) {
  fakes::Notifier n;
  EXPECT_TRUE(app::SendTestNotification(n).Ok());
  auto sent = n.SentSoFar();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::regex_match(sent[0].n.id, std::regex("test-[0-9]+")));
  EXPECT_EQ(sent[0].n.title, "Tarnwick alerts are on");
  EXPECT_EQ(sent[0].n.body, "This is how a monitor going down or coming back shows up on this PC.");
  EXPECT_TRUE(sent[0].n.data.empty());
  EXPECT_FALSE(sent[0].withActions);

  // Unlike Notify, the test notification hands its error back to the caller.
  const core::Error down = core::Error::New("down");
  n.failWith = down;
  EXPECT_EQ(app::SendTestNotification(n), down);  // the same error, unchanged
}

// The category id must equal the categoryID of a down toast, and the button ids must equal the
// action names the responder handles, or a button would lead nowhere.
TEST(Toasts, DownCategoryButtonsInOrder) {
  fakes::Notifier n;
  app::RegisterDownCategory(n);
  ASSERT_EQ(n.categories.size(), 1u);
  EXPECT_EQ(n.categories[0].first, "monitor-down");
  ASSERT_EQ(n.categories[0].second.size(), 3u);
  EXPECT_EQ(n.categories[0].second[0].id, "open");
  EXPECT_EQ(n.categories[0].second[0].title, "Open");
  EXPECT_EQ(n.categories[0].second[1].id, "acknowledge");
  EXPECT_EQ(n.categories[0].second[1].title, "Acknowledge");
  EXPECT_EQ(n.categories[0].second[2].id, "snooze");
  EXPECT_EQ(n.categories[0].second[2].title, "Snooze 1 hour");
}

TEST(Toasts, BurstTable) {
  auto down = [](const std::string& id) { return app::Event{id, "Site " + id, id + ".example", false, "r", 0}; };
  auto up = [](const std::string& id) { return app::Event{id, "Site " + id, id + ".example", true, "", 0}; };
  struct Sent {
    std::string title, body;
    bool withActions;
  };
  struct Case {
    std::string name;
    std::vector<app::Event> events;
    std::vector<Sent> want;
  };
  // Downs and ups are counted apart, and more than three of a kind merge into one toast that names
  // the first three: five ups give three names and "2 more". A summary goes out before the single
  // toasts, even if an up came first in the poll, and the down summary goes before the up one.
  // Without a burst the poll's order is kept.
  const std::vector<Case> cases = {
      {"three downs stay single",
       {down("a"), down("b"), down("c")},
       {{"Site a is down", "r \u00b7 a.example", true},
        {"Site b is down", "r \u00b7 b.example", true},
        {"Site c is down", "r \u00b7 c.example", true}}},
      {"four downs become one",
       {down("a"), down("b"), down("c"), down("d")},
       {{"4 monitors are down", "Site a, Site b, Site c and 1 more", true}}},
      {"four ups become one",
       {up("a"), up("b"), up("c"), up("d"), up("e")},
       {{"5 monitors are back up", "Site a, Site b, Site c and 2 more", false}}},
      {"a burst of downs beside a few ups",
       {up("u1"), down("a"), down("b"), down("c"), down("d"), up("u2")},
       {{"4 monitors are down", "Site a, Site b, Site c and 1 more", true},
        {"Site u1 is back up", "u1.example", false},
        {"Site u2 is back up", "u2.example", false}}},
      {"few of each keep their order",
       {up("u1"), down("a"), up("u2"), down("b")},
       {{"Site u1 is back up", "u1.example", false},
        {"Site a is down", "r \u00b7 a.example", true},
        {"Site u2 is back up", "u2.example", false},
        {"Site b is down", "r \u00b7 b.example", true}}},
      {"bursts of both",
       {down("a"), up("u1"), down("b"), up("u2"), down("c"), up("u3"), down("d"), up("u4")},
       {{"4 monitors are down", "Site a, Site b, Site c and 1 more", true},
        {"4 monitors are back up", "Site u1, Site u2, Site u3 and 1 more", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::Notifier n;
    app::NotifyPoll(n, c.events);
    auto sent = n.SentSoFar();
    ASSERT_EQ(sent.size(), c.want.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].n.title, c.want[i].title);
      EXPECT_EQ(sent[i].n.body, c.want[i].body);
      EXPECT_EQ(sent[i].withActions, c.want[i].withActions);
      // Downs (the ones with buttons) red, ups green.
      EXPECT_EQ(sent[i].n.image, icon::PNG(app::kStatusImageSize, c.want[i].withActions));
      // Only summaries have this text in the title. They carry a page instead of a monitor id, so
      // an answer opens the list of monitors.
      if (c.want[i].title.find("monitors are") != std::string::npos) {
        EXPECT_EQ(sent[i].n.data, json({{"page", "monitors"}}));
        EXPECT_EQ(sent[i].n.categoryID, c.want[i].withActions ? "monitors-down" : "");
      }
    }
  }
}

// Builds a responder over the fakes with a 50 ms acknowledgement limit. Its spawn hook collects
// threads in tasks instead of detaching them, so a test can wait for their effects.
class ToastAnswers : public testing::Test {
 protected:
  ToastAnswers() {
    std::tie(bg, cancel) = core::WithCancel(core::Context::Background());
    app::ToastResponder::Options o;
    o.ackTimeout = std::chrono::milliseconds(50);
    o.spawn = [this](std::function<void()> fn) { tasks.emplace_back(std::move(fn)); };
    responder = std::make_unique<app::ToastResponder>(
        bg, svc, notifier, [this] { ++shown; }, o);
  }
  ~ToastAnswers() override {
    // Cancelling first releases an acknowledgement that is still waiting. The join must happen
    // here, because the threads use svc and notifier, which are destroyed after this body.
    cancel();
    for (auto& t : tasks) t.join();
  }
  // Leaves the response's id unset. The table below sends many such answers to one responder and
  // each still counts, so a missing id isn't treated as a repeat.
  void answer(const std::string& action, json info) {
    platform::NotificationResponse r;
    r.actionIdentifier = action;
    r.userInfo = std::move(info);
    responder->OnToastResponse(r);
  }
  void finishTasks() {
    for (auto& t : tasks) t.join();
    // Without this the destructor would join the same threads again, which throws.
    tasks.clear();
  }

  core::ContextPtr bg;
  core::CancelFunc cancel;
  fakes::Backend svc;
  fakes::Notifier notifier;
  std::vector<std::thread> tasks;
  int shown = 0;
  // Declared last so that it is destroyed first, before the service and notifier it works with.
  std::unique_ptr<app::ToastResponder> responder;
};

TEST_F(ToastAnswers, AnswerTable) {
  struct Case {
    std::string name, action;
    json info;
    std::vector<int64_t> acks;
    std::vector<std::string> navs;
    int shown;
  };
  // An incident counts only as a usable number: 9.75 becomes 9, while 0, the text "7" and 1e300,
  // far beyond 64 bits, fall back to opening the monitor. A sign-out wins over a monitor id in the
  // same data and only shows the window. A monitor id that isn't text is ignored, so the window is
  // shown without a page change.
  const std::vector<Case> cases = {
      {"acknowledge", "acknowledge", {{"monitor_id", "m1"}, {"incident_id", 7.0}}, {7}, {}, 0},
      {"acknowledge drops the fraction", "acknowledge", {{"monitor_id", "m1"}, {"incident_id", 9.75}}, {9}, {}, 0},
      {"acknowledge without an incident opens",
       "acknowledge",
       {{"monitor_id", "m1"}, {"incident_id", 0}},
       {},
       {"monitor:m1"},
       1},
      {"acknowledge with a text incident opens",
       "acknowledge",
       {{"monitor_id", "m1"}, {"incident_id", "7"}},
       {},
       {"monitor:m1"},
       1},
      {"open button", "open", {{"monitor_id", "m1"}, {"incident_id", 7}}, {}, {"monitor:m1"}, 1},
      {"body click", platform::kDefaultAction, {{"monitor_id", "m3"}}, {}, {"monitor:m3"}, 1},
      {"signed out", platform::kDefaultAction, {{"signed_out", true}, {"monitor_id", "m1"}}, {}, {}, 1},
      {"monitor id of the wrong type", "open", {{"monitor_id", 5}}, {}, {}, 1},
      {"no data", platform::kDefaultAction, json::object(), {}, {}, 1},
      {"huge incident id", "acknowledge", {{"monitor_id", "m1"}, {"incident_id", 1e300}}, {}, {"monitor:m1"}, 1},
      {"burst summary opens the overview", "open", {{"page", "monitors"}}, {}, {"monitors:"}, 1},
      {"burst summary body click", platform::kDefaultAction, {{"page", "monitors"}}, {}, {"monitors:"}, 1},
      {"snooze shows nothing", "snooze", {{"monitor_id", "m1"}, {"incident_id", 7}}, {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one service, so its records start afresh. Clearing them without the lock is
    // fine because finishTasks has left no thread running.
    svc.acknowledged.clear();
    svc.navigations.clear();
    shown = 0;
    answer(c.action, c.info);
    finishTasks();
    EXPECT_EQ(svc.Acks(), c.acks);
    EXPECT_EQ(svc.Navs(), c.navs);
    EXPECT_EQ(shown, c.shown);
  }
}

TEST_F(ToastAnswers, SnoozeButtonSnoozesTheMonitorForAnHour) {
  answer("snooze", {{"monitor_id", "m1"}, {"incident_id", 7}});
  answer("snooze", json::object());  // no monitor: nothing to snooze, opens the dashboard
  finishTasks();
  EXPECT_EQ(svc.Snoozes(), (std::vector<std::string>{"m1:60"}));
  EXPECT_EQ(shown, 1);
}

TEST_F(ToastAnswers, AcknowledgementReportsItsOutcome) {
  answer("acknowledge", {{"monitor_id", "m1"}, {"incident_id", 7}});
  // The first acknowledgement must be over before ackError changes, or it could pick up the error
  // meant for the second. Waiting also fixes the order of the two toasts.
  finishTasks();
  svc.ackError = core::Error::New("can't reach Tarnwick. Check your connection");
  answer("acknowledge", {{"monitor_id", "m1"}, {"incident_id", 8}});
  finishTasks();
  auto sent = notifier.SentSoFar();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(std::regex_match(sent[0].n.id, std::regex("ack-[0-9]+")));
  EXPECT_EQ(sent[0].n.title, "Acknowledged");
  EXPECT_EQ(sent[0].n.body, "Escalation stops here; your team sees you're on it.");
  EXPECT_EQ(sent[1].n.title, "Couldn't acknowledge");
  EXPECT_EQ(sent[1].n.body, "can't reach Tarnwick. Check your connection");
  EXPECT_EQ(shown, 0);
}

TEST_F(ToastAnswers, AcknowledgementEndsAtItsTimeLimitAndWithTheBackground) {
  // The fake now returns only when its context ends, so it is the 50 ms limit that lets
  // finishTasks come back. The two-second bound leaves room for a slow machine.
  svc.ackBlocks = true;
  const auto start = std::chrono::steady_clock::now();
  answer("acknowledge", {{"incident_id", 7}});
  finishTasks();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_EQ(notifier.SentSoFar().size(), 1u);
  EXPECT_EQ(notifier.SentSoFar()[0].n.title, "Couldn't acknowledge");

  // Quitting ends a pending acknowledgement before its limit.
  app::ToastResponder::Options o;
  // With an hour's limit only cancel can end this one in time; if cancelling didn't reach it, the
  // test would hang in finishTasks. That join also has to come before slow goes out of scope.
  o.ackTimeout = std::chrono::hours(1);
  o.spawn = [this](std::function<void()> fn) { tasks.emplace_back(std::move(fn)); };
  app::ToastResponder slow(
      bg, svc, notifier, [] {}, o);
  platform::NotificationResponse r;
  r.actionIdentifier = "acknowledge";
  r.userInfo = {{"incident_id", 8}};
  slow.OnToastResponse(r);
  cancel();
  finishTasks();
  EXPECT_EQ(notifier.SentSoFar().size(), 2u);
}

TEST_F(ToastAnswers, UndecodableAnswerIsLoggedOnly) {
  LogCapture log;
  platform::NotificationResponse r;
  r.actionIdentifier = "acknowledge";
  // Apart from the error this is a complete acknowledgement, so the error alone must be what stops
  // it.
  r.userInfo = {{"monitor_id", "m1"}, {"incident_id", 7}};
  r.error = core::Error::New("bad arguments");
  responder->OnToastResponse(r);
  finishTasks();
  EXPECT_TRUE(svc.Acks().empty());
  EXPECT_TRUE(svc.Navs().empty());
  EXPECT_EQ(shown, 0);
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(endsWith(lines[0], "notification response: bad arguments")) << lines[0];
}

TEST_F(ToastAnswers, OnlyTheFirstAnswerToANotificationCounts) {
  // Answers are told apart by notification id, whatever the action. If repeats counted, the three
  // answers to m1-1 would give two acknowledgements and a page change instead of a single 7.
  // Joining after each answer lets one finish before the next arrives.
  auto answerTo = [&](const std::string& id, const std::string& action) {
    platform::NotificationResponse r;
    r.id = id;
    r.actionIdentifier = action;
    r.userInfo = {{"monitor_id", "m1"}, {"incident_id", 7}};
    responder->OnToastResponse(r);
    finishTasks();
  };
  answerTo("m1-1", "acknowledge");
  answerTo("m1-1", "acknowledge");
  answerTo("m1-1", "open");
  EXPECT_EQ(svc.Acks(), std::vector<int64_t>{7});
  EXPECT_TRUE(svc.Navs().empty());
  EXPECT_EQ(shown, 0);
  // The acknowledgement takes the down toast's place.
  auto sent = notifier.SentSoFar();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].n.title, "Acknowledged");
  EXPECT_EQ(sent[0].n.group, "m1");

  // Another notification of the same monitor is answered anew.
  answerTo("m1-2", "open");
  EXPECT_EQ(svc.Navs(), std::vector<std::string>{"monitor:m1"});
  EXPECT_EQ(shown, 1);
}

}  // namespace
