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

#include <nlohmann/json.hpp>

#include "fd.hpp"
#include "kept_key.hpp"
#include "file_read.hpp"
#include "text.hpp"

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

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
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

// The JSON reader ends its input at a NUL byte, which no JSON text holds outside an escape; a
// text with one is no state (whatever follows it would reach the page's script unread).
bool is_storage_text(std::string_view text) {
  return is_valid_utf8(text) && text.find('\0') == std::string_view::npos && nlohmann::json::accept(text);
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
  const std::string directory = directory_of(path);
  const std::string full_prefix = temporary_prefix(path);
  const std::string prefix = full_prefix.substr(full_prefix.rfind('/') + 1);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_temporary_name(name, prefix)) continue;
    const std::string full = directory + "/" + name;
    const FileDescriptor fd(::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a save still writing it
    struct stat held {}, named {};
    if (::fstat(fd.get(), &held) == 0 && S_ISREG(held.st_mode) && ::lstat(full.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      ::unlink(full.c_str());
    }
  }
}

// True when the file was moved aside (and said so); otherwise errno tells why not.
bool set_aside_and_report(const std::string& path, std::time_t now, const std::string& why) {
  if (const std::optional<std::string> kept = set_aside(path, now)) {
    std::fprintf(stderr, "murmel: the storage file %s %s; it was moved to %s\n", path.c_str(), why.c_str(), kept->c_str());
    return true;
  }
  const int error = errno;
  std::fprintf(stderr, "murmel: the storage file %s %s, nor could it be moved aside: %s\n", path.c_str(),
               why.c_str(), std::strerror(error));
  errno = error;
  return false;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The code unit of the "\uXXXX" escape at `at`, or -1 when there is none.
long escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    if (!is_hex_digit(text[i])) return -1;
  }
  return std::stol(std::string(text.substr(at + 2, 4)), nullptr, 16);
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
    path = !target.empty() && target[0] == '/' ? target : directory_of(path) + "/" + target;
  }
  errno = ELOOP;
  return std::nullopt;
}

SaveResult failed() { return SaveResult{errno != 0 ? errno : EIO}; }

}  // namespace

void mend_lone_surrogate_escapes(std::string& text) {
  for (std::size_t at = text.find('\\'); at != std::string::npos; at = text.find('\\', at)) {
    const long unit = escaped_unit(text, at);
    if (unit < 0) {
      at += 2;  // an escape of one character (a backslash among them), or no escape at all
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long next = escaped_unit(text, at + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        at += 12;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) text.replace(at + 2, 4, "fffd");
    at += 6;
  }
}

StorageLoad load_storage_file(const StorageTarget& target, std::time_t now) {
  const StorageLoad none{std::string(kNoStorage), 0};
  const FileReadResult read = read_regular_file(target.path, kMaxStorageFileSize);
  if (const auto* error = std::get_if<FileReadError>(&read)) {
    // Whatever a save could replace is set aside first; a missing file or a directory (which
    // no save can replace) is simply no state.
    std::string why;
    switch (error->kind) {
      case FileReadError::Kind::TooLarge:
        why = "is larger than " + std::to_string(kMaxStorageFileSize >> 20) + " MiB";
        break;
      case FileReadError::Kind::NotRegular:
        if (error->type == S_IFDIR) return none;
        why = "is not a regular file";
        break;
      case FileReadError::Kind::Open: {
        if (error->error == ENOTDIR) return none;
        struct stat st {};
        if (error->error == ENOENT) {
          if (::lstat(target.path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return none;
          why = "is a link to nothing";
        } else if (error->error == ELOOP) {
          why = "is a link that leads back to itself";
        } else {
          why = std::string("could not be opened (") + std::strerror(error->error) + ")";
        }
        break;
      }
      case FileReadError::Kind::Read:
        why = std::string("could not be read (") + std::strerror(error->error) + ")";
        break;
    }
    if (set_aside_and_report(target.path, now, why)) return none;
    // Neither read nor moved: the first save would replace it, so none may.
    return StorageLoad{std::string(kNoStorage), error->error != 0 ? error->error : errno};
  }
  const std::string& bytes = std::get<std::string>(read);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::optional<Bytes> plain = decrypt(target.iv, target.key, {data, bytes.size()});
  if (plain) {
    std::string text(plain->begin(), plain->end());
    mend_lone_surrogate_escapes(text);
    if (is_storage_text(text)) return StorageLoad{std::move(text), 0};
  }
  set_aside_and_report(target.path, now, "could not be read");
  return none;
}

std::string load_storage(const StorageTarget& target, std::time_t now) { return load_storage_file(target, now).text; }

SaveResult save_storage(std::span<const std::uint8_t> ciphertext, const std::string& link_path) {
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
  if (::rename(temporary.name().c_str(), path.c_str()) != 0) return failed();
  temporary.keep();
  // The rename is durable only once the directory is; a failure here loses nothing written.
  const FileDescriptor directory(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory) ::fsync(directory.get());
  sweep_abandoned_temporaries(path);
  return SaveResult{};
}

SaveResult store_state(std::span<const std::uint8_t> plaintext, const StorageTarget& target) {
  if (target.kept_out != 0) return SaveResult{target.kept_out, SaveResult::Refused::KeptOut};
  // A key kept in the keyring never reaches the file, whoever's state (a merge's) brought it.
  if (const auto without = without_kept_key({reinterpret_cast<const char*>(plaintext.data()), plaintext.size()})) {
    return store_state({reinterpret_cast<const std::uint8_t*>(without->data()), without->size()}, target);
  }
  // The next start would set a larger file aside as too large, and the history with it.
  if ((plaintext.size() / 16 + 1) * 16 > kMaxStorageFileSize) return SaveResult{EFBIG, SaveResult::Refused::TooLarge};
  const Bytes ciphertext = encrypt(target.iv, target.key, plaintext);
  // An empty result means the cipher library itself failed; an empty file would read as damaged.
  if (ciphertext.empty()) return SaveResult{EIO};
  return save_storage(ciphertext, target.path);
}
