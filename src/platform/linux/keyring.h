#pragma once
// The protection key in the desktop's Secret Service (GNOME Keyring, KWallet,
// KeePassXC) through libsecret.
#include <memory>

#include "cloud/protect.h"

namespace platform {

// One item of our own schema labelled "Tarnwick session key", in the default
// collection. Unlocking a locked keyring may show the desktop's prompt.
std::shared_ptr<cloud::KeyStore> NewSecretKeyStore();

}  // namespace platform
