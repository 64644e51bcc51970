#include "cloud/monitor_list.h"

#include <atomic>
#include <nlohmann/json.hpp>

namespace cloud {

namespace {

std::atomic<uint64_t> polls{0};

}  // namespace

core::Result<ReadList> ReadMonitorList(std::string_view body, const std::vector<MonitorStatus>& statuses,
                                       const MonitorList* previous, std::string_view previousText) {
  using Json = nlohmann::json;  // members kept by key: written out again in key order
  Json all;
  try {
    all = Json::parse(body.begin(), body.end());
  } catch (const std::exception& e) {
    return core::Error::New(std::string("the monitors answer could not be read: ") + e.what());
  }
  if (!all.is_array() || all.size() != statuses.size()) {
    return core::Error::New("the monitors answer could not be read: it is not a list of monitors");
  }
  auto list = std::make_shared<MonitorList>();
  list->poll = ++polls;
  list->entries.reserve(all.size());
  list->index.reserve(all.size());
  list->keyed = true;
  std::string text;
  text.reserve(body.size() + 16 * all.size());
  text += '[';
  for (size_t i = 0; i < all.size(); ++i) {
    Json& m = all[i];
    if (!m.is_object()) return core::Error::New("the monitors answer could not be read: an element is not an object");
    m["down"] = IsDown(statuses[i]);
    auto& e = list->entries.emplace_back();
    if (auto it = m.find("id"); it != m.end() && it->is_string()) e.id = it->get<std::string>();
    if (i) text += ',';
    e.at = text.size();
    text += m.dump(-1, ' ', false, Json::error_handler_t::replace);
    e.size = text.size() - e.at;
    e.since = list->poll;
    if (previous && previous->keyed && !e.id.empty()) {
      if (auto was = previous->index.find(e.id); was != previous->index.end()) {
        const auto& old = previous->entries[was->second];
        if (old.at + old.size <= previousText.size() &&
            previousText.substr(old.at, old.size) == std::string_view(text).substr(e.at, e.size)) {
          e.since = old.since;
        }
      }
    }
    if (e.id.empty() || !list->index.emplace(e.id, i).second) list->keyed = false;
  }
  text += ']';
  if (!list->keyed) list->index.clear();
  return ReadList{std::move(list), std::make_shared<const std::string>(std::move(text))};
}

}  // namespace cloud
