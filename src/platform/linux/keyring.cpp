#include "platform/linux/keyring.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

// How long an unlock prompt may stay unanswered before the key is looked for
// elsewhere: a prompt that can't be shown (no prompter on this display) would
// otherwise hold up the agent's start for good.

constexpr const char* kLabel = "Tarnwick session key";
constexpr const char* kKindName = "kind";
constexpr const char* kKind = "session-key";
// The data folder whose session the key protects. Entries of older versions
// have none and were shared by every folder.
constexpr const char* kFolderName = "folder";

const SecretSchema* keySchema() {
  static const SecretSchema schema = {
      "com.tarnwick.desktop.SessionKey",
      SECRET_SCHEMA_NONE,
      {{kKindName, SECRET_SCHEMA_ATTRIBUTE_STRING},
       {kFolderName, SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}

std::string takeMessage(GError* err) {
  std::string m = err ? err->message : "no answer";
  if (err) g_error_free(err);
  return m;
}

// The key is binary; the keyring keeps text.
std::string toHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An entry that isn't our hex gives an empty key, which the caller replaces.
std::string fromHex(const char* text, gsize len) {
  if (len % 2 != 0) return {};
  std::string out;
  for (gsize i = 0; i < len; i += 2) {
    int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out += char(hi << 4 | lo);
  }
  return out;
}

// Cancels a keyring call that is still waiting after `limit`.
class CancelAfter {
 public:
  explicit CancelAfter(std::chrono::milliseconds limit) : cancel_(g_cancellable_new()) {
    timer_ = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(mu_);
      if (!cv_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancel_);
    });
  }
  ~CancelAfter() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_one();
    timer_.join();
    g_object_unref(cancel_);
  }
  CancelAfter(const CancelAfter&) = delete;
  CancelAfter& operator=(const CancelAfter&) = delete;
  GCancellable* get() const { return cancel_; }

 private:
  GCancellable* cancel_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread timer_;
};

