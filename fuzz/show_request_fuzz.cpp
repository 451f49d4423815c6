// Any bytes as what a caller sends the waiting copy, whole and in the pieces a socket may cut
// them into. A request is taken only in the shape format_show_request writes (verb, position
// or "pointer", a 64-digit context, an activation token or none, one line within
// kMaxReadyLine), and writing it again reads back to the same request.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "ready_protocol.hpp"

namespace {

bool is_context(std::string_view word) {
  if (word.size() != 64) return false;
  for (const char c : word) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Same position by bits: NaN reads back as NaN, never as equal.
bool same(const ShowRequest& a, const ShowRequest& b) {
  if (a.context != b.context || a.token != b.token || a.position.has_value() != b.position.has_value()) return false;
  if (!a.position) return true;
  return std::memcmp(&a.position->x, &b.position->x, sizeof(double)) == 0 &&
         std::memcmp(&a.position->y, &b.position->y, sizeof(double)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto request = parse_show_request(text);
  if (request) {
    FUZZ_REQUIRE(text.size() <= kMaxReadyLine);
    std::string_view line = text;
    if (line.back() == '\n') line.remove_suffix(1);
    FUZZ_REQUIRE(line.find('\n') == std::string_view::npos);
    FUZZ_REQUIRE(line.starts_with("show "));
    if (request->token) {
      FUZZ_REQUIRE(is_activation_token(*request->token));
      const std::string word = " token=" + *request->token;
      FUZZ_REQUIRE(line.ends_with(word));
      line.remove_suffix(word.size());
    }
    FUZZ_REQUIRE(is_context(request->context) && line.ends_with(" " + request->context));
    FUZZ_REQUIRE(request->position.has_value() != (line == "show pointer " + request->context));
    const std::string again = format_show_request(*request);
    FUZZ_REQUIRE(again.size() <= kMaxReadyLine);
    const auto reread = parse_show_request(again);
    FUZZ_REQUIRE(reread && same(*reread, *request));
    FUZZ_REQUIRE(format_show_request(*reread) == again);
  }

  // Gathered in pieces (the first byte picks their size), the line is the input's first line
  // whenever it fits, and what is held never grows past one line.
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 64;
  std::string gathered;
  LineState state = LineState::Incomplete;
  for (std::size_t at = 0; at < size && state == LineState::Incomplete; at += piece) {
    state = gather_line(gathered, text.substr(at, piece));
    FUZZ_REQUIRE(gathered.size() <= kMaxReadyLine + 1);
  }
  const std::size_t feed = text.find('\n');
  if (feed != std::string_view::npos && feed < kMaxReadyLine) {
    FUZZ_REQUIRE(state == LineState::Complete && gathered == text.substr(0, feed + 1));
    FUZZ_REQUIRE(parse_show_request(gathered).has_value() == parse_show_request(text.substr(0, feed + 1)).has_value());
  } else if (feed != std::string_view::npos || size >= kMaxReadyLine) {
    FUZZ_REQUIRE(state == LineState::TooLong);
  } else {
    FUZZ_REQUIRE(state == LineState::Incomplete && gathered == text);
  }
  return 0;
}
