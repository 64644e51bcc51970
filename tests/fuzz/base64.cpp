// Base64 decoding in all four forms: what decodes is the canonical encoding
// of its bytes (no second spelling of the same bytes gets through), and
// every encoding decodes back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  for (auto enc : {core::Base64::Std, core::Base64::StdRaw, core::Base64::URL, core::Base64::URLRaw}) {
    if (auto bytes = core::Base64Decode(in, enc)) {
      if (core::Base64Encode(*bytes, enc) != in) {
        std::fprintf(stderr, "base64: a non-canonical text decoded (form %d)\n", int(enc));
        std::abort();
      }
    }
    auto back = core::Base64Decode(core::Base64Encode(in, enc), enc);
    if (!back || *back != in) {
      std::fprintf(stderr, "base64: an encoding did not decode back (form %d)\n", int(enc));
      std::abort();
    }
  }
  return 0;
}
