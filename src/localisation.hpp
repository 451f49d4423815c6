// The message catalogue (a GNU gettext MO file) and the translator table the page reads.
#pragma once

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

// Parses MO bytes of either byte order. Fails with InvalidData "Invalid MO file" for a wrong
// magic number, a short header, or any table entry or string reaching past the end; never
// reads outside `bytes`. A failure at any pair discards the whole map.
CatalogueResult parse_catalogue(std::string_view bytes);

// Reads the whole file and parses it; an open or read error fails with kind Io.
CatalogueResult read_catalogue(const std::string& path);

// The members of the page's `translator` object literal: one `"key": "value",\n` per entry
// with a non-empty key, line feeds turned into "<br>", everything escaped so that the
// literals evaluate to exactly those texts. Empty for an empty map. Cannot fail.
std::string translator_table_text(const CatalogueMap& map);
