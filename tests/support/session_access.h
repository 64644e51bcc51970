#pragma once
// The one way the suites and benchmarks reach inside a cloud::Session: its
// client, sign-in, watcher and snoozes, and the age after which a navigation is stale.
#include <chrono>

#include "cloud/session.h"

namespace cloud {

struct SessionTestAccess {
  static cloud::Client& ClientOf(Session& s) { return *s.client_; }
  static cloud::BrowserSignIn& SignInOf(Session& s) { return *s.signIn_; }
  static cloud::Watcher& WatcherOf(Session& s) { return *s.watcher_; }
  static cloud::Snoozes& SnoozesOf(Session& s) { return *s.snoozes_; }
  static void SetNavFresh(Session& s, std::chrono::milliseconds age) { s.navFresh_ = age; }
};

}  // namespace cloud
