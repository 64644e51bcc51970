#pragma once
// Requests of the web views' custom URI scheme: taken apart on the UI thread,
// answered by the handler on small fixed pools of worker threads (a slow
// answer never blocks the UI; calls that wait for the service have threads
// of their own), finished on the UI thread again. A request's context ends
// when the page that made it goes away (the view is destroyed, loads another
// page or loses its web process). The web engine doesn't say when a page
// aborts one fetch; such a call runs to its time limit on the service's
// threads.
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>

#include "platform/desktop.h"

#include "core/context.h"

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
  void Serve(WebKitURISchemeRequest* req);

 private:
  // The context of the page now shown in a view; UI thread only.
  struct Page {
    core::ContextPtr ctx;
    core::CancelFunc cancel;
    gulong loadHandler = 0, crashHandler = 0;
  };
  core::ContextPtr pageContext(WebKitWebView* view);
  void endPage(WebKitWebView* view, bool viewGone);
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void onCrashed(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self);
  static void onViewGone(gpointer self, GObject* view);

  RequestHandler pages_;
  std::function<void(std::function<void()>)> toUI_;
  std::unique_ptr<core::BridgeWorkers> workers_;
  std::map<WebKitWebView*, Page> pagesShown_;
};

}  // namespace platform
