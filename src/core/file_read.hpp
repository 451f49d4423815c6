// Reading a whole file that someone else may have put in our way: a FIFO, a device or a file
// far larger than anything we write must not stop or swamp start-up.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

struct FileReadError {
  enum class Kind {
    Open,        // the open failed; `error` holds errno (ENOENT for a missing file)
    NotRegular,  // a directory, FIFO, device or socket; nothing was read from it
    TooLarge,    // more than the limit, found by its size or while reading
    Read,        // a read failed; `error` holds errno
  };
  Kind kind;
  int error = 0;
  unsigned type = 0;  // NotRegular: the file type bits (S_IFMT) of what was opened
};

using FileReadResult = std::variant<std::string, FileReadError>;

// The whole content of the regular file at `path` (a symbolic link to one is followed) when it
// holds at most `limit` bytes. The open never waits (a FIFO without a writer cannot hold it),
// and no byte is read from anything but a regular file. A file that grows while it is read
// fails with TooLarge once it passes the limit; at most `limit` + 1 bytes are ever held.
FileReadResult read_regular_file(const std::string& path, std::size_t limit);
