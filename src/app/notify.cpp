#include "app/notify.h"

#include <cmath>
#include <thread>

#include "core/log.h"
#include "icon/icon.h"

namespace app {

namespace {

std::string stamped(const std::string& prefix, int64_t nowNs) { return prefix + "-" + std::to_string(nowNs); }

// A JSON number as a whole number, the fraction dropped; 0 for anything else
// and for numbers beyond the range of a whole number.
int64_t wholeNumber(const nlohmann::json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(u);
  }
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    if (!(d > -9.2e18 && d < 9.2e18)) return 0;
    return static_cast<int64_t>(d);
  }
  return 0;
}

}  // namespace

std::vector<uint8_t> StatusImage(bool down) { return icon::PNG(kStatusImageSize, down); }

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

platform::Notification EventToast(const Event& ev, int64_t nowNs) {
  platform::Notification n;
  n.id = stamped(ev.monitorId, nowNs);
  n.group = ev.monitorId;
  n.groupTitle = ev.name;
  n.data = {{"monitor_id", ev.monitorId}};
  if (ev.up) {
    n.title = ev.name + " is back up";
    n.body = ev.target;
    n.image = StatusImage(false);
  } else {
    n.image = StatusImage(true);
    n.title = ev.name + " is down";
    n.body = ev.reason + " \u00b7 " + ev.target;
    n.data["incident_id"] = ev.incidentId;
    n.categoryID = kDownCategory;
    n.interruptionLevel = "timeSensitive";
    n.soundName = "Reminder";
  }
  return n;
}

platform::Notification SignedOutToast(int64_t nowNs) {
  platform::Notification n;
  n.id = stamped("", nowNs);
  n.title = "You were signed out of Tarnwick";
  n.body = "Alerts on this PC have stopped. Open Tarnwick to sign in again.";
  n.data = {{"signed_out", true}};
  return n;
}

void Notify(platform::Notifier& notifier, const Event& ev) {
  const platform::Notification n = EventToast(ev, NowNanos());
  const core::Error err = ev.up ? notifier.Send(n) : notifier.SendWithActions(n);
  if (err) core::Logf("notification: %s", err.Message().c_str());
}

void NotifySignedOut(platform::Notifier& notifier) {
  if (auto err = notifier.Send(SignedOutToast(NowNanos()))) core::Logf("notification: %s", err.Message().c_str());
}

platform::Notification BurstToast(const std::vector<Event>& events, bool up, int64_t nowNs) {
  platform::Notification n;
  n.id = stamped(up ? "monitors-up" : "monitors-down", nowNs);
  n.title = std::to_string(events.size()) + (up ? " monitors are back up" : " monitors are down");
  for (size_t i = 0; i < events.size() && i < kBurstLimit; ++i) {
    if (i) n.body += ", ";
    n.body += events[i].name;
  }
  if (events.size() > kBurstLimit) n.body += " and " + std::to_string(events.size() - kBurstLimit) + " more";
  n.data = {{"page", "monitors"}};
  n.image = StatusImage(!up);
  if (!up) {
    n.categoryID = kBurstCategory;
    n.interruptionLevel = "timeSensitive";
    n.soundName = "Reminder";
  }
  return n;
}

void NotifyPoll(platform::Notifier& notifier, const std::vector<Event>& events) {
  std::vector<Event> downs, ups;
  for (const auto& ev : events) (ev.up ? ups : downs).push_back(ev);
  if (downs.size() <= kBurstLimit && ups.size() <= kBurstLimit) {
    for (const auto& ev : events) Notify(notifier, ev);
    return;
  }
  auto send = [&](const std::vector<Event>& group, bool up) {
    if (group.size() <= kBurstLimit) {
      for (const auto& ev : group) Notify(notifier, ev);
      return;
    }
    const platform::Notification n = BurstToast(group, up, NowNanos());
    const core::Error err = up ? notifier.Send(n) : notifier.SendWithActions(n);
    if (err) core::Logf("notification: %s", err.Message().c_str());
  };
  send(downs, false);
  send(ups, true);
}

