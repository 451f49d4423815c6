// The catalogue reader over arbitrary bytes: it must never read outside them, must give only
// valid UTF-8, and must agree with a second, deliberately plain reading of the MO tables
// (64-bit arithmetic, no shortcuts) about success, failure and every pair.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "localisation.hpp"
#include "text.hpp"

namespace {

// nullopt when the file is not a catalogue: "Invalid MO file", or with `too_large` set when
// its strings, as far as they were read, add up to more than the limit.
std::optional<CatalogueMap> plain_reading(std::string_view bytes, bool& too_large) {
  too_large = false;
  const std::uint64_t size = bytes.size();
  if (size < 4) return std::nullopt;
  const auto byte = [&](std::uint64_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])); };
  const std::uint32_t little = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  bool big = false;
  if (little == 0xde120495u) {
    big = true;
  } else if (little != 0x950412deu) {
    return std::nullopt;
  }
  const auto number = [&](std::uint64_t at) -> std::optional<std::uint64_t> {
    if (at + 4 > size) return std::nullopt;
    return big ? (byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3))
               : (byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24);
  };
  if (size < 20) return std::nullopt;
  const std::uint64_t n = *number(8), sources = *number(12), translations = *number(16);
  CatalogueMap map;
  std::uint64_t text_size = 0;
  const auto string_at = [&](std::uint64_t entry) -> std::optional<std::string> {
    if (entry + 8 > size) return std::nullopt;
    const std::uint64_t length = *number(entry), offset = *number(entry + 4);
    if (offset + length > size) return std::nullopt;
    text_size += length;
    return to_valid_utf8(bytes.substr(offset, length));
  };
  for (std::uint64_t i = 0; i < n; ++i) {
    auto key = string_at(sources + 8 * i);
    if (!key) return std::nullopt;
    auto value = string_at(translations + 8 * i);
    if (!value) return std::nullopt;
    if (text_size > kMaxCatalogueTextSize) {
      too_large = true;
      return std::nullopt;
    }
    map.insert_or_assign(std::move(*key), std::move(*value));
  }
  return map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const CatalogueResult result = parse_catalogue(bytes);
  bool too_large = false;
  const std::optional<CatalogueMap> want = plain_reading(bytes, too_large);

  if (const auto* error = std::get_if<CatalogueError>(&result)) {
    FUZZ_REQUIRE(!want.has_value());
    FUZZ_REQUIRE(error->kind == CatalogueError::Kind::InvalidData);
    FUZZ_REQUIRE(error->text == (too_large ? "MO file too large" : "Invalid MO file"));
    return 0;
  }
  const CatalogueMap& map = std::get<CatalogueMap>(result);
  FUZZ_REQUIRE(want.has_value());
  FUZZ_REQUIRE(map == *want);
  for (const auto& [key, value] : map) {
    FUZZ_REQUIRE(is_valid_utf8(key));
    FUZZ_REQUIRE(is_valid_utf8(value));
  }

  // The table goes into a script element: no "<" and no raw line break may reach it.
  const std::string table = translator_table_text(map);
  FUZZ_REQUIRE(table.size() <= kMaxTranslatorTableSize);
  FUZZ_REQUIRE(is_valid_utf8(table));
  FUZZ_REQUIRE(table.find('<') == std::string::npos);
  std::size_t entries = 0, most = 0;
  for (const auto& [key, value] : map) {
    if (key.empty()) continue;
    ++entries;
    // No character grows to more than nine ("\n" to "\u003cbr>"); an entry adds 11 at most.
    most += 9 * (key.size() + value.size()) + 11;
  }
  // An empty table for a catalogue with entries only where the table could pass the limit.
  if (table.empty() && entries > 0) {
    FUZZ_REQUIRE(most > kMaxTranslatorTableSize);
    return 0;
  }
  std::size_t line_feeds = 0;
  for (char c : table) {
    FUZZ_REQUIRE(static_cast<unsigned char>(c) >= 0x20 || c == '\n');
    line_feeds += c == '\n' ? 1 : 0;
  }
  FUZZ_REQUIRE(line_feeds == entries);
  return 0;
}
