#pragma once
// The data directory and the two JSON file helpers through which every read
// and write of its files goes, and the choice of the service's base URL.
#include <nlohmann/json.hpp>
#include <string>

#include "core/error.h"

namespace cloud {

// Returned (wrapped) by ReadJson when the file does not exist.
extern const core::Error errNotExist;

// $XDG_CONFIG_HOME/Tarnwick, else $HOME/.config/Tarnwick; %APPDATA%\Tarnwick on
// Windows. Not created here.
core::Result<std::string> Dir();

// The whole file, or errNotExist / the system's error.
core::Result<std::string> ReadFile(const std::string& path);

// Reads the file and merges its JSON into `target` through
// `void MergeJson(const nlohmann::json&, T&)`: members the file lacks keep the
// target's values; unknown members are ignored. A decoding failure returns the
// decoder's error.
template <class T>
core::Error ReadJson(const std::string& path, T& target) {
  auto text = ReadFile(path);
  if (!text.Ok()) return text.err;
  try {
    auto j = nlohmann::json::parse(text.value);
    MergeJson(j, target);
  } catch (const std::exception& e) {
    return core::Error::New(e.what());
  }
  return {};
}

// Durable, atomic write (core::WriteFileAtomic): parent folders 0700,
// "<path>.tmp" 0600 synced, two-space indent, no trailing newline, then
// renamed over `path` and the folder synced.
core::Error WriteJson(const std::string& path, const nlohmann::ordered_json& value);

// TARNWICK_URL trimmed and without trailing "/", else the built-in default.
std::string SiteFromEnv();
// `s` with every trailing "/" removed.
std::string TrimSlashes(std::string s);

}  // namespace cloud
