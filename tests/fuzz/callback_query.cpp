// The sign-in redirect's query: decoding it never fails, and a code comes
// back only from a request that carries the attempt's state, no error and
// no foreign issuer. Input: the request target as the loopback server gets it.
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/client.h"
#include "core/url.h"
#include "fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view target(reinterpret_cast<const char*>(data), size);
  auto got = cloud::CallbackCode(target, "st", "http://127.0.0.1:9");
  if (!got.Ok()) return 0;
  size_t q = target.find('?');
  auto query = core::ParseQuery(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
  auto first = [&](const char* name) { return query.count(name) ? query.at(name) : std::string(); };
  if (got.value.empty() || got.value != first("code")) fuzz::Fail("callback_query", "a code not from the query");
  if (first("state") != "st") fuzz::Fail("callback_query", "a code without the state");
  if (!first("error").empty()) fuzz::Fail("callback_query", "a code along with an error");
  return 0;
}
