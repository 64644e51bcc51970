#pragma once
// The two cryptographic primitives the client needs, from the system's
// provider (OpenSSL on Linux, BCrypt on Windows).
#include <string>
#include <string_view>

#include "core/error.h"

namespace cloud {

// The 32-byte SHA-256 digest of `data`.
std::string Sha256(std::string_view data);

// `n` bytes from the system's cryptographic random source.
core::Result<std::string> RandomBytes(size_t n);

}  // namespace cloud
