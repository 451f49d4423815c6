// Two copies on one storage file: a save takes in what the other copy saved since this one
// last read or wrote the file, so neither copy's exchanges, deletions or settings are lost.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <sys/types.h>

#include "storage.hpp"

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

// `mine` (the state the page hands over now) with what another copy put into `file` since
// `seen` (the state this page last handed over, or was started with):
// - the history is the exchanges of `file` (a "user" entry and the entry after it, told apart
//   by their content), less those this page deleted or cleared since `seen`, plus those it
//   added since then: added at its end they go at the end, elsewhere after the exchange that
//   stands before them in `mine`;
// - each member of `settings`, and each other member of the state: the value in `mine` when
//   this page changed it since `seen`, else the one in `file` (the newest change wins).
// nullopt when `mine` or `file` is not a JSON object (or its chatHistory not an array): the
// caller then saves `mine` as it is. A `seen` that is no such object counts as empty.
std::optional<std::string> merge_states(std::string_view seen, std::string_view mine, std::string_view file);

// What store_state says of a save, whatever it says: these saves end in it.
using StoreOutcome = std::invoke_result_t<decltype(&store_state), std::span<const std::uint8_t>, const StorageTarget&>;

// One copy's account of the storage file, kept for the run by the page message handler.
class SharedFile {
 public:
  // After the load: `before` is the file's stamp taken before it was read and `loaded` the
  // storage text it gave ("undefined" for none). When the file changed while it was being
  // read, the first save merges in any case.
  SharedFile(std::optional<FileStamp> before, const std::string& path, std::string loaded);

  // Saves the page's `plaintext` to `target` as store_state does. When the file is no longer
  // the one this copy last read or wrote, or still holds another copy's exchanges this page
  // does not show, what is saved is merge_states of it; otherwise the page's bytes unchanged.
  // Two copies' saves follow one another: the storage file's folder is locked throughout (a
  // save waits at most about 2 s for another copy's to end, then goes on unordered).
  // Returns store_state's result; what this copy knows of the file changes only on success.
  StoreOutcome save(std::span<const std::uint8_t> plaintext, const StorageTarget& target);

 private:
  std::string page_text_;  // the state this page last handed over, or was started with
  std::string file_text_;  // what this copy last wrote when that was not page_text_, else empty
  std::optional<FileStamp> stamp_;  // of the file this copy last read or wrote
};

// Saves through the target's SharedFile when it has one, else store_state.
StoreOutcome save_page_state(std::span<const std::uint8_t> plaintext, const StorageTarget& target);
