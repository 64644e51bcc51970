#pragma once
// The one WebView2 environment that both windows share (one browser process,
// one profile), the registration of the pages' scheme, and the bridge that
// hands the scheme's requests to the page handler on worker threads.
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

  // UI thread: answers one request of a web view to the pages' scheme.
  void Serve(ICoreWebView2WebResourceRequestedEventArgs* args);

  // Asks the handler of the app to queue `fn` for the UI thread.
  void SetPoster(std::function<void(std::function<void()>)> post) { post_ = std::move(post); }

 private:
  void start();
  void finish(const std::string& error);

  WinAppOptions opts_;
  ComPtr<ICoreWebView2Environment> env_;
  std::string error_;
  bool started_ = false, done_ = false;
  std::vector<Ready> waiting_;
  std::unique_ptr<core::BridgeWorkers> workers_;
  std::function<void(std::function<void()>)> post_;
  HMODULE loader_ = nullptr;
};

}  // namespace platform::win