// One entry's key, read on its own so that its error is seen.
cloud::KeyStore::Lookup readEntry(SecretItem* item, GCancellable* cancel) {
  using Status = cloud::KeyStore::Status;
  if (secret_item_get_locked(item)) return {Status::Locked, "", "the keyring stayed locked"};
  GError* err = nullptr;
  if (!secret_item_load_secret_sync(item, cancel, &err)) {
    // Locked again since the search (a password manager's idle lock), refused, failed or timed out.
    Status status = g_error_matches(err, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ? Status::Locked : Status::Failed;
    return {status, "", "couldn't read the key: " + takeMessage(err)};
  }
  SecretValue* v = secret_item_get_secret(item);
  if (!v) return {Status::Failed, "", "the keyring gave no secret"};
  gsize len = 0;
  const gchar* text = secret_value_get(v, &len);
  cloud::KeyStore::Lookup found{Status::Found, fromHex(text, len), ""};
  // Nothing we ever stored is empty: a keyring that hands out nothing didn't let us read it.
  if (len == 0) found = {Status::Failed, "", "the keyring gave an empty secret"};
  secret_value_unref(v);
  return found;
}

std::string folderOf(SecretItem* item, bool* named) {
  GHashTable* attrs = secret_item_get_attributes(item);
  auto* folder = static_cast<const char*>(g_hash_table_lookup(attrs, kFolderName));
  *named = folder != nullptr;
  std::string out = folder ? folder : "";
  g_hash_table_unref(attrs);
  return out;
}

class SecretKeyStore : public cloud::KeyStore {
 public:
  SecretKeyStore(const std::string& folder, std::chrono::milliseconds patience)
      : folder_(cloud::NormalFolder(folder)), patience_(patience) {}

  Lookup Load(bool unlock) override {
    GError* err = nullptr;
    CancelAfter limit(patience_);
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, limit.get(), &err);
    if (!svc) return {Status::Absent, "", takeMessage(err)};
    // Unlocking asks the user; a declined prompt leaves the items locked. The secrets are read one by one below:
    // a search that loads them drops the errors of the reads, and an entry that didn't load would look missing.
    auto flags = SecretSearchFlags(SECRET_SEARCH_ALL | (unlock ? SECRET_SEARCH_UNLOCK : 0));
    GList* items = searchOurs(svc, flags, limit.get(), &err);
    g_object_unref(svc);
    // The service is there but didn't let us at the items.
    if (err) return {Status::Failed, "", takeMessage(err)};
    // This folder's entries (its normal spelling first, then older spellings of its path), or else the older
    // shared one. Every one of them is read: a key that can't be read now may be the one that protects the
    // session, so it is waited for, not taken for missing.
    std::vector<SecretItem*> own, misspelt, shared;
    for (GList* l = items; l; l = l->next) {
      auto* item = SECRET_ITEM(l->data);
      bool named = false;
      std::string folder = folderOf(item, &named);
      if (!named) {
        shared.push_back(item);
      } else if (folder == folder_) {
        own.push_back(item);
      } else if (cloud::NormalFolder(folder) == folder_) {
        misspelt.push_back(item);
      }
    }
    own.insert(own.end(), misspelt.begin(), misspelt.end());
    const auto& ours = own.empty() ? shared : own;
    Lookup found{Status::Missing, "", "no key stored"};
    for (SecretItem* item : ours) {
      Lookup one = readEntry(item, limit.get());
      if (one.status != Status::Found) {
        found = one;
        break;
      }
      if (found.status == Status::Missing) {
        found = one;
        found.shared = own.empty();
        found.misspelt = !own.empty() && misspelt.size() == own.size();
      } else if (one.key != found.key) {
        found.more.push_back(one.key);
      }
    }
    g_list_free_full(items, g_object_unref);
    return found;
  }

  core::Error Save(const std::string& key) override {
    CancelAfter limit(patience_);
    GError* err = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, limit.get(), &err);
    if (!svc) return core::Error::New(takeMessage(err));
    // An entry already there may protect a session, locked or not: it is never written over.
    GList* items = searchOurs(svc, SECRET_SEARCH_ALL, limit.get(), &err);
    bool taken = false;
    for (GList* l = items; l; l = l->next) {
      bool named = false;
      taken = taken || (folderOf(SECRET_ITEM(l->data), &named) == folder_ && named);
    }
    g_list_free_full(items, g_object_unref);
    if (err) {
      g_object_unref(svc);
      return core::Error::New(takeMessage(err));
    }
    if (taken) {
      g_object_unref(svc);
      return core::Error::New("the keyring holds a key for this data folder already");
    }
    std::string hex = toHex(key);
    SecretValue* value = secret_value_new(hex.c_str(), gssize(hex.size()), "text/plain");
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>(kKindName), const_cast<char*>(kKind));
    g_hash_table_insert(attrs, const_cast<char*>(kFolderName), const_cast<char*>(folder_.c_str()));
    gboolean ok =
        secret_service_store_sync(svc, keySchema(), attrs, SECRET_COLLECTION_DEFAULT, kLabel, value, limit.get(), &err);
    g_hash_table_unref(attrs);
    secret_value_unref(value);
    g_object_unref(svc);
    if (!ok) return core::Error::New(takeMessage(err));
    return {};
  }

  core::Error DropMisspelt(const std::string& key) override {
    CancelAfter limit(patience_);
    GError* err = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, limit.get(), &err);
    if (!svc) return core::Error::New(takeMessage(err));
    GList* items = searchOurs(svc, SECRET_SEARCH_ALL, limit.get(), &err);
    g_object_unref(svc);
    if (err) return core::Error::New(takeMessage(err));
    core::Error failed;
    for (GList* l = items; l && !failed; l = l->next) {
      auto* item = SECRET_ITEM(l->data);
      bool named = false;
      std::string folder = folderOf(item, &named);
      if (!named || folder == folder_ || cloud::NormalFolder(folder) != folder_) continue;
      // Only an entry that holds the very key now kept under the normal spelling: another key may still open
      // something.
      Lookup one = readEntry(item, limit.get());
      if (one.status != Status::Found || one.key != key) continue;
      if (!secret_item_delete_sync(item, limit.get(), &err)) failed = core::Error::New(takeMessage(err));
    }
    g_list_free_full(items, g_object_unref);
    return failed;
  }

  std::string Folder() const override { return folder_; }

 private:
  // Every entry of ours, this folder's, other folders' and the older shared one alike.
  static GList* searchOurs(SecretService* svc, SecretSearchFlags flags, GCancellable* cancel, GError** err) {
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>(kKindName), const_cast<char*>(kKind));
    GList* items = secret_service_search_sync(svc, keySchema(), attrs, flags, cancel, err);
    g_hash_table_unref(attrs);
    return items;
  }

  const std::string folder_;  // normal spelling
  const std::chrono::milliseconds patience_;
};

}  // namespace

std::shared_ptr<cloud::KeyStore> NewSecretKeyStore(const std::string& dataFolder, std::chrono::milliseconds patience) {
  return std::make_shared<SecretKeyStore>(dataFolder, patience);
}

}  // namespace platform
