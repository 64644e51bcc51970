// cloud/crypto.h on the system's BCrypt provider.
#include <windows.h>

// After windows.h, which it needs.
#include <bcrypt.h>

#include "cloud/crypto.h"

namespace cloud {

namespace {

// Opened once and kept: the provider handle may be shared by threads.
BCRYPT_ALG_HANDLE sha256Provider() {
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) h = nullptr;
    return h;
  }();
  return alg;
}

}  // namespace

// Empty only if the system has no SHA-256, which every supported Windows has.
std::string Sha256(std::string_view data) {
  BCRYPT_ALG_HANDLE alg = sha256Provider();
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!alg || !BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0))) return {};
  std::string md(32, '\0');
  bool ok =
      BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                    static_cast<ULONG>(data.size()), 0)) &&
      BCRYPT_SUCCESS(BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(md.data()), static_cast<ULONG>(md.size()), 0));
  BCryptDestroyHash(hash);
  return ok ? md : std::string();
}

core::Result<std::string> RandomBytes(size_t n) {
  std::string bytes(n, '\0');
  if (n > 0 && !BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(n),
                                               BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return core::Error::New("no random bytes from the system");
  }
  return bytes;
}

}  // namespace cloud
