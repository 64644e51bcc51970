#include "cloud/watcher.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace cloud {

namespace {

using json = nlohmann::json;

bool hasBOM(std::string_view body) { return body.starts_with("\xEF\xBB\xBF"); }

std::string notJSON(const char* answer) {
  return std::string("the ") + answer + " answer of Tarnwick isn't valid JSON; the last good one is kept";
}

// A strict reader of one JSON text (RFC 8259) over the bytes of an answer:
// it checks everything it passes over (grammar, escapes, UTF-8) and decodes
// only the strings it is asked for. Nesting is followed with an explicit
// stack, so no input can exhaust the call stack.
class scanner {
 public:
  explicit scanner(std::string_view s) : begin_(s.data()), p_(s.data()), end_(s.data() + s.size()) {}

  size_t offset() const { return static_cast<size_t>(p_ - begin_); }

  // Skips white space; true when a byte follows.
  bool more() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    return p_ < end_;
  }
  bool peek(char c) { return more() && *p_ == c; }
  bool startsNumber() { return more() && (*p_ == '-' || digit(*p_)); }
  bool eat(char c) {
    if (!peek(c)) return false;
    ++p_;
    return true;
  }
  // Nothing but white space is left.
  bool done() { return !more(); }

  bool literal(std::string_view word) {
    if (!more() || static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }

  // A string at the current position; decoded into `out` when given.
  bool string(std::string* out) {
    if (!eat('"')) return false;
    for (;;) {
      const char* run = p_;
      while (p_ < end_) {
        auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      if (out) out->append(run, p_);
      if (p_ >= end_) return false;
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      const char* start = p_;
      if (!utf8()) return false;
      if (out) out->append(start, p_);
    }
  }

  // A number; `whole` receives it when it is an integer that fits.
  bool number(std::optional<int64_t>* whole) {
    if (!more()) return false;
    const char* start = p_;
    bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ >= end_ || !digit(*p_)) return false;
    bool integral = true;
    if (*p_ == '0') ++p_;
    else digits();
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ >= end_ || !digit(*p_)) return false;
      digits();
      integral = false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_ || !digit(*p_)) return false;
      digits();
      integral = false;
    }
    if (whole) {
      whole->reset();
      if (integral) {
        int64_t v = 0;
        auto [q, ec] = std::from_chars(start, p_, v);
        if (ec == std::errc() && q == p_) *whole = v;
      }
    }
    return true;
  }

  // Any one value.
  bool skip() {
    stack_.clear();
    for (;;) {
      if (!more()) return false;
      switch (*p_) {
        case '{':
          ++p_;
          if (eat('}')) break;
          stack_.push_back('}');
          if (!member()) return false;
          continue;
        case '[':
          ++p_;
          if (eat(']')) break;
          stack_.push_back(']');
          continue;
        case '"':
          if (!string(nullptr)) return false;
          break;
        case 't':
          if (!literal("true")) return false;
          break;
        case 'f':
          if (!literal("false")) return false;
          break;
        case 'n':
          if (!literal("null")) return false;
          break;
        default:
          if (!number(nullptr)) return false;
      }
      // After a value: close what ends here, or go on after a comma.
      for (;;) {
        if (stack_.empty()) return true;
        if (eat(',')) {
          if (stack_.back() == '}' && !member()) return false;
          break;
        }
        if (!eat(stack_.back())) return false;
        stack_.pop_back();
      }
    }
  }

  // A member's key and its colon.
  bool key(std::string* out) { return peek('"') && string(out) && eat(':'); }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  void digits() {
    while (p_ < end_ && digit(*p_)) ++p_;
  }
  bool member() { return key(nullptr); }

  bool hex4(uint32_t& v) {
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *p_++;
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // After a backslash.
  bool escape(std::string* out) {
    ++p_;
    if (p_ >= end_) return false;
    char c = *p_++;
    char plain = 0;
    switch (c) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return false;
    }
    if (plain) {
      if (out) out->push_back(plain);
      return true;
    }
    uint32_t cp;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) appendUTF8(*out, cp);
    return true;
  }

  static void appendUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // One well-formed UTF-8 sequence of two to four bytes (no overlong forms,
  // no surrogates, nothing above U+10FFFF).
  bool utf8() {
    auto b = [&](ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
    auto cont = [&](ptrdiff_t i, unsigned lo = 0x80, unsigned hi = 0xBF) { return b(i) >= lo && b(i) <= hi; };
    unsigned c = b(0);
    ptrdiff_t left = end_ - p_;
    int n;
    bool ok;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
      ok = left >= 2 && cont(1);
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      ok = left >= 3 && cont(1, lo, hi) && cont(2);
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      ok = left >= 4 && cont(1, lo, hi) && cont(2) && cont(3);
    } else {
      return false;
    }
    if (ok) p_ += n;
    return ok;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::string stack_;  // the closing bracket of each open container
};

