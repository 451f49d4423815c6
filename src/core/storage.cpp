#include "storage.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fd.hpp"
#include "kept_key.hpp"
#include "paths.hpp"

namespace {

// Enough to tell apart every damaged copy a person could make by hand in one second.
constexpr int kMaxDamagedSuffix = 1000;

constexpr char kTemporaryTag[] = ".tmp-";

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Moves `from` to `to` unless `to` exists; never replaces anything.
bool move_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE still refuse to link over an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// Keeps a storage file that could not be read back, so the next save cannot destroy what
// might be the only copy of someone's history. Returns the new name.
std::optional<std::string> set_aside(const std::string& path, std::time_t now) {
  std::tm local{};
  char stamp[32] = "00000000-000000";
  if (::localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = path + ".damaged-" + stamp;
  for (int n = 0; n <= kMaxDamagedSuffix; ++n) {
    const std::string candidate = n == 0 ? base : base + "-" + std::to_string(n);
    if (move_without_replacing(path, candidate)) return candidate;
    if (errno != EEXIST) return std::nullopt;
  }
  errno = EEXIST;
  return std::nullopt;
}

// Removes the temporary file unless it has been renamed into place.
class TemporaryName {
 public:
  explicit TemporaryName(std::string name) : name_(std::move(name)) {}
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;
  ~TemporaryName() {
    if (!kept_) ::unlink(name_.c_str());
  }
  const std::string& name() const { return name_; }
  void keep() { kept_ = true; }

 private:
  std::string name_;
  bool kept_ = false;
};

// The temporaries' names start with a dot and a tag of our own, so no file a person keeps
// beside the storage file (a "lstr.strg.backup", say) can ever look like one of them.
std::string temporary_prefix(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t base_at = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, base_at) + "." + path.substr(base_at) + kTemporaryTag;
}

// A save in progress holds an exclusive lock on its temporary file, and the system drops that
// lock when the saving process ends, however it ends. A temporary that can be locked is
// therefore the remains of a save that was cut off (the instance toggle ends a copy with
// SIGKILL), and nothing else would ever remove it; each is as large as the state.
FileDescriptor locked_temporary(const std::string& path, std::string& name) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    name = temporary_prefix(path) + "XXXXXX";
    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) return fd;
    if (::flock(fd.get(), LOCK_EX) != 0) return fd;  // no locks on this file system: no sweeping either
    // Another save may have swept the file away before the lock was ours: take a new one.
    struct stat held {};
    if (::fstat(fd.get(), &held) == 0 && held.st_nlink > 0) return fd;
  }
  errno = EBUSY;
  return FileDescriptor();
}

// Exactly what mkostemp makes of the prefix: six letters or digits after it.
bool is_temporary_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) return false;
  for (char c : name.substr(prefix.size())) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Temporaries of earlier versions were named "lstr.strg." plus six letters or digits, which
// a person's own "lstr.strg.backup" matches as well; nothing in such a file tells the two
// apart (a finished temporary is a complete storage file), so those are left alone.
void sweep_abandoned_temporaries(const std::string& path) {
  const std::string directory = parent_folder(path);
  const std::string full_prefix = temporary_prefix(path);
  const std::string prefix = full_prefix.substr(full_prefix.rfind('/') + 1);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_temporary_name(name, prefix)) continue;
    const std::string full = directory + "/" + name;
    const FileDescriptor fd(::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a save still writing it
    struct stat held {
    }, named{};
    if (::fstat(fd.get(), &held) == 0 && S_ISREG(held.st_mode) && ::lstat(full.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      ::unlink(full.c_str());
    }
  }
}

// True when the file was moved aside (and said so); otherwise errno tells why not.
bool set_aside_and_report(const std::string& path, std::time_t now, const std::string& why) {
  if (const std::optional<std::string> kept = set_aside(path, now)) {
    std::fprintf(stderr, "murmel: the storage file %s %s; it was moved to %s\n", path.c_str(), why.c_str(),
                 kept->c_str());
    return true;
  }
  const int error = errno;
  std::fprintf(stderr, "murmel: the storage file %s %s, nor could it be moved aside: %s\n", path.c_str(), why.c_str(),
               std::strerror(error));
  errno = error;
  return false;
}

