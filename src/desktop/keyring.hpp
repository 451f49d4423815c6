// The API key in the desktop's keyring: one item of schema org.murmel.Murmel ("murmel: Gemini
// API key") in the Secret Service's default collection, through libsecret, which GNOME Keyring
// and KWallet both serve. Every call is asynchronous on the main loop; what the keyring came to
// is handed to `answer` there, once, as the page's notice (keyring_notice, kept_key.hpp).
#pragma once

#include <functional>
#include <string>

#include "kept_key.hpp"

using KeyringAnswer = std::function<void(const KeyringNotice&)>;

// The kept key: done with the key as its detail, noKey when the keyring holds none, locked,
// absent (no Secret Service on the session bus, or no bus) or refused with the service's reason.
// A locked collection is not unlocked here unless the service asks the person itself.
void look_up_kept_key(KeyringAnswer answer);

// Puts `key` into the item (replacing an earlier one): done, or why not.
void keep_key_in_keyring(const std::string& key, KeyringAnswer answer);

// Deletes the item: done (also when there was none), or why not.
void forget_kept_key(KeyringAnswer answer);
