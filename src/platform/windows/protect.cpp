// cloud/protect.h on Windows: the Data Protection API, bound to the current
// Windows user. There is no key of our own, so the keyring hooks do nothing.
#include <windows.h>

// After windows.h, which it needs.
#include <dpapi.h>

#include "cloud/protect.h"
#include "platform/windows/wide.h"

namespace cloud {

const core::Error errKeyUnavailable = core::Error::New("the keyring that holds the session key isn't available");

core::Result<std::string> dpapi(std::string_view data, bool protect) {
  if (data.empty()) return std::string();
  DATA_BLOB in{static_cast<DWORD>(data.size()), reinterpret_cast<BYTE*>(const_cast<char*>(data.data()))};
  DATA_BLOB out{};
  BOOL ok = protect ? ::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                    : ::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  if (!ok) return core::Error::New(platform::win::ErrorText(::GetLastError()));
  std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::LocalFree(out.pbData);
  return result;
}

core::Result<std::string> protectionKeyPath() {
  return core::Error::New("the session is protected by Windows, with no key file");
}

void SetKeyStore(std::shared_ptr<KeyStore>) {}

void PrepareProtectionKey() {}

KeySource protectionKeySource() { return KeySource::System; }

}  // namespace cloud
