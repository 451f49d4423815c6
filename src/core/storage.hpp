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
};

inline constexpr std::string_view kNoStorage = "undefined";

// Six times the largest state the tests save and load (10 MiB).
inline constexpr std::size_t kMaxStorageFileSize = 64 * 1024 * 1024;

// The storage text: the decrypted file when it is valid UTF-8 and a JSON text, otherwise
// "undefined". A missing or unreadable file (or a directory) is silent. A file that was read
// but is damaged (fails to decrypt, is not UTF-8, is not JSON), one larger than
// kMaxStorageFileSize, and a FIFO, device or link to one in its place (never opened so that
// it could block, never read) are renamed aside as "<path>.damaged-YYYYMMDD-HHMMSS" (local
// time `now`, with "-N" added when taken) and one line on standard error says so, so that
// the next save cannot destroy the only copy.
std::string load_storage(const StorageTarget& target, std::time_t now = std::time(nullptr));

// Replaces the file at `path` with `ciphertext` atomically: a temporary file in the same
// directory (".<name>.tmp-" and six letters or digits, mode 0600), every byte written, synced,
// renamed over `path`. Returns false on any failure, after which the temporary file is gone
// and the old file untouched. After a success it removes the temporaries of saves that were
// cut off (none that a running save holds); no other file is touched. Never creates a
// directory.
bool save_storage(std::span<const std::uint8_t> ciphertext, const std::string& path);

// Encrypts `plaintext` with the target's key and IV and saves it; false when the save failed.
bool store_state(std::span<const std::uint8_t> plaintext, const StorageTarget& target);
