#include "state_merge.hpp"

#include <cerrno>
#include <ctime>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cipher.hpp"
#include "fd.hpp"
#include "file_read.hpp"
#include "storage.hpp"
#include "text.hpp"

namespace {

// Keeps the members in the order the page wrote them.
using Json = nlohmann::ordered_json;

constexpr std::string_view kHistory = "chatHistory";
constexpr std::string_view kSettings = "settings";

// A file another copy saved may hold half an emoji, read as the load reads it.
std::optional<Json> parse_state(std::string_view text) {
  std::string mended(text);
  mend_lone_surrogate_escapes(mended);
  Json state = Json::parse(mended, nullptr, false);
  if (state.is_discarded() || !state.is_object()) return std::nullopt;
  if (state.contains(kHistory) && !state[kHistory].is_array()) return std::nullopt;
  return state;
}

struct Exchange {
  std::string key;  // its entries' JSON text: two exchanges are the same when their texts are
  Json entries;
};

// Entries in pairs from the first one, as the page replays them.
std::vector<Exchange> exchanges_of(const Json& state) {
  std::vector<Exchange> exchanges;
  if (!state.contains(kHistory)) return exchanges;
  const Json& history = state[kHistory];
  for (std::size_t i = 0; i < history.size(); i += 2) {
    Json entries = Json::array({history[i]});
    if (i + 1 < history.size()) entries.push_back(history[i + 1]);
    std::string key = entries.dump();
    exchanges.push_back({std::move(key), std::move(entries)});
  }
  return exchanges;
}

Json merge_history(const Json& seen, const Json& mine, const Json& file) {
  const std::vector<Exchange> seen_exchanges = exchanges_of(seen);
  const std::vector<Exchange> mine_exchanges = exchanges_of(mine);
  // Each exchange of `seen` that `mine` still holds is old; what is left over was deleted here.
  std::unordered_map<std::string, int> deleted;
  for (const Exchange& e : seen_exchanges) ++deleted[e.key];
  std::vector<bool> added(mine_exchanges.size(), false);
  std::size_t last_old = 0;
  bool any_old = false;
  for (std::size_t i = 0; i < mine_exchanges.size(); ++i) {
    int& left = deleted[mine_exchanges[i].key];
    if (left > 0) {
      --left;
      last_old = i;
      any_old = true;
    } else {
      added[i] = true;
    }
  }
  std::vector<const Exchange*> result;
  const std::vector<Exchange> file_exchanges = exchanges_of(file);
  for (const Exchange& e : file_exchanges) {
    const auto it = deleted.find(e.key);
    if (it != deleted.end() && it->second > 0) {
      --it->second;
      continue;
    }
    result.push_back(&e);
  }
  // An exchange added among older ones (an answer asked again, say) keeps its place after
  // the exchange before it; one added after them all goes after everything in the file.
  std::vector<const Exchange*> trailing;
  for (std::size_t i = 0; i < mine_exchanges.size(); ++i) {
    if (!added[i]) continue;
    if (!any_old || i > last_old) {
      trailing.push_back(&mine_exchanges[i]);
      continue;
    }
    auto at = result.begin();
    for (std::size_t before = i; before-- > 0;) {
      const std::string& key = mine_exchanges[before].key;
      auto found = result.end();
      for (auto r = result.begin(); r != result.end(); ++r) {
        if ((*r)->key == key) found = r;
      }
      if (found != result.end()) {
        at = found + 1;
        break;
      }
    }
    result.insert(at, &mine_exchanges[i]);
  }
  result.insert(result.end(), trailing.begin(), trailing.end());
  Json history = Json::array();
  for (const Exchange* e : result) {
    for (const Json& entry : e->entries) history.push_back(entry);
  }
  return history;
}

// The members in the order `mine` has them: the one in `mine` where `mine` changed it since
// `seen`, else the one in `file` (none when the file lost it); then what only `file` added.
Json merge_members(const Json& seen, const Json& mine, const Json& file, bool top) {
  const Json none = Json::object();
  const Json& base = seen.is_object() ? seen : none;
  const Json& theirs = file.is_object() ? file : none;
  Json merged = Json::object();
  for (const auto& [name, value] : mine.items()) {
    if (top && name == kHistory) {
      merged[name] = value;  // its place; merge_history gives its content
      continue;
    }
    const bool changed = !base.contains(name) || base[name] != value;
    if (top && changed && name == kSettings && value.is_object()) {
      merged[name] = merge_members(base.contains(name) ? base[name] : none, value,
                                   theirs.contains(name) ? theirs[name] : none, false);
    } else if (changed) {
      merged[name] = value;
    } else if (theirs.contains(name)) {
      merged[name] = theirs[name];
    }
  }
  for (const auto& [name, value] : theirs.items()) {
    if (!mine.contains(name) && !base.contains(name)) merged[name] = value;
  }
  return merged;
}

// Held while a save reads, merges and replaces the file: another copy's save waits for it.
// A save takes milliseconds; a copy stopped in the middle of one (a job stopped in its
// terminal) must not hold this one's window for good, so after 2 s the save goes
// on unordered, as it does where the folder cannot be locked at all.
constexpr int kLockTries = 400;
constexpr long kLockPause = 5'000'000;  // ns: 400 pauses, 2 s in all

FileDescriptor lock_folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fd;
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    const std::timespec pause{0, kLockPause};
    ::nanosleep(&pause, nullptr);
  }
  return FileDescriptor();
}

