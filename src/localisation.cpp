#include "localisation.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "fd.hpp"
#include "text.hpp"

namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::uint32_t kMagicSwapped = 0xde120495;
constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kEntrySize = 8;

CatalogueError invalid() { return {CatalogueError::Kind::InvalidData, "Invalid MO file"}; }

// Reads 32-bit numbers in the byte order the magic number showed. Every position is checked
// against the size in 64-bit arithmetic, so no offset plus length can wrap round.
class MoReader {
 public:
  MoReader(std::string_view bytes, bool big_endian) : bytes_(bytes), big_endian_(big_endian) {}

  std::optional<std::uint32_t> number(std::uint64_t at) const {
    if (!fits(at, 4)) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto b = static_cast<unsigned char>(bytes_[static_cast<std::size_t>(at) + k]);
      const std::size_t shift = big_endian_ ? 8 * (3 - k) : 8 * k;
      value |= static_cast<std::uint32_t>(b) << shift;
    }
    return value;
  }

  // The string that the table entry at `at` describes, decoded to valid UTF-8.
  std::optional<std::string> string_at_entry(std::uint64_t at) const {
    if (!fits(at, kEntrySize)) return std::nullopt;
    const std::optional<std::uint32_t> length = number(at);
    const std::optional<std::uint32_t> offset = number(at + 4);
    if (!length || !offset || !fits(*offset, *length)) return std::nullopt;
    return to_valid_utf8(bytes_.substr(*offset, *length));
  }

 private:
  bool fits(std::uint64_t at, std::uint64_t length) const {
    return at <= bytes_.size() && length <= bytes_.size() - at;
  }

  std::string_view bytes_;
  bool big_endian_;
};

}  // namespace

CatalogueResult parse_catalogue(std::string_view bytes) {
  if (bytes.size() < 4) return invalid();
  // The magic number read little-endian tells the byte order of everything after it.
  const std::uint32_t magic = MoReader(bytes, false).number(0).value_or(0);
  if (magic != kMagic && magic != kMagicSwapped) return invalid();
  if (bytes.size() < kHeaderSize) return invalid();
  const MoReader reader(bytes, magic == kMagicSwapped);
  const std::uint32_t count = *reader.number(8);
  const std::uint32_t sources = *reader.number(12);
  const std::uint32_t translations = *reader.number(16);

  CatalogueMap map;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::optional<std::string> key = reader.string_at_entry(sources + kEntrySize * i);
    if (!key) return invalid();
    std::optional<std::string> value = reader.string_at_entry(translations + kEntrySize * i);
    if (!value) return invalid();
    map.insert_or_assign(std::move(*key), std::move(*value));
  }
  return map;
}

CatalogueResult read_catalogue(const std::string& path) {
  const auto io_error = [&path] {
    return CatalogueError{CatalogueError::Kind::Io, path + ": " + std::strerror(errno)};
  };
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return io_error();
  std::string bytes;
  char chunk[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      // A directory opens fine and fails here, with EISDIR.
      return io_error();
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return parse_catalogue(bytes);
}

std::string translator_table_text(const CatalogueMap& map) {
  std::string out;
  const auto append_literal = [&out](std::string_view text) {
    // Line breaks become markup before escaping, so the page never sees a raw line feed.
    std::string with_breaks;
    with_breaks.reserve(text.size());
    for (const char c : text) {
      if (c == '\n') {
        with_breaks += "<br>";
      } else {
        with_breaks += c;
      }
    }
    out += script_string_body(with_breaks);
  };
  for (const auto& [key, value] : map) {
    if (key.empty()) continue;
    // A plain "__proto__": member would set the table's prototype, not add an entry.
    const bool computed = key == "__proto__";
    out += computed ? "[\"" : "\"";
    append_literal(key);
    out += computed ? "\"]: \"" : "\": \"";
    append_literal(value);
    out += "\",\n";
  }
  return out;
}
