#include "localisation.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <variant>

#include "file_read.hpp"
#include "text.hpp"

namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::uint32_t kMagicSwapped = 0xde120495;
constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kEntrySize = 8;

CatalogueError invalid() { return {CatalogueError::Kind::InvalidData, "Invalid MO file"}; }
CatalogueError too_large() { return {CatalogueError::Kind::InvalidData, "MO file too large"}; }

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

  // Where the string that the table entry at `at` describes lies, when the entry and the
  // string both lie wholly inside the file.
  std::optional<std::string_view> string_at_entry(std::uint64_t at) const {
    if (!fits(at, kEntrySize)) return std::nullopt;
    const std::optional<std::uint32_t> length = number(at);
    const std::optional<std::uint32_t> offset = number(at + 4);
    if (!length || !offset || !fits(*offset, *length)) return std::nullopt;
    return bytes_.substr(*offset, *length);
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

  // Strings may overlap: 16,000 entries into one 16 KiB string describe 256 MiB of text in a
  // 144 KiB file. So every entry is checked and the lengths added up before anything is copied.
  std::uint64_t text_size = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::optional<std::string_view> key = reader.string_at_entry(sources + kEntrySize * i);
    if (!key) return invalid();
    const std::optional<std::string_view> value = reader.string_at_entry(translations + kEntrySize * i);
    if (!value) return invalid();
    text_size += key->size() + value->size();
    if (text_size > kMaxCatalogueTextSize) return too_large();
  }

  CatalogueMap map;
  for (std::uint64_t i = 0; i < count; ++i) {
    map.insert_or_assign(to_valid_utf8(*reader.string_at_entry(sources + kEntrySize * i)),
                         to_valid_utf8(*reader.string_at_entry(translations + kEntrySize * i)));
  }
  return map;
}

CatalogueResult read_catalogue(const std::string& path) {
  const FileReadResult read = read_regular_file(path, kMaxCatalogueFileSize);
  if (const auto* error = std::get_if<FileReadError>(&read)) {
    const auto io_error = [&path](const char* why) {
      return CatalogueError{CatalogueError::Kind::Io, path + ": " + why};
    };
    switch (error->kind) {
      case FileReadError::Kind::NotRegular: return io_error("not a regular file");
      case FileReadError::Kind::TooLarge: return io_error("file too large");
      case FileReadError::Kind::Open:
      case FileReadError::Kind::Read: break;
    }
    return io_error(std::strerror(error->error));
  }
  return parse_catalogue(std::get<std::string>(read));
}

namespace {

// A key or value as its literal: line breaks become markup before escaping, so the page never
// sees a raw line feed. `out` receives the pieces, so that the table can be measured first.
template <typename Out>
void literal_pieces(std::string_view text, Out&& out) {
  static const std::string kBreak = script_string_body("<br>");
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    out(text.substr(start, end - start), true);
    if (end == std::string_view::npos) return;
    out(kBreak, false);
    start = end + 1;
  }
}

// Every entry of the table, as pieces; `escape` tells whether a piece is text to escape.
template <typename Out>
void table_pieces(const CatalogueMap& map, Out&& out) {
  for (const auto& [key, value] : map) {
    if (key.empty()) continue;
    // A plain "__proto__": member would set the table's prototype, not add an entry.
    const bool computed = key == "__proto__";
    out(computed ? "[\"" : "\"", false);
    literal_pieces(key, out);
    out(computed ? "\"]: \"" : "\": \"", false);
    literal_pieces(value, out);
    out("\",\n", false);
  }
}

}  // namespace

std::string translator_table_text(const CatalogueMap& map) {
  std::size_t size = 0;
  table_pieces(map, [&size](std::string_view piece, bool escape) {
    size += escape ? script_string_body_size(piece) : piece.size();
  });
  if (size > kMaxTranslatorTableSize) return {};
  std::string out;
  out.reserve(size);
  table_pieces(map, [&out](std::string_view piece, bool escape) { out += escape ? script_string_body(piece) : piece; });
  return out;
}