RawJSON share(std::string&& body) { return std::make_shared<const std::string>(std::move(body)); }

bool empty(const RawJSON& r) { return !r || r->empty(); }

std::string invalidAt(const scanner& s) { return "it is not valid JSON (at byte " + std::to_string(s.offset()) + ")"; }

enum class got { ok, invalid, wrongType };

got text(scanner& s, std::string& into) {
  if (s.peek('"')) {
    into.clear();
    return s.string(&into) ? got::ok : got::invalid;
  }
  return s.literal("null") ? got::ok : got::wrongType;  // null leaves the zero value
}

got flag(scanner& s, bool& into) {
  if (s.literal("true")) into = true;
  else if (s.literal("false")) into = false;
  else if (!s.literal("null")) return got::wrongType;
  return got::ok;
}

got nullableText(scanner& s, std::optional<std::string>& into) {
  if (s.literal("null")) {
    into.reset();
    return got::ok;
  }
  if (!s.peek('"')) return got::wrongType;
  into.emplace();
  return s.string(&*into) ? got::ok : got::invalid;
}

}  // namespace

core::Result<std::vector<monitorStatus>> decodeMonitors(std::string_view body) {
  auto fail = [](const std::string& problem) {
    return core::Error::New("the monitors answer could not be read: " + problem);
  };
  scanner s(body);
  if (hasBOM(body)) return fail(invalidAt(s));
  // Says what is wrong with the value at the current position.
  auto notA = [&](const char* what) {
    scanner rest = s;
    return fail(rest.skip() ? what : invalidAt(rest));
  };
  if (!s.peek('[')) return notA("it is not a list");
  s.eat('[');
  std::vector<monitorStatus> out;
  std::string key;
  if (!s.eat(']')) {
    for (;;) {
      if (!s.peek('{')) return notA("an element is not an object");
      s.eat('{');
      auto& m = out.emplace_back();
      if (!s.eat('}')) {
        for (;;) {
          key.clear();
          if (!s.key(&key)) return fail(invalidAt(s));
          got g = got::ok;
          const char* kind = "a text";
          if (key == "id") g = text(s, m.ID);
          else if (key == "name") g = text(s, m.Name);
          else if (key == "url") g = text(s, m.URL);
          else if (key == "status") g = text(s, m.Status);
          else if (key == "paused") g = flag(s, m.Paused), kind = "true or false";
          else if (key == "maintenance") g = flag(s, m.Maintenance), kind = "true or false";
          else if (key == "last_error") g = nullableText(s, m.LastError), kind = "a text or null";
          else if (!s.skip()) g = got::invalid;
          if (g == got::invalid) return fail(invalidAt(s));
          if (g == got::wrongType)
            return fail("monitor " + std::to_string(out.size()) + ": \"" + key + "\" is not " + kind);
          if (s.eat(',')) continue;
          if (s.eat('}')) break;
          return fail(invalidAt(s));
        }
      }
      if (s.eat(',')) continue;
      if (s.eat(']')) break;
      return fail(invalidAt(s));
    }
  }
  if (!s.done()) return fail(invalidAt(s));
  return out;
}

namespace {

// Fills `out`; false when the body is not valid JSON.
bool readIncidents(std::string_view body, std::unordered_map<std::string, int64_t>& out) {
  if (hasBOM(body)) return false;
  scanner s(body);
  if (!s.peek('[')) return s.skip() && s.done();  // another shape: no incidents
  s.eat('[');
  std::string key;
  if (!s.eat(']')) {
    for (;;) {
      if (!s.peek('{')) {
        if (!s.skip()) return false;
      } else {
        s.eat('{');
        openIncident inc;
        bool usable = true;  // no member of ours has the wrong type
        if (!s.eat('}')) {
          for (;;) {
            key.clear();
            if (!s.key(&key)) return false;
            got g = got::ok;
            if (key == "id") {
              std::optional<int64_t> whole;
              if (s.startsNumber()) {
                if (!s.number(&whole)) return false;
                if (whole) inc.ID = *whole;
                else usable = false;
              } else {
                g = got::wrongType;
              }
            } else if (key == "monitor_id") {
              g = s.peek('"') ? text(s, inc.MonitorID) : got::wrongType;
            } else if (key == "resolved_at") {
              g = nullableText(s, inc.ResolvedAt);
            } else if (!s.skip()) {
              return false;
            }
            if (g == got::invalid) return false;
            if (g == got::wrongType) {
              usable = false;
              if (!s.skip()) return false;
            }
            if (s.eat(',')) continue;
            if (s.eat('}')) break;
            return false;
          }
        }
        if (usable && !inc.ResolvedAt) out.try_emplace(std::move(inc.MonitorID), inc.ID);
      }
      if (s.eat(',')) continue;
      if (s.eat(']')) break;
      return false;
    }
  }
  return s.done();
}

}  // namespace

