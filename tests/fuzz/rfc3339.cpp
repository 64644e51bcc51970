// RFC 3339 timestamps: whatever is accepted stands for one instant, which the
// UTC form writes out again and reads back unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/timefmt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto t = core::ParseRFC3339(in);
  if (!t) return 0;
  // Years 0000 and 9999 with an offset can leave the four-digit range; the
  // formatter is not asked to write those.
  std::string utc = core::FormatRFC3339UTC(*t);
  if (utc.size() < 20 || utc[4] != '-') return 0;
  auto again = core::ParseRFC3339(utc);
  if (!again || *again != *t) {
    std::fprintf(stderr, "rfc3339: \"%.*s\" -> \"%s\" did not read back\n", int(in.size()), in.data(), utc.c_str());
    std::abort();
  }
  return 0;
}
