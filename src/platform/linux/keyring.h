#pragma once
// The protection key in the desktop's Secret Service (GNOME Keyring, KWallet,
// KeePassXC) through libsecret.
#include <chrono>
#include <memory>
#include <string>

#include "cloud/protect.h"

namespace platform {

// How long a keyring call may wait (an unlock prompt left unanswered, a
// keyring that doesn't answer) before the key is looked for elsewhere: a
// prompt that can't be shown (no prompter on this display) would otherwise
// hold up the agent's start for good.
constexpr std::chrono::milliseconds kKeyringPatience{120'000};

// One item of our own schema labelled "Tarnwick session key" per data folder
// (an attribute names the folder by its normal path), in the default
// collection. Unlocking a locked keyring may show the desktop's prompt.
std::shared_ptr<cloud::KeyStore> NewSecretKeyStore(const std::string& dataFolder,
                                                   std::chrono::milliseconds patience = kKeyringPatience);

}  // namespace platform