std::unordered_map<std::string, int64_t> openIncidents(std::string_view body, bool* validJSON) {
  std::unordered_map<std::string, int64_t> out;
  bool ok = readIncidents(body, out);
  if (!ok) out.clear();
  if (validJSON) *validJSON = ok;
  return out;
}

bool validJSON(std::string_view body) {
  scanner s(body);
  return !hasBOM(body) && s.skip() && s.done();
}

void AppendJSON(std::string& out, const Data& d) {
  out += '{';
  bool first = true;
  auto member = [&](const char* name) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += name;
    out += "\":";
  };
  auto raw = [&](const char* name, const RawJSON& r) {
    if (empty(r)) return;
    member(name);
    out += *r;
  };
  raw("workspace", d.Workspace);
  raw("monitors", d.Monitors);
  raw("incidents", d.Incidents);
  if (d.FetchedAt) {
    member("fetched_at");
    out += '"';
    out += core::FormatRFC3339(*d.FetchedAt);
    out += '"';
  }
  if (!d.Error.empty()) {
    member("error");
    out += json(d.Error).dump(-1, ' ', false, json::error_handler_t::replace);
  }
  out += '}';
}

Watcher::Watcher(std::shared_ptr<Client> c) : client(std::move(c)) {}

void Watcher::Refresh() { wake->put(); }

Data Watcher::Data() const {
  std::lock_guard lk(mu);
  return data;
}

Summary Watcher::Summary() const {
  std::lock_guard lk(mu);
  return summary;
}

void Watcher::Run(const core::ContextPtr& ctx) {
  using clock = std::chrono::steady_clock;
  auto slot = wake;  // the context may end on another thread after Run returns
  uint64_t reg = ctx->AfterDone([slot] { slot->put(); });
  auto period = std::max<clock::duration>(tick, std::chrono::milliseconds(1));
  auto next = clock::now() + period;
  for (;;) {
    poll(ctx);
    if (ctx->Done()) break;
    // A wake taken here covers every Refresh made until now; one made from
    // now on fills the slot again and causes one more poll.
    if (slot->sem.try_acquire_until(next)) slot->pending.store(false);
    if (ctx->Done()) break;
    // A tick that fell due (during the poll or the wait) is used up by the
    // coming poll; later ones are counted from the schedule, not piled up.
    auto now = clock::now();
    if (now >= next) next += period * ((now - next) / period + 1);
  }
  ctx->StopAfterDone(reg);
}

void Watcher::poll(const core::ContextPtr& ctx) {
  using clock = std::chrono::steady_clock;
  auto account = client->Account();

  std::shared_ptr<const statusMap> old;
  std::optional<clock::time_point> fetchedWorkspace;
  uint64_t g;
  cloud::Data forgotten;  // released after mu
  std::shared_ptr<const statusMap> forgottenStatuses;
  {
    std::lock_guard lk(mu);
    if (account.Generation != gen || !account.SignedIn) {
      forgotten = std::exchange(data, {});
      forgottenStatuses = std::exchange(statuses, nullptr);
      summary = {};
      workspaceAt.reset();
      gen = account.Generation;
    }
    old = statuses;
    fetchedWorkspace = workspaceAt;
    g = gen;
  }
  if (!account.SignedIn) return;

  bool needWorkspace = !fetchedWorkspace || clock::now() - *fetchedWorkspace > workspaceAge;
  const std::string base = "/workspaces/" + account.WorkspaceID;
  answers a;
  core::Error err;
  auto get = [&](const std::string& path, RawJSON& into) {
    if (err) return;
    auto r = client->Do(ctx, "GET", path);
    if (r.err) err = r.err;
    else into = share(std::move(r.value));
  };
  if (needWorkspace) {
    get(base, a.workspace);
    a.workspaceFetched = !err;
  }
  get(base + "/monitors", a.monitors);
  get(base + "/incidents", a.incidents);

  if (ctx->Done() || err.Is(core::ErrCanceled) || err.Is(core::ErrDeadlineExceeded)) return;

  prepared p;
  if (err) p.err = err;
  else p = prepare(std::move(a), old);
  auto events = commit(std::move(p), old, g, nullptr);
  if (notify)
    for (const auto& e : events) notify(e);
}

