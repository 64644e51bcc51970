#include "cloud/state_change.h"

#include <algorithm>
#include <array>
#include <deque>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "cloud/crypto.h"
#include "core/timefmt.h"

namespace cloud {

namespace {

std::string small(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool empty(const RawJSON& r) { return !r || r->empty(); }

// The texts of a state's parts but the monitor list, by name, as StateJson
// and AppendJSON write them. Texts of the raw answers are viewed, not copied.
struct Parts {
  std::deque<std::string> owned;
  std::vector<std::pair<std::string, std::string_view>> list;

  void Add(std::string name, std::string text) {
    owned.push_back(std::move(text));
    list.emplace_back(std::move(name), owned.back());
  }
  void View(std::string name, const RawJSON& raw) {
    if (!empty(raw)) list.emplace_back(std::move(name), *raw);
  }
  const std::string_view* Find(std::string_view name) const {
    for (const auto& [n, t] : list) {
      if (n == name) return &t;
    }
    return nullptr;
  }
};

Parts partsOf(const State& s) {
  Parts p;
  p.Add("account", small(ToJson(s.account)));
  p.Add("login", small(ToJson(s.login)));
  p.Add("settings", small(ToJson(s.settings)));
  p.Add("nav", small(ToJson(s.nav)));
  nlohmann::ordered_json snoozes = nlohmann::ordered_json::object();
  for (const auto& [id, z] : s.snoozes) snoozes[id] = ToJson(z);
  p.Add("snoozes", small(snoozes));
  p.Add("site", small(s.site));
  p.Add("version", small(s.version));
  p.Add("platform", small(s.platform));
  p.View("data.workspace", s.data.workspace);
  p.View("data.incidents", s.data.incidents);
  if (s.data.fetchedAt) p.Add("data.fetched_at", small(core::FormatRFC3339(*s.data.fetchedAt)));
  if (!s.data.error.empty()) p.Add("data.error", small(s.data.error));
  if (s.data.offline) p.Add("data.offline", "true");
  if (s.data.retryAt) p.Add("data.retry_at", small(core::FormatRFC3339(*s.data.retryAt)));
  return p;
}

std::array<RawJSON, 3> rawsOf(const Data& d) { return {d.workspace, d.monitors, d.incidents}; }

const std::string* digestOf(const StateSnapshot& s, std::string_view name) {
  for (const auto& [n, d] : s.digests) {
    if (n == name) return &d;
  }
  return nullptr;
}

void appendText(std::string& out, std::string_view s) { out += small(std::string(s)); }

// Appends the ids as a JSON list.
template <class Ids>
void appendIds(std::string& out, const Ids& ids) {
  out += '[';
  bool first = true;
  for (const auto& id : ids) {
    if (!first) out += ',';
    first = false;
    appendText(out, id);
  }
  out += ']';
}

// The "monitors" member between two keyed lists, `to` with its text;
// empty when nothing changed.
std::string listChange(const MonitorList& from, const MonitorList& to, std::string_view toText) {
  std::string changed;
  size_t nChanged = 0;
  for (const auto& e : to.entries) {
    // A monitor whose text has stayed the same since a poll no later than
    // `from`'s is the one the page holds.
    if (e.since <= from.poll && from.index.contains(e.id)) continue;
    changed += nChanged++ ? "," : "";
    changed += toText.substr(e.at, e.size);
  }
  std::vector<std::string_view> removed;
  for (const auto& e : from.entries) {
    if (!to.index.contains(e.id)) removed.push_back(e.id);
  }
  bool reordered = from.entries.size() != to.entries.size();
  for (size_t i = 0; !reordered && i < to.entries.size(); ++i) reordered = from.entries[i].id != to.entries[i].id;
  if (nChanged == 0 && removed.empty() && !reordered) return {};
  std::string out = "{\"changed\":[";
  out += changed;
  out += "],\"removed\":";
  appendIds(out, removed);
  if (reordered) {
    out += ",\"order\":[";
    for (size_t i = 0; i < to.entries.size(); ++i) {
      if (i) out += ',';
      appendText(out, to.entries[i].id);
    }
    out += ']';
  }
  out += '}';
  return out;
}

}  // namespace

StateSnapshotPtr StateHistory::Current(const State& st, std::string* body) {
  State bare = st;
  bare.data.workspace = bare.data.monitors = bare.data.incidents = nullptr;
  std::string rest = StateJson(bare);
  const auto now = rawsOf(st.data);
  {
    std::lock_guard lk(mu_);
    bool same = !kept_.empty() && rest == rest_;
    for (size_t i = 0; same && i < now.size(); ++i) {
      same = had_[i] ? now[i] != nullptr && raws_[i].lock() == now[i] : now[i] == nullptr;
    }
    if (same) return kept_.back();
  }
  *body = StateJson(st);
  auto snap = std::make_shared<StateSnapshot>();
  snap->tag = StateTag(*body);
  if (!empty(st.data.monitors)) snap->monitors = st.data.monitorList;
  const Parts parts = partsOf(st);
  snap->digests.reserve(parts.list.size());
  for (const auto& [name, text] : parts.list) snap->digests.emplace_back(name, Sha256(text));
  std::lock_guard lk(mu_);
  for (size_t i = 0; i < now.size(); ++i) {
    raws_[i] = now[i];
    had_[i] = now[i] != nullptr;
  }
  rest_ = std::move(rest);
  keep(snap);
  return snap;
}

void StateHistory::keep(StateSnapshotPtr snap) {
  kept_.push_back(std::move(snap));
  // From the newest back: stop at the tag or the list that is one too many.
  size_t lists = 0, n = 0;
  const MonitorList* last = nullptr;
  bool first = true;
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it, ++n) {
    const MonitorList* l = (*it)->monitors.get();
    if (first || l != last) {
      if (l) ++lists;
      last = l;
      first = false;
    }
    if (n >= maxTags_ || lists > maxLists_) break;
  }
  while (kept_.size() > n) kept_.pop_front();
}

StateSnapshotPtr StateHistory::Find(std::string_view tag) const {
  std::lock_guard lk(mu_);
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
    if ((*it)->tag == tag) return *it;
  }
  return nullptr;
}

