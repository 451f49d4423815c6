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
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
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

KeyringAnswer* hold(KeyringAnswer answer) { return new KeyringAnswer(std::move(answer)); }

void on_looked_up(GObject*, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<KeyringAnswer> answer(static_cast<KeyringAnswer*>(data));
  GErrorOut error;
  const CHandle<gchar, secret_password_free> key{secret_password_lookup_finish(result, error.out())};
  if (error) {
    finish(KeyringStep::LookUp, *answer, outcome_of(*error.out()), error.message());
  } else if (!key) {
    finish(KeyringStep::LookUp, *answer, KeyringOutcome::NoKey, "");
  } else {
    finish(KeyringStep::LookUp, *answer, KeyringOutcome::Done, key.get());
  }
}

void on_kept(GObject*, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<KeyringAnswer> answer(static_cast<KeyringAnswer*>(data));
  GErrorOut error;
  secret_password_store_finish(result, error.out());
  if (error) finish(KeyringStep::Keep, *answer, outcome_of(*error.out()), error.message());
  else finish(KeyringStep::Keep, *answer, KeyringOutcome::Done, "");
}

void on_forgotten(GObject*, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<KeyringAnswer> answer(static_cast<KeyringAnswer*>(data));
  GErrorOut error;
  // False without an error: there was no item, which is as good as deleting it.
  secret_password_clear_finish(result, error.out());
  if (error) finish(KeyringStep::Forget, *answer, outcome_of(*error.out()), error.message());
  else finish(KeyringStep::Forget, *answer, KeyringOutcome::Done, "");
}

}  // namespace

void look_up_kept_key(KeyringAnswer answer) {
  secret_password_lookup(key_schema(), nullptr, on_looked_up, hold(std::move(answer)), kKindAttribute, kKindValue,
                         nullptr);
}

void keep_key_in_keyring(const std::string& key, KeyringAnswer answer) {
  secret_password_store(key_schema(), SECRET_COLLECTION_DEFAULT, kItemLabel, key.c_str(), nullptr, on_kept,
                        hold(std::move(answer)), kKindAttribute, kKindValue, nullptr);
}

void forget_kept_key(KeyringAnswer answer) {
  secret_password_clear(key_schema(), nullptr, on_forgotten, hold(std::move(answer)), kKindAttribute, kKindValue,
                        nullptr);
}
