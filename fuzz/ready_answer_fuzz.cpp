// Any bytes as the waiting copy's answer to a start: taken only when it is exactly one of the
// three answers, its line feed optional, and then it is the answer format_ready_answer writes.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "ready_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto answer = parse_ready_answer(text);
  bool plain = false;
  for (const ReadyAnswer each : {ReadyAnswer::Shown, ReadyAnswer::Hidden, ReadyAnswer::Declined}) {
    const std::string_view written = format_ready_answer(each);
    const bool match = text == written || text == written.substr(0, written.size() - 1);
    if (match) FUZZ_REQUIRE(answer == each);
    plain = plain || match;
  }
  FUZZ_REQUIRE(answer.has_value() == plain);
  if (answer) FUZZ_REQUIRE(parse_ready_answer(format_ready_answer(*answer)) == answer);
  return 0;
}
