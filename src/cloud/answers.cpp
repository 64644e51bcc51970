// Decoding of the service's answers that the watcher reads: the monitors and
// incidents lists, read with the strict scanner so a malformed answer is
// refused with the place of the fault.
#include "cloud/answers.h"

#include "cloud/json_scan.h"

namespace cloud {

namespace {

bool hasBOM(std::string_view body) { return body.starts_with("\xEF\xBB\xBF"); }

std::string invalidAt(const JSONScanner& s) {
  return "it is not valid JSON (at byte " + std::to_string(s.offset()) + ")";
}

enum class got { ok, invalid, wrongType };

got text(JSONScanner& s, std::string& into) {
  if (s.peek('"')) {
    into.clear();
    return s.string(&into) ? got::ok : got::invalid;
  }
  return s.literal("null") ? got::ok : got::wrongType;  // null leaves the zero value
}

got flag(JSONScanner& s, bool& into) {
  if (s.literal("true"))
    into = true;
  else if (s.literal("false"))
    into = false;
  else if (!s.literal("null"))
    return got::wrongType;
  return got::ok;
}

got nullableText(JSONScanner& s, std::optional<std::string>& into) {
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
  JSONScanner s(body);
  if (hasBOM(body)) return fail(invalidAt(s));
  // Says what is wrong with the value at the current position.
  auto notA = [&](const char* what) {
    JSONScanner rest = s;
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
          if (key == "id")
            g = text(s, m.ID);
          else if (key == "name")
            g = text(s, m.Name);
          else if (key == "url")
            g = text(s, m.URL);
          else if (key == "status")
            g = text(s, m.Status);
          else if (key == "paused")
            g = flag(s, m.Paused), kind = "true or false";
          else if (key == "maintenance")
            g = flag(s, m.Maintenance), kind = "true or false";
          else if (key == "last_error")
            g = nullableText(s, m.LastError), kind = "a text or null";
          else if (!s.skip())
            g = got::invalid;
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
  JSONScanner s(body);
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
                if (whole)
                  inc.ID = *whole;
                else
                  usable = false;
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
  JSONScanner s(body);
  return !hasBOM(body) && s.skip() && s.done();
}

}  // namespace cloud
