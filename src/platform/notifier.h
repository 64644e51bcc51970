#pragma once
// Desktop notifications: sending, action buttons by category, answers.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace platform {

// The answer's action id for a click on the notification's body.
inline constexpr const char* kDefaultAction = "default";

struct Notification {
  std::string id;     // unique, never empty
  std::string title;  // never empty
  std::string body;
  std::string categoryID;                          // its actions become buttons (SendWithActions)
  nlohmann::json data = nlohmann::json::object();  // comes back with the answer
  std::string soundName;                           // empty: the default sound
  std::string group;                               // notifications of one group replace each other
  std::string groupTitle;                          // what a group's header shows; empty: the group
  std::string interruptionLevel;                   // "timeSensitive": stays until acted on
  std::vector<uint8_t> image;                      // PNG beside the text (a monitor's status); empty: none
};

struct NotificationAction {
  std::string id;
  std::string title;
};

struct NotificationResponse {
  std::string actionIdentifier;  // an action id, or kDefaultAction
  nlohmann::json userInfo = nlohmann::json::object();
  core::Error error;  // set when the answer could not be decoded
  std::string id;
  std::string category;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual core::Error RegisterCategory(const std::string& id, std::vector<NotificationAction> actions) = 0;
  // Any thread. Fails for an empty id or title and when no notification
  // service answers.
  virtual core::Error Send(const Notification& n) = 0;
  // Like Send, with the buttons of the notification's category (none when
  // the category is unknown).
  virtual core::Error SendWithActions(const Notification& n) = 0;
  // The handler runs on a thread of the notifier and must not block.
  virtual void OnResponse(std::function<void(const NotificationResponse&)> handler) = 0;
};

}  // namespace platform