std::pair<size_t, size_t> StateHistory::Kept() const {
  std::lock_guard lk(mu_);
  std::unordered_set<const MonitorList*> lists;
  for (const auto& s : kept_) {
    if (s->monitors) lists.insert(s->monitors.get());
  }
  return {kept_.size(), lists.size()};
}

std::string StateChangeJson(const State& st, const StateSnapshot& from, const StateSnapshot& to) {
  const Parts parts = partsOf(st);
  std::string out = "{\"since\":";
  appendText(out, from.tag);
  out += ",\"tag\":";
  appendText(out, to.tag);
  std::string top, data;
  for (const auto& [name, text] : parts.list) {
    const std::string* was = digestOf(from, name);
    const std::string* now = digestOf(to, name);
    if (was && now && *was == *now) continue;
    const bool inData = name.starts_with("data.");
    std::string& into = inData ? data : top;
    into += into.empty() ? "" : ",";
    appendText(into, inData ? name.substr(5) : name);
    into += ':';
    into += text;
  }
  if (!top.empty()) out += ",\"parts\":{" + top + "}";
  if (!data.empty()) out += ",\"data\":{" + data + "}";
  std::vector<std::string> removed;
  for (const auto& [name, d] : from.digests) {
    if (name.starts_with("data.") && !parts.Find(name)) removed.push_back(name.substr(5));
  }
  std::string monitors;
  if (from.monitors != to.monitors) {
    if (!to.monitors) {
      removed.emplace_back("monitors");
    } else if (!from.monitors || !from.monitors->keyed || !to.monitors->keyed) {
      monitors = "{\"list\":" + *st.data.monitors + "}";
    } else {
      monitors = listChange(*from.monitors, *to.monitors, *st.data.monitors);
    }
  }
  if (!removed.empty()) {
    out += ",\"data_removed\":";
    appendIds(out, removed);
  }
  if (!monitors.empty()) out += ",\"monitors\":" + monitors;
  out += "}\n";
  return out;
}

}  // namespace cloud
