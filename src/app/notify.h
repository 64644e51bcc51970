#pragma once
// Desktop notifications: the toasts for monitor events, the test toast, and
// what a click on a toast or one of its buttons does.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/backend.h"
#include "core/context.h"
#include "platform/notifier.h"

namespace app {

inline constexpr const char* kDownCategory = "monitor-down";
// The summary of a burst of down events: "Open" only.
inline constexpr const char* kBurstCategory = "monitors-down";
// More events of one kind than this in one poll are told in one summary.
inline constexpr size_t kBurstLimit = 3;
// How long "Snooze 1 hour" on a down toast holds the monitor's notifications back.
inline constexpr std::chrono::minutes kToastSnooze{60};
inline constexpr std::chrono::milliseconds kAckTimeout{20000};

// The size of the status picture that a monitor's notification carries: the
// red icon for a monitor that is down, the green one for one back up.
inline constexpr int kStatusImageSize = 64;
std::vector<uint8_t> StatusImage(bool down);

// Now, in whole nanoseconds since 1970-01-01 UTC.
int64_t NowNanos();

// The toast for a monitor event.
platform::Notification EventToast(const Event& ev, int64_t nowNs);
// The toast for the end of the session.
platform::Notification SignedOutToast(int64_t nowNs);

// Sends the event's toast; a failure is logged and dropped.
void Notify(platform::Notifier& n, const Event& ev);
// Sends the sign-out toast; a failure is logged and dropped.
void NotifySignedOut(platform::Notifier& n);

// The summary toast for more than kBurstLimit down (or up) events of one
// poll: the count and the first three names; a click opens the overview.
platform::Notification BurstToast(const std::vector<Event>& events, bool up, int64_t nowNs);

// Sends the toasts of one poll: each event as by notify, except that more
// than kBurstLimit down events become one summary, and up events likewise.
void NotifyPoll(platform::Notifier& n, const std::vector<Event>& events);

// The session's events as notifications.
class NotifierSink : public EventSink {
 public:
  explicit NotifierSink(platform::Notifier& n) : notifier_(n) {}
  void MonitorsChanged(const std::vector<Event>& events) override { NotifyPoll(notifier_, events); }
  void SignedOut() override { NotifySignedOut(notifier_); }

 private:
  platform::Notifier& notifier_;
};

core::Error SendTestNotification(platform::Notifier& n);

// A plain notification for something start-up has to say.
core::Error SendNotice(platform::Notifier& n, const Notice& notice);

// Registers the "monitor-down" buttons: "Open", "Acknowledge", "Snooze 1 hour".
void RegisterDownCategory(platform::Notifier& n);
// Registers the burst summary's button: "Open".
void RegisterBurstCategory(platform::Notifier& n);

class ToastResponder {
 public:
  struct Options {
    std::chrono::milliseconds ackTimeout = kAckTimeout;
    // Starts a task of its own; a detached thread unless replaced.
    std::function<void(std::function<void()>)> spawn;
  };

  ToastResponder(core::ContextPtr background, Backend& svc, platform::Notifier& notifier,
                 std::function<void()> queueShowMain, Options opts);
  ToastResponder(core::ContextPtr background, Backend& svc, platform::Notifier& notifier,
                 std::function<void()> queueShowMain)
      : ToastResponder(std::move(background), svc, notifier, std::move(queueShowMain), Options{}) {}

  // Never blocks: windows are reached through the queue, the network
  // through a task of its own. Only the first answer to a notification
  // counts; the notifier closes it, and a second click does nothing.
  void OnToastResponse(const platform::NotificationResponse& r);

  // Acknowledges the incident within the time limit and says how it went in
  // a second toast. A success takes the place of the down toast of `group`
  // (the monitor's id).
  void AcknowledgeFromToast(int64_t incidentID, const std::string& group = "");

 private:
  core::ContextPtr bg_;
  Backend& svc_;
  platform::Notifier& notifier_;
  std::function<void()> showMain_;
  Options opts_;
  std::mutex mu_;                   // guards answered_
  std::set<std::string> answered_;  // ids of notifications already answered
};

}  // namespace app
