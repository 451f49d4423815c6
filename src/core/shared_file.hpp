// Two copies on one storage file: a save takes in what the other copy saved since this one
// last read or wrote the file, so neither copy's exchanges, deletions or settings are lost;
// and a save that has to wait for the other copy's waits without holding up the page.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "storage.hpp"
#include "storage_file.hpp"

// One copy's account of the storage file, kept for the run.
class SharedFile {
 public:
  // After the load of `target`: `loaded` is the storage text it gave ("undefined" for none) and
  // `stamp` the file's stamp from before the read when the file was the same after it, else
  // nullopt (the first save then merges in any case).
  SharedFile(StorageTarget target, std::optional<FileStamp> stamp, std::string loaded);

  const StorageTarget& target() const { return target_; }

  // Saves the page's `plaintext` as store_state does, under `lock` when it is held. When the
  // file is no longer the one this copy last read or wrote, or still holds another copy's
  // exchanges this page does not show, what is saved is merge_states of it; otherwise the
  // page's bytes unchanged. A file that took its place and cannot be read (another key, say)
  // is set aside first, as the load does (refused as KeptOut when it cannot be moved). The
  // file is looked at again just before the rename: when it changed meanwhile, this save reads
  // and merges again. What a save made without the lock added is put back into a file that
  // comes back without it (a copy stopped while it held the lock, and resumed, may rename over
  // it what it merged before), until a save made with the lock has written it.
  // Returns store_state's result; what this copy knows of the file changes only on success.
  SaveResult save(std::span<const std::uint8_t> plaintext, const FolderLock& lock,
                  std::time_t now = std::time(nullptr));

  // The same after waiting for the lock as FolderLock::take(kLockPauses) does.
  SaveResult save(std::span<const std::uint8_t> plaintext);

  // True after a save made without the lock, until one made with it.
  bool unconfirmed() const { return unlocked_since_.has_value(); }

  // Saves the state this page last handed over again, under `lock`: what a save made without
  // the lock wrote is then either in the file or put back into it. As save() otherwise.
  SaveResult confirm(const FolderLock& lock, std::time_t now = std::time(nullptr));

 private:
  StorageTarget target_;
  std::string page_text_;           // the state this page last handed over, or was started with
  std::string file_text_;           // what this copy last wrote when that was not page_text_, else empty
  std::optional<FileStamp> stamp_;  // of the file this copy last read or wrote
  // page_text_ as it was before the first save made without the lock since the last one made
  // with it: what those saves changed is measured from here.
  std::optional<std::string> unlocked_since_;
};

// A copy's saves in the order its page made them, none of them waiting on the caller's
// thread: a save that finds the folder locked by another copy is kept and tried again every
// kLockPauseNs through `later`, up to kLockPauses times (then it goes on without the lock, as
// SharedFile::save does). A store that arrives meanwhile takes its place: each is the page's
// whole state, so the newest holds everything the ones before it did. After a save made
// without the lock, the lock is tried every kConfirmPauseMs, and once it is free the state is
// saved again with it (SharedFile::confirm), unless a store has done so first.
class SaveQueue {
 public:
  // A lock held for good (a copy stopped in its save) is looked at this seldom, so a copy
  // waiting to confirm its save wakes rarely.
  static constexpr int kConfirmPauseMs = 250;

  // Calls its second argument once, about that many milliseconds later, on the caller's thread.
  using Later = std::function<void(int, std::function<void()>)>;
  // Told the result of each save made (a store that another took the place of is not made).
  using Done = std::function<void(const SaveResult&)>;

  SaveQueue(SharedFile file, Later later, Done done);
  SaveQueue(const SaveQueue&) = delete;
  SaveQueue& operator=(const SaveQueue&) = delete;

  // Saves `plaintext` now when no other copy holds the lock and nothing waits; otherwise
  // keeps it for a later try.
  void submit(std::span<const std::uint8_t> plaintext);

  // Saves what waits, if anything, waiting here for the rest of its pauses: for before the
  // process leaves.
  void finish();

  // True while a store waits for the lock.
  bool waiting() const { return pending_.has_value(); }

 private:
  void retry();
  void save_pending(const FolderLock& lock);
  void report(const SaveResult& result, const FolderLock& lock);
  void try_confirm();

  SharedFile file_;
  Later later_;
  Done done_;
  std::optional<std::vector<std::uint8_t>> pending_;
  int pauses_ = 0;
  bool confirming_ = false;  // a try_confirm is due
};
