// cloud/protect.h on Windows: the Data Protection API, bound to the current
// Windows user. There is no key of our own, so no keyring is asked.
#include <windows.h>

// After windows.h, which it needs.
#include <dpapi.h>

#include "cloud/protect.h"
#include "cloud/sys/windows/protect.h"
#include "core/sys/windows/wide.h"

namespace cloud {

bool UnprotectFailureIsFinal(unsigned long code) {
  switch (code) {
    case ERROR_INVALID_DATA:
    case static_cast<unsigned long>(NTE_BAD_DATA):
    case static_cast<unsigned long>(CRYPT_E_ASN1_BADTAG):
      return true;
    default:
      return false;
  }
}

namespace {

core::Result<std::string> dataProtection(std::string_view data, bool protect) {
  if (data.empty()) return std::string();
  DATA_BLOB in{static_cast<DWORD>(data.size()), reinterpret_cast<BYTE*>(const_cast<char*>(data.data()))};
  DATA_BLOB out{};
  BOOL ok = protect ? ::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                    : ::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  if (!ok) {
    const DWORD e = ::GetLastError();
    auto err = core::Error::New(core::win::ErrorText(e));
    // Only data that is damaged or not a protected blob at all is lost for
    // good. Anything else (the user's master key out of reach for now, the
    // protection service busy, a profile that is still loading) may pass: the
    // session is kept for a later run, as a locked keyring keeps it on Linux.
    if (!protect && !UnprotectFailureIsFinal(e)) return core::Error::Wrap(err.Message(), errKeyUnavailable);
    return err;
  }
  std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::LocalFree(out.pbData);
  return result;
}

}  // namespace

struct Protection::State {};

Protection::Protection(std::shared_ptr<KeyStore>) {}

Protection::~Protection() = default;

core::Result<std::string> Protection::Protect(std::string_view data) { return dataProtection(data, true); }

core::Result<std::string> Protection::Unprotect(std::string_view data) { return dataProtection(data, false); }

core::Result<std::string> ProtectionKeyPath() {
  return core::Error::New("the session is protected by Windows, with no key file");
}

void Protection::PrepareKey() {}

KeySource Protection::Source() const { return KeySource::System; }

}  // namespace cloud
