// Decoding of the service's answers that the watcher reads: the monitors and
// incidents lists, read with the strict scanner so a malformed answer is
// refused with the place of the fault.
#include "cloud/answers.h"

#include "cloud/json_scan.h"

namespace cloud {

namespace {

bool hasBOM(std::string_view body) { return body.starts_with("\xEF\xBB\xBF"); }

std::string invalidAt(const JSONScanner& s) {
  return "it is not valid JSON (at byte " + std::to_string(s.Offset()) + ")";
}

enum class Got { Ok, Invalid, WrongType };

Got text(JSONScanner& s, std::string& into) {
  if (s.Peek('"')) {
    into.clear();
    return s.String(&into) ? Got::Ok : Got::Invalid;
  }
  return s.Literal("null") ? Got::Ok : Got::WrongType;  // null leaves the zero value
}

Got flag(JSONScanner& s, bool& into) {
  if (s.Literal("true"))
    into = true;
  else if (s.Literal("false"))
    into = false;
  else if (!s.Literal("null"))
    return Got::WrongType;
  return Got::Ok;
}

Got nullableText(JSONScanner& s, std::optional<std::string>& into) {
  if (s.Literal("null")) {
    into.reset();
    return Got::Ok;
  }
  if (!s.Peek('"')) return Got::WrongType;
  into.emplace();
  return s.String(&*into) ? Got::Ok : Got::Invalid;
}

}  // namespace

core::Result<std::vector<MonitorStatus>> DecodeMonitors(std::string_view body) {
  auto fail = [](const std::string& problem) {
    return core::Error::New("the monitors answer could not be read: " + problem);
  };
  JSONScanner s(body);
  if (hasBOM(body)) return fail(invalidAt(s));
  // Says what is wrong with the value at the current position.
  auto notA = [&](const char* what) {
    JSONScanner rest = s;
    return fail(rest.Skip() ? what : invalidAt(rest));
  };
  if (!s.Peek('[')) return notA("it is not a list");
  s.Eat('[');
  std::vector<MonitorStatus> out;
  std::string key;
  if (!s.Eat(']')) {
    for (;;) {
      if (!s.Peek('{')) return notA("an element is not an object");
      s.Eat('{');
      auto& m = out.emplace_back();
      if (!s.Eat('}')) {
        for (;;) {
          key.clear();
          if (!s.Key(&key)) return fail(invalidAt(s));
          Got g = Got::Ok;
          const char* kind = "a text";
          if (key == "id")
            g = text(s, m.id);
          else if (key == "name")
            g = text(s, m.name);
          else if (key == "url")
            g = text(s, m.url);
          else if (key == "status")
            g = text(s, m.status);
          else if (key == "paused")
            g = flag(s, m.paused), kind = "true or false";
          else if (key == "maintenance")
            g = flag(s, m.maintenance), kind = "true or false";
          else if (key == "last_error")
            g = nullableText(s, m.lastError), kind = "a text or null";
          else if (!s.Skip())
            g = Got::Invalid;
          if (g == Got::Invalid) return fail(invalidAt(s));
          if (g == Got::WrongType)
            return fail("monitor " + std::to_string(out.size()) + ": \"" + key + "\" is not " + kind);
          if (s.Eat(',')) continue;
          if (s.Eat('}')) break;
          return fail(invalidAt(s));
        }
      }
      if (s.Eat(',')) continue;
      if (s.Eat(']')) break;
      return fail(invalidAt(s));
    }
  }
  if (!s.Done()) return fail(invalidAt(s));
  return out;
}

namespace {

// Fills `out`; false when the body is not valid JSON.
bool readIncidents(std::string_view body, std::unordered_map<std::string, int64_t>& out) {
  if (hasBOM(body)) return false;
  JSONScanner s(body);
  if (!s.Peek('[')) return s.Skip() && s.Done();  // another shape: no incidents
  s.Eat('[');
  std::string key;
  if (!s.Eat(']')) {
    for (;;) {
      if (!s.Peek('{')) {
        if (!s.Skip()) return false;
      } else {
        s.Eat('{');
        OpenIncident inc;
        bool usable = true;  // no member of ours has the wrong type
        if (!s.Eat('}')) {
          for (;;) {
            key.clear();
            if (!s.Key(&key)) return false;
            Got g = Got::Ok;
            if (key == "id") {
              std::optional<int64_t> whole;
              if (s.StartsNumber()) {
                if (!s.Number(&whole)) return false;
                if (whole)
                  inc.id = *whole;
                else
                  usable = false;
              } else {
                g = Got::WrongType;
              }
            } else if (key == "monitor_id") {
              g = s.Peek('"') ? text(s, inc.monitorId) : Got::WrongType;
            } else if (key == "resolved_at") {
              g = nullableText(s, inc.resolvedAt);
            } else if (!s.Skip()) {
              return false;
            }
            if (g == Got::Invalid) return false;
            if (g == Got::WrongType) {
              usable = false;
              if (!s.Skip()) return false;
            }
            if (s.Eat(',')) continue;
            if (s.Eat('}')) break;
            return false;
          }
        }
        if (usable && !inc.resolvedAt) out.try_emplace(std::move(inc.monitorId), inc.id);
      }
      if (s.Eat(',')) continue;
      if (s.Eat(']')) break;
      return false;
    }
  }
  return s.Done();
}

}  // namespace

std::unordered_map<std::string, int64_t> OpenIncidents(std::string_view body, bool* validJSON) {
  std::unordered_map<std::string, int64_t> out;
  bool ok = readIncidents(body, out);
  if (!ok) out.clear();
  if (validJSON) *validJSON = ok;
  return out;
}

bool ValidJson(std::string_view body) {
  JSONScanner s(body);
  return !hasBOM(body) && s.Skip() && s.Done();
}

}  // namespace cloud
