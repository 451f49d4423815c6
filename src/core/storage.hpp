// The storage file: loading it once at start-up, replacing it on every save.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <span>
#include <string>

#include "cipher.hpp"
#include "storage_file.hpp"

struct StorageTarget {
  std::string path;
  StorageKey key;
  StorageIv iv;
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

// Renames the file at `path` that `failure` says is in the way (read_storage_text) aside as
// "<path>.damaged-YYYYMMDD-HHMMSS" (local time `now`, with "-N" added when taken), with one
// line on standard error naming it, so that no save can destroy what might be the only copy of
// someone's history. Returns 0 once it is moved, else the errno that keeps it there (the
// failed read's when it had one), for StorageTarget::kept_out.
int set_aside_in_the_way(const std::string& path, const StorageReadFailure& failure, std::time_t now);

// The storage text as read_storage_text reads it, otherwise "undefined". A missing file (or a
// directory) is silent; a file in the way is set aside (set_aside_in_the_way), and when it
// cannot be moved either, `kept_out` says why.
StorageLoad load_storage_file(const StorageTarget& target, std::time_t now = std::time(nullptr));

// Replaces the file at `path` with `ciphertext` atomically: a temporary file in the same
// directory (".<name>.tmp-" and six letters or digits, mode 0600), every byte written, synced,
// renamed over `path`. When `path` is a symbolic link (or a chain of them), the file it leads
// to is replaced the same way in its own directory and the link stays as it is (ELOOP for a
// loop). On any failure the temporary file is gone and the old file untouched. After a
// success it removes the temporaries of saves that were cut off (none that a running save
// holds); no other file is touched. Never creates a directory. `before_rename`, when given, is
// asked last, with every byte synced: false ends the save with EAGAIN, nothing replaced.
SaveResult save_storage(std::span<const std::uint8_t> ciphertext, const std::string& path,
                        const std::function<bool()>& before_rename = {});

// Encrypts `plaintext` with the target's key and IV and saves it (save_storage, with
// `before_rename`). Refused without touching the disk when the target is kept out (its errno)
// and when the file would be larger than kMaxStorageFileSize (EFBIG), since the next start
// would set it aside. A state that keeps its key in the keyring is written without it
// (without_kept_key, kept_key.hpp).
SaveResult store_state(std::span<const std::uint8_t> plaintext, const StorageTarget& target,
                       const std::function<bool()>& before_rename = {});
