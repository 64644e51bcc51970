// What both systems' protection shares; the protection itself is in
// sys/posix (AES-GCM under a key of ours) and sys/windows (Data Protection).
#include "cloud/protect.h"

namespace cloud {

const core::Error errKeyUnavailable = core::Error::New("the keyring that holds the session key isn't available");

}  // namespace cloud
