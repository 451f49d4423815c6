// Files the person pasted from a file manager: the clipboard then holds their addresses
// (text/uri-list), which the page is not shown, so the engine reads the files for it. Only
// local file:// addresses are read, only regular files, and only up to a size.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The largest file read for the page: the service takes a PDF of up to 50 MB inline, and
// nothing the page takes is larger.
inline constexpr std::size_t kMaxPastedFileBytes = 50 * 1000 * 1000;
// The most files one paste reads; the rest are told as "tooMany".
inline constexpr std::size_t kMaxPastedFiles = 20;

// What the page is told of one pasted file: its name (the last part of its path, valid UTF-8)
// and the outcome, "read" (detail: its bytes in base64), "missing" (gone since it was copied),
// "notRegular" (a folder, device, FIFO or socket: nothing was read from it), "tooLarge",
// "unreadable" (detail: the system's reason) or "tooMany".
struct PastedFile {
  std::string name;
  std::string outcome;
  std::string detail;
  bool operator==(const PastedFile&) const = default;
};

// The absolute path a file:// address names on this computer (no host, or "localhost"), its
// %-escapes decoded; nullopt for any other address, a malformed escape, a query or fragment,
// a path that is not absolute or one that holds a NUL.
std::optional<std::string> local_path_of_uri(std::string_view uri);

// Reads the files among `uris`, in order, each whole when it is a regular file of at most
// `limit` bytes, and hands each to `each` before the next is read (only one is held at a
// time); returns how many it handed over. Addresses that name no local file are left out: a
// paste of web links is no paste of files.
std::size_t read_pasted_files(std::span<const std::string> uris, const std::function<void(const PastedFile&)>& each,
                              std::size_t limit = kMaxPastedFileBytes);