// The storage text of the file as it is now, or nullopt when it cannot be read as one.
std::optional<std::string> read_state(const StorageTarget& target) {
  const FileReadResult read = read_regular_file(target.path, kMaxStorageFileSize);
  const auto* bytes = std::get_if<std::string>(&read);
  if (!bytes) return std::nullopt;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  const std::optional<Bytes> plain = decrypt(target.iv, target.key, {data, bytes->size()});
  if (!plain) return std::nullopt;
  std::string text(plain->begin(), plain->end());
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

bool FileStamp::operator==(const FileStamp& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

std::optional<FileStamp> stamp_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

std::optional<std::string> merge_states(std::string_view seen, std::string_view mine, std::string_view file) {
  try {
    const std::optional<Json> mine_state = parse_state(mine);
    const std::optional<Json> file_state = parse_state(file);
    if (!mine_state || !file_state) return std::nullopt;
    const Json seen_state = parse_state(seen).value_or(Json::object());
    Json merged = merge_members(seen_state, *mine_state, *file_state, true);
    if (mine_state->contains(kHistory) || file_state->contains(kHistory)) {
      merged[kHistory] = merge_history(seen_state, *mine_state, *file_state);
    }
    return merged.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

SharedFile::SharedFile(std::optional<FileStamp> before, const std::string& path, std::string loaded)
    : page_text_(std::move(loaded)) {
  // A save that came in while the file was being read leaves it unknown.
  if (before && stamp_of(path) == before) stamp_ = before;
}

StoreOutcome SharedFile::save(std::span<const std::uint8_t> plaintext, const StorageTarget& target) {
  const std::string_view mine(reinterpret_cast<const char*>(plaintext.data()), plaintext.size());
  const FileDescriptor lock = lock_folder(target.path);
  std::optional<std::string> file_text;
  const std::optional<FileStamp> now = stamp_of(target.path);
  if (!stamp_ || !now || !(*now == *stamp_)) {
    file_text = read_state(target);  // another copy saved (or the file went away)
  } else if (!file_text_.empty()) {
    file_text = file_text_;  // as this copy wrote it, with exchanges this page does not show
  }
  std::optional<std::string> merged;
  if (file_text) merged = merge_states(page_text_, mine, *file_text);
  const StoreOutcome saved =
      merged ? store_state({reinterpret_cast<const std::uint8_t*>(merged->data()), merged->size()}, target)
             : store_state(plaintext, target);
  if (!saved) return saved;
  page_text_.assign(mine);
  file_text_ = merged && *merged != mine ? std::move(*merged) : std::string();
  stamp_ = stamp_of(target.path);
  return saved;
}

StoreOutcome save_page_state(std::span<const std::uint8_t> plaintext, const StorageTarget& target) {
  return target.shared ? target.shared->save(plaintext, target) : store_state(plaintext, target);
}
