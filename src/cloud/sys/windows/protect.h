#pragma once
// How the Data Protection wrapper reads a failure of CryptUnprotectData, and
// the seam through which the suites make it fail.
#include <string>
#include <string_view>

namespace cloud {

// Whether the failure `code` (GetLastError) means the data can never be
// opened by this user on this PC (damaged, not a protected blob at all, or
// protected under a master key this user no longer has), rather than a
// condition that may pass, after which the session is kept for a later run.
bool UnprotectFailureIsFinal(unsigned long code);

// The call that opens protected data: 0 and the plain data in `out`, or the
// failure's code. The system's is CryptUnprotectData.
using UnprotectCall = unsigned long (*)(std::string_view data, std::string* out);

// Puts `call` in the system's place (null: the system's again) and returns the
// one it replaces. The suites use it to give the session failures that a test
// machine can't produce; any thread.
UnprotectCall SetUnprotectCall(UnprotectCall call);

}  // namespace cloud
