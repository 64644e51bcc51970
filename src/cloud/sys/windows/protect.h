#pragma once
// How the Data Protection wrapper reads a failure of CryptUnprotectData.

namespace cloud {

// Whether the failure `code` (GetLastError) means the data can never be
// opened (damaged, or not a protected blob at all), rather than a condition
// that may pass, after which the session is kept for a later run.
bool UnprotectFailureIsFinal(unsigned long code);

}  // namespace cloud
