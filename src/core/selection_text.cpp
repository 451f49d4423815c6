#include "selection_text.hpp"

#include "text.hpp"

namespace {

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

// Whether byte is the first of a UTF-8 character (not one of its continuation bytes).
bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

}  // namespace

std::optional<std::string> selection_for_page(std::string_view text, std::string& why) {
  if (is_blank(text)) return std::string();
  if (!is_valid_utf8(text)) {
    why = "it is not UTF-8 text";
    return std::nullopt;
  }
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || byte == 0x7F) {
      why = "it holds control characters, as binary data does";
      return std::nullopt;
    }
  }
  if (text.size() <= kSelectionBytesForPage) return std::string(text);
  std::size_t end = kSelectionBytesForPage;
  while (end > 0 && !starts_character(text[end])) --end;
  return std::string(text.substr(0, end));
}
