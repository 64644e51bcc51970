#pragma once
// Protection of the refresh token for the current user. On Linux:
// AES-256-GCM under a random per-user key, kept in the desktop's keyring when
// the platform supplies one that answers, else in a 0600 file under
// $XDG_DATA_HOME/Tarnwick (default ~/.local/share/Tarnwick). On Windows: the
// Data Protection API, which keeps no key of ours. Anything protected under
// another key (or user), or altered, fails to open.
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace cloud {

// Where the key file lives; created on first use when no keyring holds the key.
core::Result<std::string> ProtectionKeyPath();

// The desktop's keeper of secrets, supplied by the platform (this module
// stays free of any desktop library). It keeps one key per data folder. Calls
// may block on a prompt.
class KeyStore {
 public:
  enum class Status {
    Found,    // `key` holds what is stored
    Missing,  // the keyring answered and holds no key
    Locked,   // a key is there but stayed locked (the user declined to unlock)
    Failed,   // the keyring answered but couldn't be read
    Absent,   // no keyring answered
  };
  struct Lookup {
    Status status = Status::Absent;
    std::string key;
    std::string why;      // for the log, when not Found
    bool shared = false;  // Found in the entry of an older version, which named no data folder
  };
  virtual ~KeyStore() = default;
  // `unlock`: a locked keyring may be unlocked, which asks the user.
  virtual Lookup Load(bool unlock) = 0;
  virtual core::Error Save(const std::string& key) = 0;
};

// Where this run keeps the key: Undecided until the first look-up; File when
// no keyring was supplied; FileFallback when one was but didn't answer (or
// didn't take the key); System when the operating system protects the data
// itself (Windows).
enum class KeySource { Undecided, File, Keyring, FileFallback, System };

// Protects data with the key of this run, looked up in `store` at the first
// use (or at PrepareKey) and not before: one per session, shared by every
// thread. A new Protection over the same keyring is a new run's look-up.
class Protection {
 public:
  // `store` may be null: the key stays in a file. Windows keeps no key of
  // ours and doesn't use it.
  explicit Protection(std::shared_ptr<KeyStore> store = nullptr);
  ~Protection();
  Protection(const Protection&) = delete;
  Protection& operator=(const Protection&) = delete;

  // Empty in gives empty out.
  core::Result<std::string> Protect(std::string_view data);
  core::Result<std::string> Unprotect(std::string_view data);

  // Looks the key up now rather than on first use; moves a key file into the
  // keyring once the keyring has given it back.
  void PrepareKey();

  // Never blocks: a look-up still running counts as Undecided.
  KeySource Source() const;

 private:
  struct State;  // the keyring's answer and the keys it gave
  std::unique_ptr<State> state_;
};

// The key that protects the data can't be had for a passing reason (the
// keyring isn't there yet, stays locked, or a read failed): the protected data
// is not damaged and must be kept. While the keyring hasn't answered, every
// use of the key asks it again. Wrapped errors carry more detail.
extern const core::Error errKeyUnavailable;

}  // namespace cloud
