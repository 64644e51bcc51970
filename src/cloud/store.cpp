#include "cloud/store.h"

#include <cstdlib>

#include "cloud/contract.h"
#include "cloud/sys/shared.h"
#include "core/file.h"

namespace cloud {

const core::Error errNotExist = core::Error::New("file does not exist");

namespace {

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

core::Error sys::NotExistError(const std::string& path) {
  return core::Error::Wrap("open " + path + ": no such file or directory", errNotExist);
}

core::Error WriteJson(const std::string& path, const nlohmann::ordered_json& value) {
  if (auto err = core::MkdirAll(core::ParentDir(path), 0700)) return err;
  std::string data;
  try {
    data = value.dump(2);
  } catch (const std::exception& e) {
    return core::Error::New(e.what());
  }
  return core::WriteFileAtomic(path, data, 0600);
}

std::string TrimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string SiteFromEnv() {
  std::string v = envOr("TARNWICK_URL");
  const char* ws = " \t\r\n\v\f";
  size_t b = v.find_first_not_of(ws);
  if (b == std::string::npos) return std::string(kDefaultSite);
  size_t e = v.find_last_not_of(ws);
  v = v.substr(b, e - b + 1);
  v = TrimSlashes(v);
  // A value made only of slashes leaves nothing usable.
  if (v.empty()) return std::string(kDefaultSite);
  return v;
}

}  // namespace cloud