core::Error SendTestNotification(platform::Notifier& notifier) {
  platform::Notification n;
  n.id = stamped("test", NowNanos());
  n.title = "Tarnwick alerts are on";
  n.body = "This is how a monitor going down or coming back shows up on this PC.";
  return notifier.Send(n);
}

core::Error SendNotice(platform::Notifier& notifier, const Notice& notice) {
  platform::Notification n;
  n.id = stamped("notice", NowNanos());
  n.title = notice.title;
  n.body = notice.body;
  return notifier.Send(n);
}

void RegisterDownCategory(platform::Notifier& notifier) {
  // Without the category the down toast simply comes without buttons.
  (void)notifier.RegisterCategory(kDownCategory,
                                  {{"open", "Open"}, {"acknowledge", "Acknowledge"}, {"snooze", "Snooze 1 hour"}});
}

void RegisterBurstCategory(platform::Notifier& notifier) {
  (void)notifier.RegisterCategory(kBurstCategory, {{"open", "Open"}});
}

ToastResponder::ToastResponder(core::ContextPtr background, Backend& svc, platform::Notifier& notifier,
                               std::function<void()> queueShowMain, Options opts)
    : bg_(std::move(background)),
      svc_(svc),
      notifier_(notifier),
      showMain_(std::move(queueShowMain)),
      opts_(std::move(opts)) {
  if (!opts_.spawn) {
    opts_.spawn = [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
  }
}

void ToastResponder::OnToastResponse(const platform::NotificationResponse& r) {
  if (r.error) {
    core::Logf("notification response: %s", r.error.Message().c_str());
    return;
  }
  if (!r.id.empty()) {
    std::lock_guard lk(mu_);
    if (!answered_.insert(r.id).second) return;
  }
  const nlohmann::json& info = r.userInfo;
  std::string monitorID;
  int64_t incidentID = 0;
  bool signedOut = false;
  bool overview = false;
  if (info.is_object()) {
    if (auto it = info.find("page"); it != info.end() && it->is_string()) overview = *it == "monitors";
    if (auto it = info.find("monitor_id"); it != info.end() && it->is_string()) {
      monitorID = it->get<std::string>();
    }
    if (auto it = info.find("incident_id"); it != info.end()) incidentID = wholeNumber(*it);
    if (auto it = info.find("signed_out"); it != info.end() && it->is_boolean()) {
      signedOut = it->get<bool>();
    }
  }
  if (r.actionIdentifier == "acknowledge" && incidentID > 0) {
    opts_.spawn([this, incidentID, monitorID] { AcknowledgeFromToast(incidentID, monitorID); });
    return;
  }
  if (r.actionIdentifier == "snooze" && !monitorID.empty()) {
    opts_.spawn([this, monitorID] {
      if (auto err = svc_.Snooze(monitorID, kToastSnooze)) core::Logf("snooze: %s", err.Message().c_str());
    });
    return;
  }
  if (signedOut) {
    showMain_();
    return;
  }
  if (overview) {
    svc_.Navigate("monitors", "");
    showMain_();
    return;
  }
  if (!monitorID.empty()) svc_.Navigate("monitor", monitorID);
  showMain_();
}

void ToastResponder::AcknowledgeFromToast(int64_t incidentID, const std::string& group) {
  auto [ctx, cancel] = core::WithTimeout(bg_, opts_.ackTimeout);
  const core::Error err = svc_.Acknowledge(ctx, incidentID);
  platform::Notification n;
  n.id = stamped("ack", NowNanos());
  if (!err) {
    n.title = "Acknowledged";
    n.group = group;
    n.body = "Escalation stops here; your team sees you're on it.";
  } else {
    n.title = "Couldn't acknowledge";
    n.body = err.Message();
  }
  (void)notifier_.Send(n);
  cancel();
}

}  // namespace app
