#pragma once
// One agent per Windows user: a lock file in the user's local application
// data, held open without sharing for the agent's life, and a named pipe under
// the instance id and the user's SID through which a later launch hands its
// arguments to the running one.
//
// Only the user (and administrators) can create or open files in the user's
// profile, so no other user can take the lock first; the system closes the
// file when its holder ends, however it ends. The lock file and the pipe cover
// every session of the user: two sessions share the data folder and the
// refresh token, and two agents would each renew that token and end the
// other's session. The pipe admits only the user, and each side checks the
// other's account before anything is read or written.
#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"

namespace platform::win {

// The running instance is in another session of this user: its windows show
// there, not here.
extern const core::Error errOtherSession;
// The lock or the hand-over pipe is held by someone other than this user's
// agent: nothing is handed over, and the user is told.
extern const core::Error errHeldByOther;

class InstanceLock {
 public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock for `id`, a file "<id>.lock" in `folder` (made if
  // missing; empty: %LOCALAPPDATA%\<id>). On success `Primary` says whether
  // this process holds it; when it doesn't, another instance of this user
  // runs. A lock file that can't be opened for another reason (its rights
  // changed, a folder in its place) is an error, never "already running".
  static core::Result<std::unique_ptr<InstanceLock>> Acquire(const std::string& id, const std::string& folder = {});

  bool Primary() const { return file_ != INVALID_HANDLE_VALUE; }

  // Primary only, on the thread whose loop serves the window: opens the pipe
  // and makes the window through which hand-overs reach that thread;
  // `received` runs there, only for a sender that runs as this user.
  core::Error Listen(std::function<void(const std::vector<std::string>&)> received);

  // Second instance: gives `args` to the running one, waiting up to `waitMs`
  // for its pipe to appear (it may be starting). Only to a process of this
  // user, in this session (errOtherSession, errHeldByOther otherwise).
  core::Error HandOver(const std::vector<std::string>& args, DWORD waitMs = 10000);

  // The key of the pipe: "<id>-<user SID>".
  const std::wstring& Key() const { return key_; }
  // The lock file's path.
  const std::wstring& Path() const { return path_; }

 private:
  InstanceLock() = default;
  static LRESULT CALLBACK wndProc(HWND h, UINT msg, WPARAM w, LPARAM l);
  void serve(HANDLE pipe);
  void take(HANDLE pipe, OVERLAPPED* ov);
  void drain();

  std::wstring key_, path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HWND window_ = nullptr;
  HANDLE stop_ = nullptr;  // set when the lock goes away: the pipe's thread ends
  std::thread server_;
  std::function<void(const std::vector<std::string>&)> received_;  // the window's thread
  std::mutex mu_;                                                  // guards arrived_
  std::deque<std::vector<std::string>> arrived_;
};

// The pipe's name for a key.
std::wstring PipeName(const std::wstring& key);

// Whether process `pid` runs as the user of this process (its token's user
// SID). False when it can't be told: an ended process, one that can't be
// opened.
bool ProcessRunsAsThisUser(DWORD pid);

// The arguments travel as UTF-8 texts, each ended by a zero byte.
std::string PackArgs(const std::vector<std::string>& args);
std::vector<std::string> UnpackArgs(std::string_view data);

}  // namespace platform::win
