// cloud/crypto.h on OpenSSL.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "cloud/crypto.h"

namespace cloud {

std::string Sha256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(md), len);
}

core::Result<std::string> RandomBytes(size_t n) {
  std::string bytes(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(n)) != 1) {
    return core::Error::New("no random bytes from the system");
  }
  return bytes;
}

}  // namespace cloud
