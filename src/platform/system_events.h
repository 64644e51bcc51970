#pragma once
// What the desktop says that makes the last poll stale: the system woke from
// sleep, the network went away or came back, or the keyring came up.
#include <functional>

namespace platform {

struct SystemEventHandlers {
  std::function<void()> resumed;                // the system woke from sleep
  std::function<void(bool available)> network;  // the network went away (false) or came back (true)
  std::function<void()> keyring;                // the keyring that keeps the session key came up after start
};

class SystemEvents {
 public:
  virtual ~SystemEvents() = default;
  // Starts listening. Call on the UI thread; the handlers run there too, and
  // must not block. `network` is called at start when there is no network,
  // then when availability changes.
  virtual void Start(SystemEventHandlers handlers) = 0;
};

}  // namespace platform
