#include "keyring.hpp"

#include <cstdio>
#include <memory>
#include <utility>

#include <libsecret/secret.h>

#include "glib_handles.hpp"

namespace {

// One item per user: the attribute says what it holds, so the schema can take more later.
constexpr const char* kKindAttribute = "kind";
constexpr const char* kKindValue = "gemini-api-key";
constexpr const char* kItemLabel = "murmel: Gemini API key";

const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "org.murmel.Murmel",
      SECRET_SCHEMA_NONE,
      {{kKindAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

KeyringOutcome outcome_of(const GError* error) {
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return KeyringOutcome::Locked;
  // Nobody owns the service's name and nothing can start it; or there is no bus to ask.
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) {
    return KeyringOutcome::Absent;
  }
  return KeyringOutcome::Refused;
}

const char* kStepWords[] = {"read the API key from", "keep the API key in", "delete the API key from"};

// Tells `answer` and, for a failure, standard error (the service's reason, never the key).
void finish(KeyringStep step, const KeyringAnswer& answer, KeyringOutcome outcome, std::string_view detail) {
  if (outcome != KeyringOutcome::Done && outcome != KeyringOutcome::NoKey) {
    std::fprintf(stderr, "murmel: could not %s the keyring: %.*s\n", kStepWords[static_cast<int>(step)],
                 static_cast<int>(detail.size()), detail.data());
  }
  try {
    answer(keyring_notice(step, outcome, detail));
  } catch (...) {
    // The page is not told; nothing else depends on it.
  }
}

void free_items(GList* items) { g_list_free_full(items, g_object_unref); }

KeyringAnswer* hold(KeyringAnswer answer) { return new KeyringAnswer(std::move(answer)); }

void on_looked_up(GObject*, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<KeyringAnswer> answer(static_cast<KeyringAnswer*>(data));
  GErrorOut error;
  const CHandle<GList, free_items> items{secret_service_search_finish(nullptr, result, error.out())};
  if (error) return finish(KeyringStep::LookUp, *answer, outcome_of(*error.out()), error.message());
  if (!items) return finish(KeyringStep::LookUp, *answer, KeyringOutcome::NoKey, "");
  auto* item = static_cast<SecretItem*>(items.get()->data);
  // A collection the person did not unlock (or that nobody could ask them about) stays locked.
  if (secret_item_get_locked(item)) {
    return finish(KeyringStep::LookUp, *answer, KeyringOutcome::Locked, "the collection is locked");
  }
  const CHandle<SecretValue, secret_value_unref> value{secret_item_get_secret(item)};
  const gchar* key = value ? secret_value_get_text(value.get()) : nullptr;
  if (!key) return finish(KeyringStep::LookUp, *answer, KeyringOutcome::Refused, "the item holds no text");
  finish(KeyringStep::LookUp, *answer, KeyringOutcome::Done, key);
}

void on_kept(GObject*, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<KeyringAnswer> answer(static_cast<KeyringAnswer*>(data));
  GErrorOut error;
  secret_password_store_finish(result, error.out());
  if (error)
    finish(KeyringStep::Keep, *answer, outcome_of(*error.out()), error.message());
  else
    finish(KeyringStep::Keep, *answer, KeyringOutcome::Done, "");
}

void on_forgotten(GObject*, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<KeyringAnswer> answer(static_cast<KeyringAnswer*>(data));
  GErrorOut error;
  // False without an error: there was no item, which is as good as deleting it.
  secret_password_clear_finish(result, error.out());
  if (error)
    finish(KeyringStep::Forget, *answer, outcome_of(*error.out()), error.message());
  else
    finish(KeyringStep::Forget, *answer, KeyringOutcome::Done, "");
}

}  // namespace

void look_up_kept_key(KeyringAnswer answer) {
  // A search rather than secret_password_lookup, which reads a locked item as no item at all.
  const CHandle<GHashTable, g_hash_table_unref> attributes{
      secret_attributes_build(key_schema(), kKindAttribute, kKindValue, nullptr)};
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_LOAD_SECRETS | SECRET_SEARCH_UNLOCK);
  secret_service_search(nullptr, key_schema(), attributes.get(), flags, nullptr, on_looked_up, hold(std::move(answer)));
}

void keep_key_in_keyring(const std::string& key, KeyringAnswer answer) {
  secret_password_store(key_schema(), SECRET_COLLECTION_DEFAULT, kItemLabel, key.c_str(), nullptr, on_kept,
                        hold(std::move(answer)), kKindAttribute, kKindValue, nullptr);
}

void forget_kept_key(KeyringAnswer answer) {
  secret_password_clear(key_schema(), nullptr, on_forgotten, hold(std::move(answer)), kKindAttribute, kKindValue,
                        nullptr);
}
