#pragma once
// The one way the suites reach inside a cloud::Client: keeping tokens and
// ending a session of a given generation as a refresh would.
#include <cstdint>
#include <string>

#include "cloud/client.h"

namespace cloud {

struct ClientTestAccess {
  static core::Error Store(Client& c, bool first, const std::string& access, const std::string& refresh,
                           long long expiresIn, const std::string& scope, const std::string& workspaceID) {
    return c.store(first, access, refresh, expiresIn, scope, workspaceID);
  }
  static void EndSession(Client& c, uint64_t generation) { c.endSession(generation); }
  // Calls the owner's `ended` as a session ended by the service would.
  static void RaiseEnded(Client& c) { c.callbacks_.ended(); }
};

}  // namespace cloud
