#pragma once
// What the desktop says that makes the last poll stale: the system woke from
// sleep, or the network went away or came back.
#include <functional>

namespace platform {

struct SystemEventHandlers {
  std::function<void()> resumed;                // the system woke from sleep
  std::function<void(bool available)> network;  // the network went away (false) or came back (true)
};

class SystemEvents {
 public:
  virtual ~SystemEvents() = default;
  // Starts listening. Call on the UI thread; the handlers run there too, and
  // must not block. `network` is called only when availability changes.
  virtual void Start(SystemEventHandlers handlers) = 0;
};

}  // namespace platform
