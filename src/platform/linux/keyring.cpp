#include "platform/linux/keyring.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace platform {
namespace {

// How long an unlock prompt may stay unanswered before the key is looked for
// elsewhere: a prompt that can't be shown (no prompter on this display) would
// otherwise hold up the agent's start for good.
constexpr std::chrono::seconds kPromptLimit{120};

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
  explicit CancelAfter(std::chrono::seconds limit) : cancel_(g_cancellable_new()) {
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

class SecretKeyStore : public cloud::KeyStore {
 public:
  explicit SecretKeyStore(std::string folder) : folder_(std::move(folder)) {}

  Lookup Load(bool unlock) override {
    GError* err = nullptr;
    CancelAfter limit(kPromptLimit);
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, limit.get(), &err);
    if (!svc) return {Status::Absent, "", takeMessage(err)};
    // Every entry of ours, this folder's and the older shared one alike; the folder is told apart below.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>(kKindName), const_cast<char*>(kKind));
    // Unlocking asks the user; a declined prompt leaves the items locked.
    auto flags =
        SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS | (unlock ? SECRET_SEARCH_UNLOCK : 0));
    GList* items = secret_service_search_sync(svc, keySchema(), attrs, flags, limit.get(), &err);
    g_hash_table_unref(attrs);
    g_object_unref(svc);
    // The service is there but didn't let us at the items.
    if (err) return {Status::Failed, "", takeMessage(err)};
    Lookup own{Status::Missing, "", "no key stored"}, shared{Status::Missing, "", "no key stored"};
    for (GList* l = items; l; l = l->next) {
      auto* item = SECRET_ITEM(l->data);
      GHashTable* itemAttrs = secret_item_get_attributes(item);
      auto* folder = static_cast<const char*>(g_hash_table_lookup(itemAttrs, kFolderName));
      Lookup* slot = !folder ? &shared : folder_ == folder ? &own : nullptr;
      g_hash_table_unref(itemAttrs);
      if (!slot || slot->status == Status::Found) continue;  // another folder's key
      if (secret_item_get_locked(item)) {
        *slot = {Status::Locked, "", "the keyring stayed locked"};
        continue;
      }
      SecretValue* v = secret_item_get_secret(item);
      if (!v) continue;
      gsize len = 0;
      const gchar* text = secret_value_get(v, &len);
      *slot = {Status::Found, fromHex(text, len), ""};
      secret_value_unref(v);
    }
    g_list_free_full(items, g_object_unref);
    if (own.status != Status::Missing) return own;
    shared.shared = shared.status == Status::Found;
    return shared;
  }

  core::Error Save(const std::string& key) override {
    GError* err = nullptr;
    std::string hex = toHex(key);
    CancelAfter limit(kPromptLimit);
    gboolean ok = secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT, kLabel, hex.c_str(), limit.get(),
                                             &err, kKindName, kKind, kFolderName, folder_.c_str(), nullptr);
    if (!ok) return core::Error::New(takeMessage(err));
    return {};
  }

 private:
  const std::string folder_;
};

}  // namespace

std::shared_ptr<cloud::KeyStore> NewSecretKeyStore(const std::string& dataFolder) {
  return std::make_shared<SecretKeyStore>(dataFolder);
}

}  // namespace platform
