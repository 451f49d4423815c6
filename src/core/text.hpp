// Small text helpers shared by the engine: UTF-8, number grammar, script literals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// True when `bytes` is well-formed UTF-8 as a whole (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view bytes);

// `bytes` decoded as UTF-8 with every maximal ill-formed subpart replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Parses the one number grammar the engine accepts, independent of the C locale:
// an optional sign, then digits with an optional fraction (at least one digit before or
// after the point) and an optional exponent, or inf / infinity / nan in any letter case.
// No blanks, no hexadecimal. Returns nullopt for anything else.
std::optional<double> parse_decimal_number(std::string_view text);

// `text` with the ASCII letters A to Z made lowercase; every other byte as it stands.
std::string ascii_lower(std::string_view text);

// Rounds half away from zero into int32; below or above the range clamps, nan gives 0.
std::int32_t round_to_i32(double value);

// The body of a double-quoted script string literal (quotes not included) that evaluates to
// exactly `text` (valid UTF-8 expected). Escapes quotes, backslash, every control character,
// U+2028, U+2029 and "<", so the literal can neither end early nor end its script element.
std::string script_string_body(std::string_view text);

// script_string_body(text).size(), without building it.
std::size_t script_string_body_size(std::string_view text);

// The page's JSON.stringify writes a lone surrogate (half of an emoji whose answer was cut
// between the halves) as an escape such as "\ud83d", which JSON readers refuse. Each such escape
// in `text` becomes "\ufffd": six characters for six, nothing else moves. Cannot fail.
void mend_lone_surrogate_escapes(std::string& text);

// The deepest nesting of arrays and objects any reader of a stored state takes: the page's
// own state nests a few levels, and readers that walk a JSON value recursively (comparing,
// writing it out) would run out of stack long before a file's 64 MiB do.
inline constexpr std::size_t kMaxJsonNesting = 512;

// Where the JSON string whose opening quote stands at `open` ends: the place of its closing
// quote (the first quote after `open` behind an even run of backslashes), or npos when the text
// ends inside it. Looks for quotes at memchr's speed, as most of a long state is the text of its
// strings. Cannot fail.
std::size_t json_string_end(std::string_view text, std::size_t open);

// True when no array or object in the JSON text `text` lies more than `limit` levels deep
// (brackets inside strings do not count). Looks at nesting alone, not at whether the text is
// JSON; linear, no recursion. Cannot fail.
bool json_nesting_within(std::string_view text, std::size_t limit);
