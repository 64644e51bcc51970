#pragma once
// Protection of the refresh token for the current user: AES-256-GCM under a
// random per-user key kept outside the data directory, in a 0600 file under
// $XDG_DATA_HOME/Tarnwick (default ~/.local/share/Tarnwick). Anything
// protected under another key, or altered, fails to open.
#include <string>
#include <string_view>

#include "core/error.h"

namespace cloud {

// Protects (`protect` true) or unprotects `data`. Empty in gives empty out.
core::Result<std::string> dpapi(std::string_view data, bool protect);

// Where the key lives; created on first use.
core::Result<std::string> protectionKeyPath();

}  // namespace cloud
