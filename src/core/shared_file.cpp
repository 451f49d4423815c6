#include "shared_file.hpp"

#include <string_view>
#include <utility>
#include <variant>

#include "state_merge.hpp"

namespace {

// A file that keeps changing between the read and the rename (copies saving in a loop without
// the lock) is read and merged this many times; the last try renames whatever it finds.
constexpr int kMergeTries = 3;

// kLockPauseNs in whole milliseconds, for the loop's timer.
constexpr int kPauseMs = static_cast<int>((kLockPauseNs + 999'999) / 1'000'000);

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

SharedFile::SharedFile(StorageTarget target, std::optional<FileStamp> stamp, std::string loaded)
    : target_(std::move(target)), page_text_(std::move(loaded)), stamp_(stamp) {}

SaveResult SharedFile::save(std::span<const std::uint8_t> plaintext) {
  const FolderLock lock = FolderLock::take(target_.path, kLockPauses);
  return save(plaintext, lock, std::time(nullptr));
}

SaveResult SharedFile::save(std::span<const std::uint8_t> plaintext, const FolderLock& lock, std::time_t now) {
  if (target_.kept_out != 0) return store_state(plaintext, target_);  // refused, as it was at the load
  const std::string_view mine(reinterpret_cast<const char*>(plaintext.data()), plaintext.size());
  SaveResult saved;
  std::optional<std::string> merged;
  for (int attempt = 1;; ++attempt) {
    const std::optional<FileStamp> read_at = stamp_of(target_.path);
    const bool changed = !stamp_ || !read_at || !(*read_at == *stamp_);
    std::optional<std::string> file_text;
    if (changed) {
      // Another copy saved, or the file went away or was put back by someone.
      StorageRead read = read_storage_text(target_.path, target_.key, target_.iv);
      if (auto* text = std::get_if<std::string>(&read)) {
        file_text = std::move(*text);
      } else if (const auto& failure = std::get<StorageReadFailure>(read); !failure.missing) {
        if (const int error = set_aside_in_the_way(target_.path, failure, now)) {
          return SaveResult{error, SaveResult::Refused::KeptOut};
        }
      }
      // A copy that saved over what this one wrote without the lock had not read it.
      if (file_text && unlocked_since_) {
        if (auto restored = merge_again(*unlocked_since_, page_text_, *file_text)) file_text = std::move(restored);
      }
    } else if (!file_text_.empty()) {
      file_text = file_text_;  // as this copy wrote it, with exchanges this page does not show
    }
    merged.reset();
    if (file_text) merged = merge_states(page_text_, mine, *file_text);
    const std::span<const std::uint8_t> out = merged ? bytes_of(*merged) : plaintext;
    bool moved_on = false;  // the file changed after it was read
    const std::string& path = target_.path;
    const auto unchanged = [&moved_on, &path, read_at] {
      moved_on = !(stamp_of(path) == read_at);
      return !moved_on;
    };
    saved = attempt < kMergeTries ? store_state(out, target_, unchanged) : store_state(out, target_);
    if (!moved_on) break;
    // What came in meanwhile is read and merged too.
    stamp_.reset();
  }
  if (!saved) return saved;
  if (lock.held()) {
    unlocked_since_.reset();
  } else if (!unlocked_since_) {
    unlocked_since_ = page_text_;
  }
  page_text_.assign(mine);
  file_text_ = merged && *merged != mine ? std::move(*merged) : std::string();
  stamp_ = stamp_of(target_.path);
  return saved;
}

SaveResult SharedFile::confirm(const FolderLock& lock, std::time_t now) {
  const std::string again = page_text_;
  return save(bytes_of(again), lock, now);
}

SaveQueue::SaveQueue(SharedFile file, Later later, Done done)
    : file_(std::move(file)), later_(std::move(later)), done_(std::move(done)) {}

void SaveQueue::submit(std::span<const std::uint8_t> plaintext) {
  if (pending_) {
    pending_->assign(plaintext.begin(), plaintext.end());
    return;
  }
  const FolderLock lock = FolderLock::try_take(file_.target().path);
  if (lock.state() != FolderLock::State::Busy) {
    report(file_.save(plaintext, lock), lock);
    return;
  }
  pending_.emplace(plaintext.begin(), plaintext.end());
  pauses_ = 0;
  later_(kPauseMs, [this] { retry(); });
}

void SaveQueue::retry() {
  if (!pending_) return;  // finished meanwhile
  const FolderLock lock = FolderLock::try_take(file_.target().path);
  if (lock.state() == FolderLock::State::Busy && ++pauses_ < kLockPauses) {
    later_(kPauseMs, [this] { retry(); });
    return;
  }
  save_pending(lock);
}

void SaveQueue::finish() {
  if (!pending_) return;
  const FolderLock lock = FolderLock::take(file_.target().path, kLockPauses - pauses_);
  save_pending(lock);
}

void SaveQueue::save_pending(const FolderLock& lock) {
  const std::vector<std::uint8_t> bytes = std::move(*pending_);
  pending_.reset();
  report(file_.save(bytes, lock), lock);
}

void SaveQueue::report(const SaveResult& result, const FolderLock& lock) {
  if (done_) done_(result);
  // Another copy holds the lock: what was saved without it is saved again once it is free.
  if (result && lock.state() == FolderLock::State::Busy && file_.unconfirmed() && !confirming_) {
    confirming_ = true;
    later_(kConfirmPauseMs, [this] { try_confirm(); });
  }
}

void SaveQueue::try_confirm() {
  confirming_ = false;
  if (pending_ || !file_.unconfirmed()) return;  // a store is on its way, or one confirmed it
  const FolderLock lock = FolderLock::try_take(file_.target().path);
  if (!lock.held()) {
    confirming_ = true;
    later_(kConfirmPauseMs, [this] { try_confirm(); });
    return;
  }
  if (done_) done_(file_.confirm(lock));
}
