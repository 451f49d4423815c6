#include "file_read.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fd.hpp"

FileReadResult read_regular_file(const std::string& path, std::size_t limit) {
  // O_NONBLOCK only matters for the open: on a regular file reads ignore it. O_NOCTTY keeps a
  // terminal device from becoming ours before fstat turns it down.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return FileReadError{FileReadError::Kind::Open, errno};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return FileReadError{FileReadError::Kind::Read, errno};
  if (!S_ISREG(st.st_mode)) return FileReadError{FileReadError::Kind::NotRegular, 0, st.st_mode & S_IFMT};
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > limit) {
    return FileReadError{FileReadError::Kind::TooLarge};
  }
  // The size is only a hint: files under /proc report 0, and a file can grow meanwhile.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    const std::size_t room = limit + 1 - bytes.size();
    const ssize_t got = ::read(fd.get(), chunk, std::min(sizeof chunk, room));
    if (got == 0) return bytes;
    if (got < 0) {
      if (errno == EINTR) continue;
      return FileReadError{FileReadError::Kind::Read, errno};
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
    if (bytes.size() > limit) return FileReadError{FileReadError::Kind::TooLarge};
  }
}
