#include "storage.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "c_handles.hpp"
#include "text.hpp"

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Enough to tell apart every damaged copy a person could make by hand in one second.
constexpr int kMaxDamagedSuffix = 1000;

std::optional<std::string> read_whole_file(const std::string& path) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got == 0) return bytes;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // EISDIR for a directory, EIO for a bad disk: both mean "none"
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
}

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

bool is_storage_text(std::string_view text) {
  return is_valid_utf8(text) && nlohmann::json::accept(text);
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

}  // namespace

std::string load_storage(const StorageTarget& target, std::time_t now) {
  const std::optional<std::string> bytes = read_whole_file(target.path);
  if (!bytes) return std::string(kNoStorage);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  const std::optional<Bytes> plain = decrypt(target.iv, target.key, {data, bytes->size()});
  if (plain) {
    std::string text(plain->begin(), plain->end());
    if (is_storage_text(text)) return text;
  }
  if (const std::optional<std::string> kept = set_aside(target.path, now)) {
    std::fprintf(stderr, "murmel: the storage file %s could not be read; it was moved to %s\n",
                 target.path.c_str(), kept->c_str());
  } else {
    std::fprintf(stderr, "murmel: the storage file %s could not be read, nor moved aside: %s\n",
                 target.path.c_str(), std::strerror(errno));
  }
  return std::string(kNoStorage);
}

bool save_storage(std::span<const std::uint8_t> ciphertext, const std::string& path) {
  std::string name = path + ".XXXXXX";
  // mkostemp creates the file 0600 in the storage file's own directory, so the rename below
  // stays on one file system and nobody else can read the file in between.
  FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return false;
  TemporaryName temporary(std::move(name));
  // A umask that takes the owner's bits away must not leave a file the next run cannot read.
  if (::fchmod(fd.get(), 0600) != 0) return false;
  if (!write_all(fd.get(), ciphertext)) return false;
  if (::fsync(fd.get()) != 0) return false;
  // Some file systems report a lost write only when the file is closed.
  if (::close(fd.release()) != 0) return false;
  if (::rename(temporary.name().c_str(), path.c_str()) != 0) return false;
  temporary.keep();
  // The rename is durable only once the directory is; a failure here loses nothing written.
  const FileDescriptor directory(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory) ::fsync(directory.get());
  return true;
}

bool store_state(std::span<const std::uint8_t> plaintext, const StorageTarget& target) {
  const Bytes ciphertext = encrypt(target.iv, target.key, plaintext);
  // An empty result means the cipher library itself failed; an empty file would read as damaged.
  if (ciphertext.empty()) return false;
  return save_storage(ciphertext, target.path);
}
