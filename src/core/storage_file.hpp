// The storage file as it stands on the disk, for the load and for saves that share it with
// another copy: its stamp, the lock on its folder, and its storage text.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <variant>

#include <sys/types.h>

#include "cipher.hpp"
#include "fd.hpp"

// Six times the largest state the tests save and load (10 MiB).
inline constexpr std::size_t kMaxStorageFileSize = 64 * 1024 * 1024;

// Enough of a file's status to tell that someone replaced or rewrote it: every save renames a
// new file into place, so its inode and times change.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::timespec modified{};
  std::timespec changed{};
  bool operator==(const FileStamp& other) const;
};

// The stamp of the file at `path` (through a link), or nullopt when it cannot be had.
std::optional<FileStamp> stamp_of(const std::string& path);

// The lock two copies' saves take on the storage file's folder (flock on the folder itself),
// so that one reads, merges and replaces the file before the other reads it. Released when the
// object goes, or when its process ends however it ends.
class FolderLock {
 public:
  enum class State {
    Held,         // this object holds the lock
    Busy,         // another process holds it
    Unavailable,  // the folder cannot be opened or locked at all (no locks on its file system)
  };
  // One try; never waits.
  static FolderLock try_take(const std::string& storage_path);
  // Tries every kLockPause up to `pauses` times while another process holds the lock: Busy
  // when it still does after them.
  static FolderLock take(const std::string& storage_path, int pauses);
  State state() const { return state_; }
  bool held() const { return state_ == State::Held; }

 private:
  FolderLock(FileDescriptor fd, State state) : fd_(std::move(fd)), state_(state) {}
  FileDescriptor fd_;
  State state_;
};

// A save takes milliseconds; one that waits for another copy's pauses this long between tries.
inline constexpr long kLockPauseNs = 5'000'000;
// A copy stopped in the middle of its save (a job stopped in its terminal) must not hold the
// other copy's saves for good: after this many pauses (2 s in all) they go on unordered, as
// they do where the folder cannot be locked at all.
inline constexpr int kLockPauses = 400;

// Why the file at a storage path gave no storage text.
struct StorageReadFailure {
  // Nothing a save could replace is there (no file, a directory, a path through a
  // non-folder): simply no state. Otherwise the file is in the way of the next save.
  bool missing = false;
  std::string why;  // for a line on standard error: "could not be read", "is a link to nothing"...
  int error = 0;    // the errno of an open or a read that failed, else 0
};

using StorageRead = std::variant<std::string, StorageReadFailure>;

// The storage text of the file at `path`: decrypted with `key` and `iv`, valid UTF-8, a JSON
// text with no NUL byte and nested at most kMaxJsonNesting deep; an escaped lone surrogate (as
// JSON.stringify writes half of a split emoji) reads as an escaped U+FFFD. Otherwise why not:
// missing (no file, a directory, ENOTDIR), or in the way: it fails to decrypt or is no such
// text, it is larger than kMaxStorageFileSize, it cannot be opened or read, it is a dangling
// or looping link, or a FIFO, device or link to one (never opened so that it could block).
StorageRead read_storage_text(const std::string& path, const StorageKey& key, const StorageIv& iv);
