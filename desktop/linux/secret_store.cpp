/*
 * Stores, reads and removes named secrets through libsecret's blocking password calls, all under
 * one schema with the single string attribute "name". Each method copies the name into a
 * std::string so the C API gets a terminated string, holds the store's mutex for the call, and
 * wraps any GError in a unique_ptr so it is freed on every return path. A GError becomes a failure
 * carrying GLib's message.
 */
#include "desktop/linux/secret_store.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace dupewise::shell {

namespace {

const SecretSchema* schema() {
  // Built once on first use, so the returned pointer stays valid for every call; the entry with a
  // null name ends the attribute list.
  static const SecretSchema kSchema = {"com.corvane.dupewise",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Falls back to "unknown error" when there is no error or it carries no message.
std::string message(const ErrorPtr& error) {
  return error && error->message != nullptr ? std::string(error->message) : std::string("unknown error");
}

}  // namespace

Result<std::optional<std::string>> SecretStore::get(std::string_view name) {
  const std::string key(name);
  std::lock_guard lock(mutex_);
  GError* raw = nullptr;
  gchar* password = secret_password_lookup_sync(schema(), nullptr, &raw, "name", key.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return fail(message(error));
  // No password and no error means no such entry: an empty optional, not a failure.
  if (password == nullptr) return std::optional<std::string>{};
  std::string value(password);
  secret_password_free(password);
  return std::optional<std::string>(std::move(value));
}

Status SecretStore::set(std::string_view name, std::string_view value) {
  const std::string key(name);
  const std::string text(value);
  // The item's visible label in the keyring, e.g. name "a" gives "Dupewise: a".
  const std::string label = "Dupewise: " + key;
  std::lock_guard lock(mutex_);
  GError* raw = nullptr;
  const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                                     nullptr, &raw, "name", key.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return fail(message(error));
  // A false answer without a GError still counts as a failure.
  if (!stored) return fail("the secret was not stored");
  return success();
}

Status SecretStore::remove(std::string_view name) {
  const std::string key(name);
  std::lock_guard lock(mutex_);
  GError* raw = nullptr;
  // Returns false without an error when there was nothing to remove.
  secret_password_clear_sync(schema(), nullptr, &raw, "name", key.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return fail(message(error));
  return success();
}

}  // namespace dupewise::shell
