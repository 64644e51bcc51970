/*
 * Keeps two boolean switches in a JSON file under a caller-given directory, and turns a navigation
 * request into JSON. Nothing is cached: each load or save builds the path from the directory
 * again. Loading starts from the defaults and lets the file override them. The start-up variant
 * wraps the plain load and turns its errors into defaults, a log line and a notice.
 */
#include "cloud/settings.h"

#include <stdexcept>

#include "cloud/store.h"
#include "core/file.h"
#include "core/log.h"

namespace cloud {

namespace {
std::string settingsPath(const std::string& dir) { return core::JoinPath(dir, std::string(kSettingsFile)); }
}  // namespace

nlohmann::ordered_json ToJson(const Settings& s) {
  nlohmann::ordered_json j;
  j["start_with_windows"] = s.startAtLogin;
  j["notify"] = s.notify;
  return j;
}

// For example, {"notify": false} changes notify and leaves startAtLogin as it was. The flags are
// applied in order, so a throw on the second leaves the first already changed; LoadSettings
// returns the error and drops such a half-filled value.
void MergeJson(const nlohmann::json& j, Settings& s) {
  if (j.is_null()) return;
  if (!j.is_object()) throw std::runtime_error("settings.json: not a JSON object");
  auto flag = [&](const char* name, bool& out) {
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) return;
    if (!it->is_boolean()) throw std::runtime_error(std::string("settings.json: \"") + name + "\" is not a boolean");
    out = it->get<bool>();
  };
  flag("start_with_windows", s.startAtLogin);
  flag("notify", s.notify);
}

nlohmann::ordered_json ToJson(const Nav& n) {
  nlohmann::ordered_json j;
  j["seq"] = n.seq;
  if (!n.page.empty()) j["page"] = n.page;
  if (!n.id.empty()) j["id"] = n.id;
  return j;
}

core::Result<Settings> LoadSettings(const std::string& dir) {
  Settings s;
  std::string path = settingsPath(dir);
  if (auto err = ReadJson(path, s)) {
    if (err.Is(errNotExist)) return Settings{};
    // Decoding errors do not name the file; the start-up message should.
    if (err.Message().find(path) == std::string::npos) return core::Wrapf(err, path);
    return err;
  }
  return s;
}

Settings LoadSettingsOrDefaults(const std::string& dir, std::string& notice) {
  // Cleared first, so that text from an earlier call can't pass for a reset in this one.
  notice.clear();
  auto loaded = LoadSettings(dir);
  if (loaded.Ok()) return loaded.value;
  const std::string path = settingsPath(dir), aside = path + ".damaged";
  if (auto err = core::RenameDurably(path, aside)) {
    // Still start: the next save replaces the file anyway.
    core::Logf("%s; starting with the default settings (moving it aside failed: %s)", loaded.err.Message().c_str(),
               err.Message().c_str());
  } else {
    core::Logf("%s; starting with the default settings, the file was moved to %s", loaded.err.Message().c_str(),
               aside.c_str());
  }
  // Set whether or not the move worked, since the defaults are used in both cases.
  notice = kSettingsResetText;
  return Settings{};
}

core::Error SaveSettings(const std::string& dir, bool startAtLogin, bool notify) {
  return WriteJson(settingsPath(dir), ToJson(Settings{startAtLogin, notify}));
}

}  // namespace cloud
