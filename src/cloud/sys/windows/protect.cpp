// cloud/protect.h on Windows: the Data Protection API, bound to the current
// Windows user. There is no key of our own, so no keyring is asked.
#include <windows.h>

// After windows.h, which it needs.
#include <dpapi.h>

#include <atomic>

#include "cloud/protect.h"
#include "cloud/sys/windows/protect.h"
#include "core/sys/windows/wide.h"

namespace cloud {

bool UnprotectFailureIsFinal(unsigned long code) {
  switch (code) {
    // "Key not valid for use in specified state": the blob's master key can't
    // be opened with this user's credentials. Data protected by another
    // account or on another PC, a profile copied or restored elsewhere, or a
    // local password reset by an administrator (Microsoft's "How to
    // troubleshoot the Data Protection API", KB 309408; the master keys that
    // CryptUpdateProtectedState's documentation says stay undecryptable after
    // such a reset). Nothing this user does later opens it.
    case static_cast<unsigned long>(NTE_BAD_KEY_STATE):
    // "The data is invalid": bytes that are not a protected blob at all
    // (winerror.h; what CryptUnprotectData answers for such input).
    case ERROR_INVALID_DATA:
    // "Bad Data": a blob whose integrity check fails, i.e. altered (winerror.h).
    case static_cast<unsigned long>(NTE_BAD_DATA):
    // The blob's encoding is damaged: "An error occurred during encode or
    // decode operation" and an ASN.1 tag that is wrong (winerror.h).
    case static_cast<unsigned long>(CRYPT_E_BAD_ENCODE):
    case static_cast<unsigned long>(CRYPT_E_ASN1_BADTAG):
      return true;
    default:
      // The protection service not answering, memory, a profile still
      // loading: may pass.
      return false;
  }
}

namespace {

unsigned long systemUnprotect(std::string_view data, std::string* out) {
  DATA_BLOB in{static_cast<DWORD>(data.size()), reinterpret_cast<BYTE*>(const_cast<char*>(data.data()))};
  DATA_BLOB plain{};
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain)) {
    const DWORD e = ::GetLastError();
    return e ? e : static_cast<unsigned long>(ERROR_INVALID_DATA);
  }
  out->assign(reinterpret_cast<const char*>(plain.pbData), plain.cbData);
  ::LocalFree(plain.pbData);
  return 0;
}

std::atomic<UnprotectCall> unprotectCall{systemUnprotect};

core::Result<std::string> protectData(std::string_view data) {
  if (data.empty()) return std::string();
  DATA_BLOB in{static_cast<DWORD>(data.size()), reinterpret_cast<BYTE*>(const_cast<char*>(data.data()))};
  DATA_BLOB out{};
  if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return core::Error::New(core::win::ErrorText(::GetLastError()));
  }
  std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::LocalFree(out.pbData);
  return result;
}

core::Result<std::string> unprotectData(std::string_view data) {
  if (data.empty()) return std::string();
  std::string plain;
  const unsigned long e = unprotectCall.load()(data, &plain);
  if (e == 0) return plain;
  auto err = core::Error::New(core::win::ErrorText(e));
  // Only data that can never be opened by this user here ends the session.
  // Anything else (the protection service busy, a profile that is still
  // loading) may pass: the session is kept for a later run, as a locked
  // keyring keeps it on Linux.
  if (!UnprotectFailureIsFinal(e)) return core::Error::Wrap(err.Message(), errKeyUnavailable);
  return err;
}

}  // namespace

UnprotectCall SetUnprotectCall(UnprotectCall call) { return unprotectCall.exchange(call ? call : systemUnprotect); }

struct Protection::State {};

Protection::Protection(std::shared_ptr<KeyStore>) {}

Protection::~Protection() = default;

core::Result<std::string> Protection::Protect(std::string_view data) { return protectData(data); }

core::Result<std::string> Protection::Unprotect(std::string_view data) { return unprotectData(data); }

core::Result<std::string> ProtectionKeyPath() {
  return core::Error::New("the session is protected by Windows, with no key file");
}

void Protection::PrepareKey() {}

KeySource Protection::Source() const { return KeySource::System; }

}  // namespace cloud
