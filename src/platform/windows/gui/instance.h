#pragma once
// One agent per Windows user: a named mutex in the global namespace (all of
// the user's sessions), keyed by the instance id and the user's SID, and a message-only window under the
// same key through which a later launch hands its arguments to the running
// one (WM_COPYDATA).
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace platform::win {

class InstanceLock {
 public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock for `id`. On success `Primary` says whether this process
  // holds it; when it doesn't, another instance of this user runs.
  static core::Result<std::unique_ptr<InstanceLock>> Acquire(const std::string& id);

  bool Primary() const { return mutex_ != nullptr; }

  // Primary only, on the thread whose loop serves the window: makes the
  // window that receives hand-overs; `received` runs on that thread.
  core::Error Listen(std::function<void(const std::vector<std::string>&)> received);

  // Second instance: gives `args` to the running one, waiting up to `waitMs`
  // for its window to appear (it may be starting).
  core::Error HandOver(const std::vector<std::string>& args, DWORD waitMs = 10000);

  // The key shared by the mutex and the window: "<id>-<user SID>".
  const std::wstring& Key() const { return key_; }

 private:
  InstanceLock() = default;
  static LRESULT CALLBACK wndProc(HWND h, UINT msg, WPARAM w, LPARAM l);

  std::wstring key_;
  HANDLE mutex_ = nullptr;
  HWND window_ = nullptr;
  std::function<void(const std::vector<std::string>&)> received_;
};

// The mutex's name for a key.
std::wstring MutexName(const std::wstring& key);

// The arguments travel as UTF-8 texts, each ended by a zero byte.
std::string PackArgs(const std::vector<std::string>& args);
std::vector<std::string> UnpackArgs(std::string_view data);

}  // namespace platform::win
