#include "pasted_files.hpp"

#include <cerrno>
#include <cstring>
#include <variant>

#include <openssl/evp.h>
#include <sys/stat.h>

#include "file_read.hpp"
#include "text.hpp"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return to_valid_utf8(slash == std::string::npos ? path : path.substr(slash + 1));
}

PastedFile read_one(const std::string& path, std::size_t limit) {
  PastedFile file{name_of(path), "", ""};
  // Opening some devices does something by itself (a serial line, a tape), so what is no
  // regular file now is not opened at all; the open's own fstat still judges what it opened.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    file.outcome = "notRegular";
    return file;
  }
  const FileReadResult result = read_regular_file(path, limit);
  if (const auto* bytes = std::get_if<std::string>(&result)) {
    file.outcome = "read";
    file.detail = base64(*bytes);
    return file;
  }
  const auto& error = std::get<FileReadError>(result);
  switch (error.kind) {
    case FileReadError::Kind::NotRegular: file.outcome = "notRegular"; break;
    case FileReadError::Kind::TooLarge: file.outcome = "tooLarge"; break;
    case FileReadError::Kind::Open:
      if (error.error == ENOENT || error.error == ENOTDIR) {
        file.outcome = "missing";
        break;
      }
      // What opening a socket (or a device without its driver) gives.
      if (error.error == ENXIO) {
        file.outcome = "notRegular";
        break;
      }
      [[fallthrough]];
    case FileReadError::Kind::Read:
      file.outcome = "unreadable";
      file.detail = to_valid_utf8(std::strerror(error.error));
      break;
  }
  return file;
}

}  // namespace

std::optional<std::string> local_path_of_uri(std::string_view uri) {
  if (!starts_with_ignoring_case(uri, "file://")) return std::nullopt;
  uri.remove_prefix(7);
  const std::size_t path_at = uri.find('/');
  if (path_at == std::string_view::npos) return std::nullopt;
  const std::string_view host = uri.substr(0, path_at);
  if (!host.empty() && (host.size() != 9 || !starts_with_ignoring_case(host, "localhost"))) return std::nullopt;
  const std::string_view encoded = uri.substr(path_at);
  std::string path;
  path.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '?' || c == '#' || c == '\0') return std::nullopt;
    if (c != '%') {
      path.push_back(c);
      continue;
    }
    if (i + 2 >= encoded.size()) return std::nullopt;
    const int high = hex_value(encoded[i + 1]);
    const int low = hex_value(encoded[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char decoded = static_cast<char>(high * 16 + low);
    if (decoded == '\0') return std::nullopt;
    path.push_back(decoded);
    i += 2;
  }
  return path;
}

std::size_t read_pasted_files(std::span<const std::string> uris, const std::function<void(const PastedFile&)>& each,
                              std::size_t limit) {
  std::size_t count = 0;
  for (const std::string& uri : uris) {
    const std::optional<std::string> path = local_path_of_uri(uri);
    if (!path) continue;
    each(count < kMaxPastedFiles ? read_one(*path, limit) : PastedFile{name_of(*path), "tooMany", ""});
    ++count;
  }
  return count;
}
