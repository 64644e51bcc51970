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
#include <vector>

#include "core/error.h"

namespace cloud {

// The per-user key file of earlier versions, which every data folder shared;
// still read, never removed (any folder may still need it). A Protection whose
// keyring names no data folder keeps its key there.
core::Result<std::string> ProtectionKeyPath();

// The key file of one data folder, used when no keyring holds its key; under
// the same folder as the per-user file, named after the folder's normal path.
core::Result<std::string> ProtectionKeyPath(const std::string& dataFolder);

// `path` spelt one way only (POSIX): the real path when it exists (links
// resolved), otherwise the path without doubled or trailing slashes and "."
// parts. Keys are kept under this name, so that two spellings of one folder
// find the same key.
std::string NormalFolder(const std::string& path);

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
    std::string why;                // for the log, when not Found
    bool shared = false;            // Found in the entry of an older version, which named no data folder
    bool misspelt = false;          // Found under another spelling of this folder's path only
    std::vector<std::string> more;  // other keys stored for this folder (under other spellings)
  };
  virtual ~KeyStore() = default;
  // Found only when every entry kept for this folder was read; an entry that is there but can't be read now
  // (locked, refused, failed, timed out) gives Locked or Failed, never Missing. `unlock`: a locked keyring may be
  // unlocked, which asks the user.
  virtual Lookup Load(bool unlock) = 0;
  // Stores `key` for this folder under its normal spelling; fails when an entry is there already, so that a key
  // never replaces one that may protect a session.
  virtual core::Error Save(const std::string& key) = 0;
  // Removes the entries of this folder under other spellings of its path that hold `key`, once it is kept
  // under the normal spelling.
  virtual core::Error DropMisspelt(const std::string& key) {
    (void)key;
    return {};
  }
  // The data folder whose key this keeps (its normal path); empty for a store that serves one folder only,
  // whose key file is then the per-user one.
  virtual std::string Folder() const { return {}; }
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
