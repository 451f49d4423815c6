// The storage file: loading it once at start-up, replacing it on every save.
#pragma once

#include <cstddef>
#include <ctime>
#include <memory>
#include <span>
#include <string>

#include "cipher.hpp"

class SharedFile;

struct StorageTarget {
  std::string path;
  StorageKey key;
  StorageIv iv;
  // What this copy knows of the file, for saves that take in another copy's (state_merge);
  // none: every save writes the page's bytes as they are.
  std::shared_ptr<SharedFile> shared = nullptr;
  // Non-zero (an errno) when the file at `path` is there but could be neither read nor set
  // aside: no save may replace what might be the only copy, so every save is refused.
  int kept_out = 0;
};

// What a save came to: `error` is 0 after a success, else the errno of the step that failed,
// or of a refusal made before the disk was touched.
struct SaveResult {
  enum class Refused {
    No,
    KeptOut,   // the target is kept out; `error` is its kept_out
    TooLarge,  // the next start would refuse the file (EFBIG)
  };
  int error = 0;
  Refused refused = Refused::No;
  explicit operator bool() const { return error == 0; }
};

// What the load made of the file: the storage text, and the errno of a file that could be
// neither read nor set aside (0 otherwise), for StorageTarget::kept_out.
struct StorageLoad {
  std::string text;
  int kept_out = 0;
};

inline constexpr std::string_view kNoStorage = "undefined";

// Six times the largest state the tests save and load (10 MiB).
inline constexpr std::size_t kMaxStorageFileSize = 64 * 1024 * 1024;

// The page's JSON.stringify writes a lone surrogate (half of an emoji whose answer was cut
// between the halves) as an escape such as "\ud83d", which JSON readers refuse. Each such escape
// in `text` becomes "\ufffd": six characters for six, nothing else moves. Cannot fail.
void mend_lone_surrogate_escapes(std::string& text);

// The storage text: the decrypted file when it is valid UTF-8 and a JSON text, otherwise
// "undefined". An escaped lone surrogate in the text (as JSON.stringify writes half of a
// split emoji) reads as an escaped U+FFFD. A missing file (or a directory) is silent.
// Everything a save could replace and that does not read as a state is renamed aside as
// "<path>.damaged-YYYYMMDD-HHMMSS" (local time `now`, with "-N" added when taken), with one
// line on standard error, so that the next save cannot destroy the only copy: a damaged file
// (fails to decrypt, is not UTF-8, is not JSON), one larger than kMaxStorageFileSize, a file
// that cannot be opened or read (permission refused, an input error), a dangling or looping
// link, and a FIFO, device or link to one (never opened so that it could block, never read).
// When such a file cannot be moved either, `kept_out` says why it could not be read.
StorageLoad load_storage_file(const StorageTarget& target, std::time_t now = std::time(nullptr));

// load_storage_file(target, now).text.
std::string load_storage(const StorageTarget& target, std::time_t now = std::time(nullptr));

// Replaces the file at `path` with `ciphertext` atomically: a temporary file in the same
// directory (".<name>.tmp-" and six letters or digits, mode 0600), every byte written, synced,
// renamed over `path`. When `path` is a symbolic link (or a chain of them), the file it leads
// to is replaced the same way in its own directory and the link stays as it is (ELOOP for a
// loop). On any failure the temporary file is gone and the old file untouched. After a
// success it removes the temporaries of saves that were cut off (none that a running save
// holds); no other file is touched. Never creates a directory.
SaveResult save_storage(std::span<const std::uint8_t> ciphertext, const std::string& path);

// Encrypts `plaintext` with the target's key and IV and saves it. Refused without touching
// the disk when the target is kept out (its errno) and when the file would be larger than
// kMaxStorageFileSize (EFBIG), since the next start would set it aside. A state that keeps its
// key in the keyring is written without it (without_kept_key, kept_key.hpp).
SaveResult store_state(std::span<const std::uint8_t> plaintext, const StorageTarget& target);
