#include "storage_file.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "file_read.hpp"
#include "paths.hpp"
#include "text.hpp"

namespace {

// Whether text is one JSON text. nlohmann's reader takes some 7 ms a megabyte, which with a long
// history held up the start (33 ms at 10,000 exchanges); simdjson checks the same grammar at
// memory speed. It refuses some JSON it cannot represent (integers beyond 64 bits, a leading
// byte-order mark): nlohmann decides what it refuses, so the verdict stays nlohmann's. A text
// with room for simdjson's padding behind it is read where it is.
bool is_json_text(const std::string& text) {
  simdjson::dom::parser parser;
  return !parser.parse(text).error() || nlohmann::json::accept(text);
}

// The JSON reader ends its input at a NUL byte, which no JSON text holds outside an escape; a
// text with one is no state (whatever follows it would reach the page's script unread).
bool is_storage_text(const std::string& text) {
  return is_valid_utf8(text) && text.find('\0') == std::string_view::npos &&
         json_nesting_within(text, kMaxJsonNesting) && is_json_text(text);
}

StorageReadFailure missing() { return StorageReadFailure{true, "", 0}; }

StorageReadFailure read_failure(const FileReadError& error, const std::string& path) {
  switch (error.kind) {
    case FileReadError::Kind::TooLarge:
      return {false, "is larger than " + std::to_string(kMaxStorageFileSize >> 20) + " MiB", 0};
    case FileReadError::Kind::NotRegular:
      if (error.type == S_IFDIR) return missing();
      return {false, "is not a regular file", 0};
    case FileReadError::Kind::Open: {
      if (error.error == ENOTDIR) return missing();
      if (error.error == ENOENT) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return missing();
        return {false, "is a link to nothing", error.error};
      }
      if (error.error == ELOOP) return {false, "is a link that leads back to itself", error.error};
      return {false, std::string("could not be opened (") + std::strerror(error.error) + ")", error.error};
    }
    case FileReadError::Kind::Read: break;
  }
  return {false, std::string("could not be read (") + std::strerror(error.error) + ")", error.error};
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

FolderLock FolderLock::try_take(const std::string& storage_path) { return take(storage_path, 0); }

FolderLock FolderLock::take(const std::string& storage_path, int pauses) {
  FileDescriptor fd(::open(parent_folder(storage_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return FolderLock(FileDescriptor(), State::Unavailable);
  for (int attempt = 0;; ++attempt) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return FolderLock(std::move(fd), State::Held);
    if (errno != EWOULDBLOCK && errno != EINTR) return FolderLock(FileDescriptor(), State::Unavailable);
    if (attempt >= pauses) return FolderLock(FileDescriptor(), State::Busy);
    const std::timespec pause{0, kLockPauseNs};
    ::nanosleep(&pause, nullptr);
  }
}

StorageRead read_storage_text(const std::string& path, const StorageKey& key, const StorageIv& iv) {
  const FileReadResult read = read_regular_file(path, kMaxStorageFileSize);
  if (const auto* error = std::get_if<FileReadError>(&read)) return read_failure(*error, path);
  const std::string& bytes = std::get<std::string>(read);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::optional<Bytes> plain = decrypt(iv, key, {data, bytes.size()});
  if (plain) {
    std::string text;
    text.reserve(plain->size() + simdjson::SIMDJSON_PADDING);
    text.assign(plain->begin(), plain->end());
    mend_lone_surrogate_escapes(text);
    if (is_storage_text(text)) return text;
  }
  return StorageReadFailure{false, "could not be read", 0};
}
