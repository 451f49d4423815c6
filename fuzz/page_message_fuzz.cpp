// Any text the page could post, parsed and carried out against a recording window and a real
// storage file. A store must leave a file that decrypts to exactly its bytes; anything the
// parser turns down must touch neither the window nor the disk. A plain reading of the byte
// list grammar cross-checks what the parser accepts.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "page_messages.hpp"
#include "text.hpp"

namespace {

fuzz::ScratchDirectory* scratch = nullptr;

std::vector<std::string_view> fields_of(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == separator) {
      fields.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return fields;
}

// What a store message must hold: every field "+"? digits, worth at most 255.
std::optional<Bytes> plain_byte_list(std::string_view payload) {
  Bytes bytes;
  for (std::string_view field : fields_of(payload, ',')) {
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty()) return std::nullopt;
    std::size_t first = field.find_first_not_of('0');
    const std::string_view digits = first == std::string_view::npos ? "0" : field.substr(first);
    if (field.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    if (digits.size() > 3) return std::nullopt;
    const int value = std::stoi(std::string(digits));
    if (value > 255) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

std::uint32_t expected_dimension(std::string_view field, std::uint32_t current) {
  if (field == "0") return current;
  const std::optional<double> number = parse_decimal_number(field);
  FUZZ_REQUIRE(number.has_value());
  const double value = *number;
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = new fuzz::ScratchDirectory("page-message");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  scratch->clear();
  const StorageTarget target{(scratch->path() / "lstr.strg").string(), fuzz::kKey, fuzz::kIv};

  const WindowSize current{640, 480};
  std::vector<WindowSize> requests;
  int decorations = 0;
  std::vector<std::string> copies;
  std::vector<bool> kept_ready;
  std::vector<bool> offered;
  std::vector<std::optional<std::uint32_t>> cards;
  std::vector<std::string> kept_keys;
  int forgets = 0;
  std::vector<std::uint32_t> pastes;
  std::vector<bool> recordings;
  const PopupWindowOps window{
      .inner_size = [&] { return current; },
      .request_inner_size = [&](WindowSize s) { requests.push_back(s); },
      .turn_decorations_on = [&] { ++decorations; },
      .put_on_clipboard = [&](const std::string& copied) { copies.push_back(copied); },
      .keep_ready = [&](bool on) { kept_ready.push_back(on); },
      .keep_key = [&](const std::string& key) { kept_keys.push_back(key); },
      .forget_key = [&] { ++forgets; },
      .take_input_above = [&](std::optional<std::uint32_t> height) { cards.push_back(height); },
      .read_pasted_files = [&](std::uint32_t request) { pastes.push_back(request); },
      .want_recording = [&](bool wanted) { recordings.push_back(wanted); },
      .offer_selection = [&](bool on) { offered.push_back(on); },
  };

  const std::size_t first = text.find('=');
  const std::string_view name = first == std::string_view::npos ? text : text.substr(0, first);
  std::string_view payload = first == std::string_view::npos ? "" : text.substr(first + 1);
  payload = payload.substr(0, payload.find('='));

  const std::optional<PageMessage> message = parse_page_message(text);
  if (!message) {
    // Turned down: an unknown name or a malformed known one. Nothing happens at all.
    if (first != std::string_view::npos && name == "store") {
      FUZZ_REQUIRE(!plain_byte_list(payload).has_value());
    }
    if (first != std::string_view::npos && name == "storeText") {
      const std::string_view stored = text.substr(first + 1);
      FUZZ_REQUIRE(stored.empty() || !is_valid_utf8(stored));
    }
    FUZZ_REQUIRE(first == std::string_view::npos || name != "popout");
    FUZZ_REQUIRE(first == std::string_view::npos || name != "keepReady" || (payload != "1" && payload != "0"));
    FUZZ_REQUIRE(first == std::string_view::npos || name != "offerSelection" || (payload != "1" && payload != "0"));
    FUZZ_REQUIRE(first == std::string_view::npos || name != "recording" || (payload != "1" && payload != "0"));
    if (first != std::string_view::npos && name == "pasteFiles") {
      FUZZ_REQUIRE(payload.empty() || payload.size() > 9 ||
                   payload.find_first_not_of("0123456789") != std::string_view::npos);
    }
    if (first != std::string_view::npos && name == "copy") {
      FUZZ_REQUIRE(size > kMaxCopyMessage || !is_valid_utf8(text.substr(first + 1)));
    }
    if (first != std::string_view::npos && name == "keepKey") {
      const std::string_view key = text.substr(first + 1);
      FUZZ_REQUIRE(key.empty() || key.size() > kMaxKeptKey || !is_valid_utf8(key));
    }
    FUZZ_REQUIRE(first == std::string_view::npos || name != "forgetKey");
    FUZZ_REQUIRE(scratch->entries().empty());
    return 0;
  }
  FUZZ_REQUIRE(first != std::string_view::npos);

  SaveReporter saves;
  dispatch_page_message(*message, window, target, saves);

  if (const auto* store = std::get_if<StoreMessage>(&*message)) {
    FUZZ_REQUIRE(name == "store" || name == "storeText");
    if (name == "store") {
      const auto want = plain_byte_list(payload);
      FUZZ_REQUIRE(want.has_value() && *want == store->bytes);
    } else {
      FUZZ_REQUIRE(std::ranges::equal(fuzz::as_bytes(text.substr(first + 1)), store->bytes));
    }
    const auto file = fuzz::read_file(target.path);
    FUZZ_REQUIRE(file.has_value());
    const auto plain = decrypt(fuzz::kIv, fuzz::kKey, fuzz::as_bytes(*file));
    // A state that keeps its key in the keyring is written without it.
    const std::string_view sent(reinterpret_cast<const char*>(store->bytes.data()), store->bytes.size());
    const std::optional<std::string> without = without_kept_key(sent);
    FUZZ_REQUIRE(plain.has_value() && std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()) ==
                                          (without ? std::string_view(*without) : sent));
    // The saved file and nothing beside it: no temporary survives a completed save.
    FUZZ_REQUIRE(scratch->entries() == std::vector<std::string>{"lstr.strg"});
    FUZZ_REQUIRE(requests.empty() && decorations == 0 && copies.empty() && kept_ready.empty());
  } else if (const auto* resize = std::get_if<ResizeMessage>(&*message)) {
    FUZZ_REQUIRE(name == "resize");
    const auto sizes = fields_of(payload, ',');
    FUZZ_REQUIRE(sizes.size() >= 2);
    FUZZ_REQUIRE(resize->width.has_value() == (sizes[0] != "0"));
    FUZZ_REQUIRE(resize->height.has_value() == (sizes[1] != "0"));
    const WindowSize want{expected_dimension(sizes[0], current.width), expected_dimension(sizes[1], current.height)};
    FUZZ_REQUIRE(requests == std::vector<WindowSize>{want});
    FUZZ_REQUIRE(decorations == 0 && copies.empty());
    FUZZ_REQUIRE(scratch->entries().empty());
  } else if (const auto* copy = std::get_if<CopyMessage>(&*message)) {
    // The whole rest of the message, further "=" included.
    FUZZ_REQUIRE(name == "copy" && copy->text == text.substr(first + 1));
    FUZZ_REQUIRE(copies == std::vector<std::string>{copy->text});
    FUZZ_REQUIRE(requests.empty() && decorations == 0);
    FUZZ_REQUIRE(scratch->entries().empty());
  } else if (const auto* kept = std::get_if<KeepKeyMessage>(&*message)) {
    // The whole rest of the message, as pasted; it goes to the keyring and nowhere else.
    FUZZ_REQUIRE(name == "keepKey" && kept->key == text.substr(first + 1));
    FUZZ_REQUIRE(kept_keys == std::vector<std::string>{kept->key} && forgets == 0);
    FUZZ_REQUIRE(requests.empty() && decorations == 0 && copies.empty());
    FUZZ_REQUIRE(scratch->entries().empty());
  } else if (std::holds_alternative<ForgetKeyMessage>(*message)) {
    // No save failed before it: the keyring's copy may go at once.
    FUZZ_REQUIRE(name == "forgetKey" && forgets == 1 && kept_keys.empty());
    FUZZ_REQUIRE(requests.empty() && decorations == 0 && copies.empty());
    FUZZ_REQUIRE(scratch->entries().empty());
  } else if (const auto* keep = std::get_if<KeepReadyMessage>(&*message)) {
    // Exactly "1" or "0" before any further "=".
    FUZZ_REQUIRE(name == "keepReady" && (payload == "1" || payload == "0"));
    FUZZ_REQUIRE(kept_ready == std::vector<bool>{keep->on} && keep->on == (payload == "1"));
    FUZZ_REQUIRE(requests.empty() && decorations == 0 && copies.empty());
    FUZZ_REQUIRE(scratch->entries().empty());
  } else if (const auto* offer = std::get_if<OfferSelectionMessage>(&*message)) {
    // Exactly "1" or "0" before any further "=", as keepReady.
    FUZZ_REQUIRE(name == "offerSelection" && (payload == "1" || payload == "0"));
    FUZZ_REQUIRE(offered == std::vector<bool>{offer->on} && offer->on == (payload == "1"));
    FUZZ_REQUIRE(requests.empty() && decorations == 0 && copies.empty() && kept_ready.empty());
    FUZZ_REQUIRE(scratch->entries().empty());
  } else if (const auto* card = std::get_if<CardMessage>(&*message)) {
    // One size, read as a resize's is; exactly "0" gives the whole window back.
    FUZZ_REQUIRE(name == "card" && fields_of(payload, ',').size() == 1);
    FUZZ_REQUIRE(card->height.has_value() == (payload != "0"));
    FUZZ_REQUIRE(!card->height || *card->height == expected_dimension(payload, 0));
    FUZZ_REQUIRE(cards == std::vector<std::optional<std::uint32_t>>{card->height});
    FUZZ_REQUIRE(requests.empty() && decorations == 0 && copies.empty() && kept_ready.empty());
    FUZZ_REQUIRE(scratch->entries().empty());
  } else if (const auto* recording = std::get_if<RecordingMessage>(&*message)) {
    // Exactly "1" or "0" before any further "=", as keepReady: the microphone's one switch.
    FUZZ_REQUIRE(name == "recording" && (payload == "1" || payload == "0"));
    FUZZ_REQUIRE(recordings == std::vector<bool>{recording->wanted} && recording->wanted == (payload == "1"));
    FUZZ_REQUIRE(requests.empty() && decorations == 0 && copies.empty() && kept_ready.empty() && pastes.empty());
    FUZZ_REQUIRE(scratch->entries().empty());
  } else if (const auto* paste = std::get_if<PasteFilesMessage>(&*message)) {
    // One to nine digits, the paste's number as the page gave it: no path ever comes from the page.
    FUZZ_REQUIRE(name == "pasteFiles" && !payload.empty() && payload.size() <= 9 &&
                 payload.find_first_not_of("0123456789") == std::string_view::npos);
    FUZZ_REQUIRE(pastes == std::vector<std::uint32_t>{paste->request} &&
                 paste->request == static_cast<std::uint32_t>(std::stoul(std::string(payload))));
    FUZZ_REQUIRE(requests.empty() && decorations == 0 && copies.empty() && recordings.empty());
    FUZZ_REQUIRE(scratch->entries().empty());
  } else {
    FUZZ_REQUIRE(name == "popout");
    FUZZ_REQUIRE(decorations == 1 && requests.empty() && copies.empty());
    FUZZ_REQUIRE(scratch->entries().empty());
  }
  return 0;
}
