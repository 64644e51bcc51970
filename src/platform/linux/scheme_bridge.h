#pragma once
// Requests of the web views' custom URI scheme: handed over by the web views
// module on the UI thread, answered by the handler on a small fixed pool of
// worker threads (a slow answer never blocks the UI), finished on the UI
// thread again.
#include <functional>
#include <memory>

#include "platform/desktop.h"
#include "platform/linux/webviews_module.h"

namespace core {
class WorkerPool;
}

namespace platform {

class SchemeBridge {
 public:
  // `toUI` runs a function on the UI thread, from any thread.
  SchemeBridge(RequestHandler pages, std::function<void(std::function<void()>)> toUI);
  ~SchemeBridge();
  SchemeBridge(const SchemeBridge&) = delete;
  SchemeBridge& operator=(const SchemeBridge&) = delete;

  // One request of any view. UI thread.
  void Serve(PageRequest req, PageFinish finish);

 private:
  RequestHandler pages_;
  std::function<void(std::function<void()>)> toUI_;
  std::unique_ptr<core::WorkerPool> workers_;
};

}  // namespace platform
