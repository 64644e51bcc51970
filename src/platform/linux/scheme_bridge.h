#pragma once
// Requests of the web views' custom URI scheme: handed over by the web views
// module on the UI thread, answered by the handler on small fixed pools of
// worker threads (a slow answer never blocks the UI; calls that wait for the
// service have threads of their own), finished on the UI thread again. A
// request's context ends when the page that made it goes away (the module
// says so when a view is dropped, loads another page or loses its web
// process). The web engine doesn't say when a page aborts one fetch; such a
// call runs to its time limit on the service's threads.
#include <functional>
#include <map>
#include <memory>

#include "core/context.h"
#include "platform/desktop.h"
#include "platform/linux/webviews_module.h"

namespace core {
class BridgeWorkers;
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
  // The page shown in `page` (a view) went away: its requests are of no use
  // any more, and its next request starts a new page context. UI thread.
  void PageEnded(const void* page);

 private:
  struct Page {
    core::ContextPtr ctx;
    core::CancelFunc cancel;
  };
  core::ContextPtr pageContext(const void* page);

  RequestHandler pages_;
  std::function<void(std::function<void()>)> toUI_;
  std::unique_ptr<core::BridgeWorkers> workers_;
  std::map<const void*, Page> pagesShown_;  // UI thread only
};

}  // namespace platform
