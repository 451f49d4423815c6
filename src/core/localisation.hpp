// The message catalogue (a GNU gettext MO file) and the translator table the page reads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

// Source text to translated text, both valid UTF-8. Plural and context entries keep their
// NUL and U+0004 separators inside their keys; the header entry sits under "".
using CatalogueMap = std::unordered_map<std::string, std::string>;

struct CatalogueError {
  enum class Kind { Io, InvalidData };
  Kind kind;
  std::string text;
};

using CatalogueResult = std::variant<CatalogueMap, CatalogueError>;

// Limits that keep a hostile catalogue from holding up start-up. A catalogue's strings may
// overlap, so a small file can describe far more text than it holds: the texts are limited
// on their own, before any of them is copied. The page's own catalogues are a few KiB.
inline constexpr std::size_t kMaxCatalogueFileSize = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxCatalogueTextSize = 16 * 1024 * 1024;  // all strings together
inline constexpr std::size_t kMaxTranslatorTableSize = 16 * 1024 * 1024;

// Parses MO bytes of either byte order. Fails with InvalidData "Invalid MO file" for a wrong
// magic number, a short header, or any table entry or string reaching past the end, and
// with InvalidData "MO file too large" when the lengths of all its strings add up to more
// than kMaxCatalogueTextSize (found from the tables alone, before a string is copied);
// never reads outside `bytes`. A failure at any pair discards the whole map.
CatalogueResult parse_catalogue(std::string_view bytes);

// Reads the whole file and parses it. Kind Io for an open or read error (with the system's
// text), for anything but a regular file (a FIFO or device is never read, and the open never
// waits) and for a file larger than kMaxCatalogueFileSize.
CatalogueResult read_catalogue(const std::string& path);

// The members of the page's `translator` object literal: one `"key": "value",\n` per entry
// with a non-empty key, line feeds turned into "<br>", everything escaped so that the
// literals evaluate to exactly those texts. Empty for an empty map, and empty as well (no
// catalogue at all) when the text would be longer than kMaxTranslatorTableSize, which is
// measured before anything is built.
std::string translator_table_text(const CatalogueMap& map);