Watcher::prepared Watcher::prepare(answers a, const std::shared_ptr<const statusMap>& old) const {
  prepared p;
  auto monitors = decodeMonitors(a.monitors ? std::string_view(*a.monitors) : std::string_view());
  if (monitors.err) {
    p.err = monitors.err;
    return p;
  }
  p.ok = true;
  p.monitors = std::move(monitors.value);
  bool incidentsValid = false;
  p.open = openIncidents(a.incidents ? std::string_view(*a.incidents) : std::string_view(), &incidentsValid);
  // Only valid JSON is kept, since the bodies are spliced into the state
  // answer. An answer that isn't keeps the last good one in place and is
  // recorded as the error; a workspace that isn't is asked for again on the
  // next poll instead of after the usual wait.
  if (!incidentsValid) {
    a.incidents = nullptr;
    p.warning = notJSON("incidents");
  }
  if (a.workspaceFetched && !(a.workspace && validJSON(*a.workspace))) {
    a.workspace = nullptr;
    a.workspaceFetched = false;
    p.workspaceAgain = true;
    p.warning = notJSON("workspace");
  }
  p.raw = std::move(a);
  p.result = diff(p.monitors, p.open, old.get());
  return p;
}

std::vector<Event> Watcher::commit(prepared p, const std::shared_ptr<const statusMap>& old, uint64_t g,
                                   std::chrono::nanoseconds* held) {
  using clock = std::chrono::steady_clock;
  cloud::Data replaced;  // released after mu
  std::shared_ptr<const statusMap> replacedStatuses;
  std::unique_lock lk(mu);
  auto start = held ? clock::now() : clock::time_point{};
  // The session changed while the requests ran: the answers belong to another.
  if (client->Account().Generation != gen || gen != g) return {};
  if (!p.ok) {
    // A sign-out shows as a reset in the next poll.
    if (!p.err.Is(errSignedOut)) data.Error = p.err.Message();
    return {};
  }
  // Another poll stored its answers since this one read the statuses.
  if (statuses != old) p.result = diff(p.monitors, p.open, statuses.get());

  auto wall = std::chrono::system_clock::now();
  auto now = clock::now();
  replaced = data;
  if (p.raw.workspaceFetched) {
    data.Workspace = std::move(p.raw.workspace);
    workspaceAt = now;
  } else if (p.workspaceAgain) {
    workspaceAt.reset();
  }
  data.Monitors = std::move(p.raw.monitors);
  if (p.raw.incidents) data.Incidents = std::move(p.raw.incidents);
  data.FetchedAt = core::SysTime(wall.time_since_epoch());
  data.Error = std::move(p.warning);
  replacedStatuses = std::exchange(statuses, std::move(p.result.statuses));
  summary = p.result.summary;
  if (held) *held = clock::now() - start;
  lk.unlock();
  return std::move(p.result.events);
}

std::vector<Event> Watcher::process(RawJSON workspace, RawJSON monitors, RawJSON incidents,
                                    std::chrono::nanoseconds* unlocked, std::chrono::nanoseconds* locked) {
  using clock = std::chrono::steady_clock;
  std::shared_ptr<const statusMap> old;
  uint64_t g;
  {
    std::lock_guard lk(mu);
    old = statuses;
    g = gen;
  }
  auto t0 = clock::now();
  answers a{workspace != nullptr, std::move(workspace), std::move(monitors), std::move(incidents)};
  auto p = prepare(std::move(a), old);
  if (unlocked) *unlocked = clock::now() - t0;
  return commit(std::move(p), old, g, locked);
}

Watcher::diffResult Watcher::diff(const std::vector<monitorStatus>& monitors,
                                  const std::unordered_map<std::string, int64_t>& open, const statusMap* old) {
  diffResult r;
  auto next = std::make_shared<statusMap>();
  next->reserve(monitors.size());
  r.summary.SignedIn = true;
  r.summary.Total = static_cast<int>(monitors.size());
  for (const auto& m : monitors) {
    bool quiet = m.Paused || m.Maintenance;
    if (m.Status == "down" && !quiet) ++r.summary.Down;
    (*next)[m.ID] = m.Status;
    if (!old || quiet) continue;
    auto was = old->find(m.ID);
    if (was == old->end() || was->second == m.Status) continue;
    if (m.Status == "down") {
      Event e{m.ID, m.Name, m.URL};
      e.Reason = m.LastError && !m.LastError->empty() ? *m.LastError : kNoReasonText;
      if (auto it = open.find(m.ID); it != open.end()) e.IncidentID = it->second;
      r.events.push_back(std::move(e));
    } else if (m.Status == "up" && was->second == "down") {
      Event e{m.ID, m.Name, m.URL};
      e.Up = true;
      r.events.push_back(std::move(e));
    }
  }
  r.statuses = std::move(next);
  return r;
}

}  // namespace cloud
