#pragma once
// The agent's two switches, kept in "settings.json" in the data directory,
// and the navigation request that the shell leaves for the dashboard.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/error.h"

namespace cloud {

struct Settings {
  bool startAtLogin = true;  // "start_with_windows" in stored files and the local API, on every system
  bool notify = true;        // "notify"
  friend bool operator==(const Settings&, const Settings&) = default;
};
nlohmann::ordered_json ToJson(const Settings& s);
// Members the JSON lacks (or holds as null) keep their value; a member of
// another type throws.
void MergeJson(const nlohmann::json& j, Settings& s);

// The last navigation request. Seq counts the requests since start.
struct Nav {
  uint64_t seq = 0;  // "seq", always written
  std::string page;  // "page", left out when empty
  std::string id;    // "id", left out when empty
};
nlohmann::ordered_json ToJson(const Nav& n);

inline constexpr const char* kSettingsFile = "settings.json";

// The settings in `dir`, or the defaults when the file does not exist. Any
// other failure (unreadable, malformed, a member of the wrong type) is returned.
core::Result<Settings> LoadSettings(const std::string& dir);
// For start-up, which must not fail on a bad file: the settings in `dir`, or
// the defaults when the file is missing or can't be read or decoded. Such a
// file is moved aside to "settings.json.damaged" (replacing an older copy, so
// the newest is kept), the cause is logged, and `notice` receives a sentence
// for the user; it stays empty otherwise.
Settings LoadSettingsOrDefaults(const std::string& dir, std::string& notice);
inline constexpr const char* kSettingsResetTitle = "Your settings were reset";
inline constexpr const char* kSettingsResetText =
    "Tarnwick couldn't read its settings file and started with the default settings. The damaged file was kept "
    "as settings.json.damaged.";

// Writes both values to "settings.json" in `dir` (created when needed).
core::Error SaveSettings(const std::string& dir, bool startAtLogin, bool notify);

}  // namespace cloud
