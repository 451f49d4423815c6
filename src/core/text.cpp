#include "text.hpp"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <locale.h>

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The code unit of the "\uXXXX" escape at `at`, or -1 when there is none.
long escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    if (!is_hex_digit(text[i])) return -1;
  }
  return std::stol(std::string(text.substr(at + 2, 4)), nullptr, 16);
}

// Length of the well-formed sequence starting at `i`, or the length of its maximal ill-formed
// subpart as a negative number (at least -1).
int utf8_sequence(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) return 1;
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    const std::size_t at = i + static_cast<std::size_t>(k);
    if (at >= s.size()) return -k;
    const unsigned char c = byte(at);
    const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (c < min || c > max) return -k;
  }
  return need + 1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view a, std::string_view b) { return ascii_lower(a) == b; }

// Digits with an optional fraction (a digit somewhere) and an optional exponent.
bool is_decimal_literal(std::string_view s) {
  std::size_t i = 0, digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // A stored state is nearly all ASCII: eight such bytes are passed over at once (a 4 MB
    // state is checked at every start and every save).
    std::uint64_t eight = 0;
    if (bytes.size() - i >= sizeof eight) {
      std::memcpy(&eight, bytes.data() + i, sizeof eight);
      if ((eight & 0x8080808080808080u) == 0) {
        i += sizeof eight;
        continue;
      }
    }
    const int n = utf8_sequence(bytes, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = utf8_sequence(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::optional<double> parse_decimal_number(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  if (!is_decimal_literal(body)) return std::nullopt;
  // The grammar is checked above, so strtod only converts; the "C" locale keeps "." the
  // decimal point whatever locale the toolkit has set.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const std::string copy(body);
  const double value = strtod_l(copy.c_str(), nullptr, c_locale);
  return negative ? -value : value;
}

std::int32_t round_to_i32(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(rounded);
}

namespace {

// Hands `out` the literal body piece by piece: runs of text that need no escape as they
// stand, each escape on its own. One walk serves both building and measuring.
template <typename Out>
void escape_script_string(std::string_view text, Out&& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run = 0;  // start of the pending run of plain text
  const auto escape = [&](std::size_t at, std::size_t length, std::string_view replacement) {
    out(text.substr(run, at - run));
    out(replacement);
    run = at + length;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': escape(i, 1, "\\\""); break;
      case '\\': escape(i, 1, "\\\\"); break;
      case '\n': escape(i, 1, "\\n"); break;
      case '\r': escape(i, 1, "\\r"); break;
      case '\t': escape(i, 1, "\\t"); break;
      case '<': escape(i, 1, "\\u003c"); break;
      default:
        if (c < 0x20) {
          const char code[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          escape(i, 1, std::string_view(code, sizeof code));
        } else if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
          // Line and paragraph separators end a line in older script engines.
          escape(i, 3, text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
          i += 2;
        }
    }
  }
  out(text.substr(run));
}

}  // namespace

std::string script_string_body(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  escape_script_string(text, [&out](std::string_view piece) { out += piece; });
  return out;
}

std::size_t script_string_body_size(std::string_view text) {
  std::size_t size = 0;
  escape_script_string(text, [&size](std::string_view piece) { size += piece.size(); });
  return size;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void mend_lone_surrogate_escapes(std::string& text) {
  for (std::size_t at = text.find('\\'); at != std::string::npos; at = text.find('\\', at)) {
    const long unit = escaped_unit(text, at);
    if (unit < 0) {
      at += 2;  // an escape of one character (a backslash among them), or no escape at all
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long next = escaped_unit(text, at + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        at += 12;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) text.replace(at + 2, 4, "fffd");
    at += 6;
  }
}

std::size_t json_string_end(std::string_view text, std::size_t open) {
  for (std::size_t at = open + 1; at < text.size();) {
    const void* found = std::memchr(text.data() + at, '"', text.size() - at);
    if (!found) break;
    const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t slashes = 0;
    while (quote - slashes - 1 > open && text[quote - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return quote;
    at = quote + 1;
  }
  return std::string_view::npos;
}

bool json_nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = json_string_end(text, i);
      if (i == std::string_view::npos) break;  // the rest lies inside a string
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}
