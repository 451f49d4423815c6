// The three-way merge of two copies' states over any three texts (seen, mine and the file's,
// split at the first two NUL bytes). Nothing crashes, and whatever comes out is a JSON object
// within the nesting every reader takes. A valid state merged with itself is itself, and a
// change that changes nothing (mine the same as seen) leaves the file's state as it is; both
// compared as JSON values, since the merge writes its own spacing and escapes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "state_merge.hpp"
#include "text.hpp"

namespace {

// The value a state text stands for, as the merge reads it (half an emoji mended, the last of
// repeated keys counting), through the merge's own way of writing it out.
std::optional<nlohmann::json> value_of(std::string_view text) {
  std::string mended(text);
  mend_lone_surrogate_escapes(mended);
  const auto read = nlohmann::ordered_json::parse(mended, nullptr, false);
  if (read.is_discarded()) return std::nullopt;
  const std::string written = read.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  const auto value = nlohmann::json::parse(written, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

void require_state(const std::optional<std::string>& merged) {
  if (!merged) return;
  FUZZ_REQUIRE(json_nesting_within(*merged, kMaxJsonNesting));
  const auto value = nlohmann::json::parse(*merged, nullptr, false);
  FUZZ_REQUIRE(!value.is_discarded() && value.is_object());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t first = input.find('\0');
  const std::size_t second = first == std::string_view::npos ? first : input.find('\0', first + 1);
  const std::string_view seen = input.substr(0, first);
  const std::string_view mine =
      first == std::string_view::npos
          ? input
          : input.substr(first + 1, second == std::string_view::npos ? second : second - first - 1);
  const std::string_view file = second == std::string_view::npos ? mine : input.substr(second + 1);

  require_state(merge_states(seen, mine, file));
  require_state(merge_again(seen, mine, file));

  for (const std::string_view state : {seen, mine, file}) {
    if (const auto itself = merge_states(state, state, state)) {
      FUZZ_REQUIRE(nlohmann::json::parse(*itself, nullptr, false) == value_of(state));
    }
  }
  if (const auto unchanged = merge_states(seen, seen, file)) {
    FUZZ_REQUIRE(nlohmann::json::parse(*unchanged, nullptr, false) == value_of(file));
  }
  return 0;
}
