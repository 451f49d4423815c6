// Long "store=" byte lists: the parser reads the bulk of a list 64 characters at a time, so
// short messages never reach that path. Every list here is checked against the rule read
// field by field, with odd fields placed at every offset across the 64-character blocks.
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "page_messages.hpp"

namespace {

// The byte list rule, written as plainly as it is stated: fields separated by ",", each an
// optional "+" and one or more digits (leading zeros allowed) of value at most 255.
std::optional<Bytes> reference_parse(std::string_view payload) {
  Bytes out;
  for (;;) {
    const std::size_t comma = payload.find(',');
    std::string_view field = payload.substr(0, comma);
    if (!field.empty() && field[0] == '+') field.remove_prefix(1);
    if (field.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : field) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 255) return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>(value));
    if (comma == std::string_view::npos) return out;
    payload.remove_prefix(comma + 1);
  }
}

std::optional<Bytes> engine_parse(const std::string& payload) {
  const auto message = parse_page_message("store=" + payload);
  if (!message) return std::nullopt;
  return std::get<StoreMessage>(*message).bytes;
}

TEST(StorePayload, LongListsMatchTheFieldRule) {
  // Fields the page never sends but the rule decides, plus the plain ones at their edges.
  const std::vector<std::string> odd = {"+7", "007", "0000", "000000255", "255", "256", "999", "2550", "",   "+",
                                        "-1", "1.5", " 1",   "1 ",        "a",   "0",   "9",   "10",   "99", "100"};
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t count = random() % 200 + 1;
    std::vector<std::string> fields;
    for (std::size_t i = 0; i < count; ++i) fields.push_back(std::to_string(random() % 256));
    const int changes = static_cast<int>(random() % 3);  // many lists stay entirely plain
    for (int c = 0; c < changes; ++c) fields[random() % count] = odd[random() % odd.size()];
    std::string payload;
    for (std::size_t i = 0; i < count; ++i) payload += (i ? "," : "") + fields[i];
    if (random() % 16 == 0) payload += ",";  // a trailing comma is an empty last field
    SCOPED_TRACE(payload);
    ASSERT_EQ(engine_parse(payload), reference_parse(payload));
  }
}

TEST(StorePayload, EveryByteValueSurvivesAtEveryBlockOffset) {
  // All 256 values, shifted through the 64-character blocks by a growing prefix.
  for (std::size_t shift = 0; shift < 70; ++shift) {
    Bytes want(shift, 1);
    for (unsigned v = 0; v < 256; ++v) want.push_back(static_cast<std::uint8_t>(v));
    std::string payload;
    for (std::size_t i = 0; i < want.size(); ++i) payload += (i ? "," : "") + std::to_string(want[i]);
    SCOPED_TRACE(shift);
    EXPECT_EQ(engine_parse(payload), std::optional<Bytes>(want));
  }
}

}  // namespace