// Where a save puts the file: `path` itself, or the file its chain of links ends at (which
// may not exist yet). nullopt with errno set for a loop or an unreadable link.
std::optional<std::string> link_destination(std::string path) {
  // The kernel's own limit on links followed in one lookup.
  constexpr int kMaxLinks = 40;
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(path, ec).string();
    if (ec) {
      errno = ec.value();
      return std::nullopt;
    }
    path = !target.empty() && target[0] == '/' ? target : parent_folder(path) + "/" + target;
  }
  errno = ELOOP;
  return std::nullopt;
}

SaveResult failed() { return SaveResult{errno != 0 ? errno : EIO}; }

}  // namespace

int set_aside_in_the_way(const std::string& path, const StorageReadFailure& failure, std::time_t now) {
  if (set_aside_and_report(path, now, failure.why)) return 0;
  // Neither read nor moved: a save would replace it, so none may.
  return failure.error != 0 ? failure.error : errno != 0 ? errno : EIO;
}

StorageLoad load_storage_file(const StorageTarget& target, std::time_t now) {
  StorageRead read = read_storage_text(target.path, target.key, target.iv);
  if (auto* text = std::get_if<std::string>(&read)) return StorageLoad{std::move(*text), 0};
  const auto& failure = std::get<StorageReadFailure>(read);
  if (failure.missing) return StorageLoad{std::string(kNoStorage), 0};
  return StorageLoad{std::string(kNoStorage), set_aside_in_the_way(target.path, failure, now)};
}

SaveResult save_storage(std::span<const std::uint8_t> ciphertext, const std::string& link_path,
                        const std::function<bool()>& before_rename) {
  // A file kept in a synced folder through a link keeps reaching it: the link stays, and the
  // file it leads to is replaced in its own folder.
  const std::optional<std::string> destination = link_destination(link_path);
  if (!destination) return failed();
  const std::string& path = *destination;
  std::string name;
  // mkostemp creates the file 0600 in the storage file's own directory, so the rename below
  // stays on one file system and nobody else can read the file in between.
  FileDescriptor fd = locked_temporary(path, name);
  if (!fd) return failed();
  TemporaryName temporary(std::move(name));
  // A umask that takes the owner's bits away must not leave a file the next run cannot read.
  if (::fchmod(fd.get(), 0600) != 0) return failed();
  if (!write_all(fd.get(), ciphertext)) return failed();
  if (::fsync(fd.get()) != 0) return failed();
  // The lock belongs to the open file, not to this descriptor: a duplicate holds it across
  // the close until the file is in place.
  const FileDescriptor holds_lock(::dup(fd.get()));
  // Some file systems report a lost write only when the file is closed.
  if (::close(fd.release()) != 0) return failed();
  if (before_rename && !before_rename()) return SaveResult{EAGAIN};
  if (::rename(temporary.name().c_str(), path.c_str()) != 0) return failed();
  temporary.keep();
  // The rename is durable only once the directory is; a failure here loses nothing written.
  const FileDescriptor directory(::open(parent_folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory) ::fsync(directory.get());
  sweep_abandoned_temporaries(path);
  return SaveResult{};
}

SaveResult store_state(std::span<const std::uint8_t> plaintext, const StorageTarget& target,
                       const std::function<bool()>& before_rename) {
  if (target.kept_out != 0) return SaveResult{target.kept_out, SaveResult::Refused::KeptOut};
  // A key kept in the keyring never reaches the file, whoever's state (a merge's) brought it.
  if (const auto without = without_kept_key({reinterpret_cast<const char*>(plaintext.data()), plaintext.size()})) {
    return store_state({reinterpret_cast<const std::uint8_t*>(without->data()), without->size()}, target,
                       before_rename);
  }
  // The next start would set a larger file aside as too large, and the history with it.
  if ((plaintext.size() / 16 + 1) * 16 > kMaxStorageFileSize) return SaveResult{EFBIG, SaveResult::Refused::TooLarge};
  const Bytes ciphertext = encrypt(target.iv, target.key, plaintext);
  // An empty result means the cipher library itself failed; an empty file would read as damaged.
  if (ciphertext.empty()) return SaveResult{EIO};
  return save_storage(ciphertext, target.path, before_rename);
}
