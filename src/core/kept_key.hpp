// The API key kept in the desktop's keyring instead of the storage file ("Keep the API key in
// the keyring"): what a state written to the file may hold, when the keyring's copy may be
// deleted, and what the page is told of the keyring. Pure rules; the keyring itself (libsecret)
// is called from the desktop module.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// `text` (a state's JSON text) as it may be written to the storage file: when its settings have
// the keyring setting on (the boolean true) and still hold an `apiKey`, the same state
// without that member; nullopt when there is nothing to take out (the setting is off, there is
// no key, or the text is no JSON object). Members keep their order. Cannot fail. Cheap for a
// text that names neither the setting nor the key: only such a text is parsed.
std::optional<std::string> without_kept_key(std::string_view text);

// Deleting the keyring's copy waits until the storage file holds the key again: the page posts
// its save (with the key, the setting now off) and then the request to forget, and a forget that
// followed a failed save would leave the key nowhere but in the page's memory.
class KeyForgetting {
 public:
  // The page asked to forget the keyring's copy; `saving_fails` says that the last save failed.
  // True when the copy may be deleted now; otherwise it waits for the next successful save.
  bool asked(bool saving_fails);
  // After a save: true when a forget waited for this successful save.
  bool saved(bool succeeded);

 private:
  bool waiting_ = false;
};

// What the keyring came to, as the desktop module reads libsecret's answer.
enum class KeyringOutcome {
  Done,     // the key was found (look-up), kept or forgotten
  NoKey,    // the look-up found no item (the keyring works, but holds no key of ours)
  Locked,   // the collection is locked and was not unlocked
  Absent,   // no Secret Service on the session bus (or no session bus at all)
  Refused,  // the service answered with an error, or did not answer in time
};

// Which request it answers.
enum class KeyringStep { LookUp, Keep, Forget };

// What the page's engineKeyringNotice(step, outcome, detail) takes: step "lookUp", "keep" or
// "forget"; outcome "done", "noKey", "locked", "absent" or "refused"; detail the key for a
// look-up that found one, else the service's reason (empty when it gave none), valid UTF-8.
struct KeyringNotice {
  std::string step;
  std::string outcome;
  std::string detail;
  bool operator==(const KeyringNotice&) const = default;
};

// The notice for `outcome` of `step`; `detail` as above (made valid UTF-8). Cannot fail.
KeyringNotice keyring_notice(KeyringStep step, KeyringOutcome outcome, std::string_view detail);
