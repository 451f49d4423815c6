#include "ready_protocol.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include "assembly.hpp"
#include "openssl_handles.hpp"

namespace {

constexpr std::size_t kContextDigits = 64;
constexpr std::string_view kTokenWord = " token=";

bool is_context(std::string_view text) {
  if (text.size() != kContextDigits) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<double> parse_coordinate(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The shortest text that reads back as the same double ("inf" and "nan" included).
std::string coordinate_text(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc{} ? std::string(buffer, end) : std::string("0");
}

// Split at every blank: a blank at either end or next to another leaves an empty word.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  for (;;) {
    const std::size_t at = line.find(' ');
    words.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return words;
    line.remove_prefix(at + 1);
  }
}

// One line: the line feed at its end taken off; nullopt when too long or holding another.
std::optional<std::string_view> one_line(std::string_view text) {
  if (text.size() > kMaxReadyLine) return std::nullopt;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.find('\n') != std::string_view::npos) return std::nullopt;
  return text;
}

// Each field with its length in front, so no two different sets of fields read the same.
void add_field(EVP_MD_CTX* digest, std::string_view field) {
  const std::uint64_t size = field.size();
  EVP_DigestUpdate(digest, &size, sizeof size);
  EVP_DigestUpdate(digest, field.data(), field.size());
}

std::string_view bytes_view(const auto& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

}  // namespace

std::string launch_context(const LaunchPlan& plan, const std::optional<std::string>& current_directory,
                           std::string_view page_template, const StorageKey& key, const StorageIv& iv) {
  std::string storage = plan.storage_path;
  if (!storage.starts_with('/') && current_directory) storage = *current_directory + "/" + storage;
  const DigestCtx digest{EVP_MD_CTX_new()};
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) return std::string(kContextDigits, '0');
  // Named, so the texts outlive the loop over their views.
  const std::string& theme = plan.args.theme;
  const std::string variables = sys_vars_text(plan.args.variables);
  for (const std::string_view field :
       {std::string_view(storage), std::string_view(theme), std::string_view(variables),
        std::string_view(plan.translator_text), page_template, bytes_view(key), bytes_view(iv)}) {
    add_field(digest.get(), field);
  }
  if (EVP_DigestFinal_ex(digest.get(), out.data(), &length) != 1) return std::string(kContextDigits, '0');
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[out[i] >> 4];
    hex += kHex[out[i] & 15];
  }
  return hex;
}

std::string format_show_request(const ShowRequest& request) {
  std::string line = "show ";
  line += request.position ? coordinate_text(request.position->x) + " " + coordinate_text(request.position->y)
                           : std::string("pointer");
  line += " " + request.context;
  if (request.token) line += std::string(kTokenWord) + *request.token;
  return line + "\n";
}

std::optional<ShowRequest> parse_show_request(std::string_view text) {
  const auto line = one_line(text);
  if (!line) return std::nullopt;
  auto words = words_of(*line);
  std::optional<std::string> token;
  if (!words.empty() && words.back().starts_with(kTokenWord.substr(1))) {
    const std::string_view value = words.back().substr(kTokenWord.size() - 1);
    if (!is_activation_token(value)) return std::nullopt;
    token = std::string(value);
    words.pop_back();
  }
  if (words.size() < 3 || words[0] != "show" || !is_context(words.back())) return std::nullopt;
  ShowRequest request{std::nullopt, std::string(words.back()), std::move(token)};
  if (words.size() == 3 && words[1] == "pointer") return request;
  if (words.size() != 4) return std::nullopt;
  const auto x = parse_coordinate(words[1]);
  const auto y = parse_coordinate(words[2]);
  if (!x || !y) return std::nullopt;
  request.position = LaunchPosition{*x, *y};
  return request;
}

LineState gather_line(std::string& line, std::string_view bytes) {
  const std::size_t before = line.size();
  line.append(bytes.substr(0, kMaxReadyLine + 1 - std::min(before, kMaxReadyLine + 1)));
  const std::size_t end = line.find('\n', before);
  if (end != std::string::npos) {
    line.resize(end + 1);
    return line.size() <= kMaxReadyLine ? LineState::Complete : LineState::TooLong;
  }
  return line.size() < kMaxReadyLine ? LineState::Incomplete : LineState::TooLong;
}

std::string_view format_ready_answer(ReadyAnswer answer) {
  switch (answer) {
    case ReadyAnswer::Shown: return "shown\n";
    case ReadyAnswer::Hidden: return "hidden\n";
    case ReadyAnswer::Declined: return "declined\n";
  }
  return "declined\n";
}

std::optional<ReadyAnswer> parse_ready_answer(std::string_view text) {
  const auto line = one_line(text);
  if (!line) return std::nullopt;
  for (const ReadyAnswer answer : {ReadyAnswer::Shown, ReadyAnswer::Hidden, ReadyAnswer::Declined}) {
    std::string_view want = format_ready_answer(answer);
    want.remove_suffix(1);
    if (*line == want) return answer;
  }
  return std::nullopt;
}

ReadyAnswer decide_request(bool showing, bool same_context) {
  if (showing) return ReadyAnswer::Hidden;
  return same_context ? ReadyAnswer::Shown : ReadyAnswer::Declined;
}

StartAction decide_start(ReachOutcome outcome, std::optional<ReadyAnswer> answer) {
  switch (outcome) {
    case ReachOutcome::NoCopy: return StartAction::Toggle;
    case ReachOutcome::Silent: return StartAction::ReplaceCopy;
    case ReachOutcome::Answered: break;
  }
  if (!answer) return StartAction::ReplaceCopy;
  switch (*answer) {
    case ReadyAnswer::Shown: return StartAction::EndShown;
    case ReadyAnswer::Hidden: return StartAction::EndHidden;
    case ReadyAnswer::Declined: return StartAction::FreshAfterEnd;
  }
  return StartAction::ReplaceCopy;
}
