#pragma once
// The one WebView2 environment that both windows share (one browser process,
// one profile), the registration of the pages' scheme, and the bridge that
// hands the scheme's requests to the page handler on worker threads.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "platform/windows/gui/com.h"
#include "platform/windows/gui/win_gui.h"

namespace core {
class BridgeWorkers;
}

namespace platform::win {

class WebEnvironment {
 public:
  explicit WebEnvironment(const WinAppOptions& opts);
  ~WebEnvironment();

  // UI thread. Runs `fn` once the environment exists, with null and the
  // reason when web views can't be made on this PC (no runtime, no loader).
  using Ready = std::function<void(ICoreWebView2Environment*, const std::string& error)>;
  void WhenReady(Ready fn);

  // The pages' address for a path and query: "tarnwick://app/?view=tray".
  std::wstring PageURL(const std::string& pathAndQuery) const;
  // "tarnwick://app", the pages' origin.
  std::string Origin() const;

  // UI thread: answers one request of a web view to the pages' scheme, made
  // by the page shown in `page` (its window): the request's context ends
  // when that page goes away.
  void Serve(ICoreWebView2WebResourceRequestedEventArgs* args, const void* page);
  // UI thread: the page shown in `page` went away (another page loads there,
  // or its window was destroyed): its calls still waiting for the service are
  // of no use any more and end now, and its next request starts a new page.
  void PageEnded(const void* page);

  // Asks the handler of the app to queue `fn` for the UI thread.
  void SetPoster(std::function<void(std::function<void()>)> post) { post_ = std::move(post); }

 private:
  struct Page {
    core::ContextPtr ctx;
    core::CancelFunc cancel;
  };
  void start();
  void finish(const std::string& error);
  core::ContextPtr pageContext(const void* page);

  WinAppOptions opts_;
  ComPtr<ICoreWebView2Environment> env_;
  std::string error_;
  bool started_ = false, done_ = false;
  std::vector<Ready> waiting_;
  std::unique_ptr<core::BridgeWorkers> workers_;
  std::function<void(std::function<void()>)> post_;
  HMODULE loader_ = nullptr;
  std::map<const void*, Page> pages_;  // UI thread only
};

}  // namespace platform::win
