// The URL parser behind "POST /api/open-external" and the check built on it:
// whatever reaches the browser is an https address of an allowed host, with
// no control characters or blanks, and parses back to that same host.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/url.h"
#include "fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& f = fuzz::Fixture::Get();
  auto fail = [](const std::string& what, const std::string& url) { fuzz::Fail("open_external", what + ": " + url); };
  std::string in(reinterpret_cast<const char*>(data), size);

  if (auto u = core::ParseURL(in)) {
    for (char c : u->port) {
      if (c < '0' || c > '9') fail("a port that is not digits", in);
    }
    (void)u->HostPort();
  }

  f.opened.clear();
  auto checked = cloud::ExternalUrl(in);
  if (!checked.Ok() || f.svc->OpenURL(checked.value)) return 0;
  const std::string& opened = f.opened;
  for (unsigned char c : opened) {
    if (c <= 0x20 || c == 0x7f) fail("a control character or blank opened", opened);
  }
  auto u = core::ParseURL(opened);
  if (!u || u->scheme != "https" || !cloud::AllowedExternalHosts().count(u->host)) fail("opened", opened);
  auto asked = core::ParseURL(in);
  if (!asked || asked->host != u->host) fail("opened another host than the one asked for", opened);
  return 0;
}
