#include "cloud/settings.h"

#include <stdexcept>

#include "cloud/store.h"
#include "core/file.h"
#include "core/log.h"

namespace cloud {

namespace {
std::string settingsPath(const std::string& dir) { return core::JoinPath(dir, std::string(kSettingsFile)); }
}  // namespace

nlohmann::ordered_json toJSON(const Settings& s) {
  nlohmann::ordered_json j;
  j["start_with_windows"] = s.StartAtLogin;
  j["notify"] = s.Notify;
  return j;
}

void mergeJSON(const nlohmann::json& j, Settings& s) {
  if (j.is_null()) return;
  if (!j.is_object()) throw std::runtime_error("settings.json: not a JSON object");
  auto flag = [&](const char* name, bool& out) {
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) return;
    if (!it->is_boolean()) throw std::runtime_error(std::string("settings.json: \"") + name + "\" is not a boolean");
    out = it->get<bool>();
  };
  flag("start_with_windows", s.StartAtLogin);
  flag("notify", s.Notify);
}

nlohmann::ordered_json toJSON(const Nav& n) {
  nlohmann::ordered_json j;
  j["seq"] = n.Seq;
  if (!n.Page.empty()) j["page"] = n.Page;
  if (!n.ID.empty()) j["id"] = n.ID;
  return j;
}

core::Result<Settings> LoadSettings(const std::string& dir) {
  Settings s;
  std::string path = settingsPath(dir);
  if (auto err = readJSON(path, s)) {
    if (err.Is(errNotExist)) return Settings{};
    // Decoding errors do not name the file; the start-up message should.
    if (err.Message().find(path) == std::string::npos) return core::Wrapf(err, path);
    return err;
  }
  return s;
}

Settings loadSettingsOrDefaults(const std::string& dir, std::string& notice) {
  notice.clear();
  auto loaded = LoadSettings(dir);
  if (loaded.ok()) return loaded.value;
  const std::string path = settingsPath(dir), aside = path + ".damaged";
  if (auto err = core::RenameDurably(path, aside)) {
    // Still start: the next save replaces the file anyway.
    core::Logf("%s; starting with the default settings (moving it aside failed: %s)", loaded.err.Message().c_str(),
               err.Message().c_str());
  } else {
    core::Logf("%s; starting with the default settings, the file was moved to %s", loaded.err.Message().c_str(),
               aside.c_str());
  }
  notice = kSettingsResetText;
  return Settings{};
}

core::Error SaveSettings(const std::string& dir, bool startAtLogin, bool notify) {
  return writeJSON(settingsPath(dir), toJSON(Settings{startAtLogin, notify}));
}

}  // namespace cloud
