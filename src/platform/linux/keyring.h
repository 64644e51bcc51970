#pragma once
// The protection key in the desktop's Secret Service (GNOME Keyring, KWallet,
// KeePassXC) through libsecret.
#include <memory>
#include <string>

#include "cloud/protect.h"

namespace platform {

// One item of our own schema labelled "Tarnwick session key" per data folder
// (an attribute names the folder), in the default collection. Unlocking a
// locked keyring may show the desktop's prompt.
std::shared_ptr<cloud::KeyStore> NewSecretKeyStore(const std::string& dataFolder);

}  // namespace platform
