// The local API's request bodies: DecodeValue on its own, then the body sent
// to each route that decodes one without acting beyond this process. A body
// is taken (an object or null) or refused with the local error form; nothing
// else comes back, and nothing but an allowed address reaches the browser.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& f = fuzz::Fixture::Get();
  core::Request req;
  req.method = "POST";
  req.body.assign(reinterpret_cast<const char*>(data), size);

  nlohmann::json j;
  if (!cloud::DecodeValue(req, j) && !j.is_object() && !j.is_null())
    fuzz::Fail("decode", "took a value that is no object");

  for (const char* path : {"/api/open-external", "/api/open"}) {
    req.path = path;
    f.opened.clear();
    core::Response res = f.handler(req);
    if (res.status != 204 && res.status != 400)
      fuzz::Fail("decode", std::string(path) + ": status " + std::to_string(res.status));
    if (res.status == 400 && !nlohmann::json::accept(res.body)) fuzz::Fail("decode", "an error body that is not JSON");
    if (req.path == std::string("/api/open-external") && res.status == 204 && !f.opened.starts_with("https://"))
      fuzz::Fail("decode", "opened " + f.opened);
    if (req.path == std::string("/api/open") && res.status == 204 && !f.opened.starts_with("http://127.0.0.1:9/"))
      fuzz::Fail("decode", "opened " + f.opened);
  }
  return 0;
}
