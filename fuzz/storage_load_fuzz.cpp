// The storage load over any file content. The first input byte picks what lies on disk: the
// raw remaining bytes, their proper encryption, or that encryption cut short (as a killed
// write would leave it). The load gives "undefined", the exact plaintext when that is UTF-8
// JSON nested at most kMaxJsonNesting deep, or the plaintext with escaped lone surrogates read
// as "\ufffd" (six characters for six, strict JSON after); a file it cannot use is set aside
// under its dated name, byte for byte, never deleted.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "storage.hpp"
#include "text.hpp"

namespace {

fuzz::ScratchDirectory* scratch = nullptr;
constexpr std::time_t kNow = 1700000000;

std::string damaged_name() {
  std::tm local{};
  localtime_r(&kNow, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return std::string("lstr.strg.damaged-") + stamp;
}

// How deep arrays and objects nest in a JSON text, as the JSON reader itself counts them.
std::size_t deepest(std::string_view text) {
  std::size_t most = 0;
  static_cast<void>(nlohmann::json::parse(
      text,
      [&most](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if (event == nlohmann::json::parse_event_t::object_start ||
            event == nlohmann::json::parse_event_t::array_start) {
          most = std::max(most, static_cast<std::size_t>(depth) + 1);
        }
        return true;
      },
      false));
  return most;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = new fuzz::ScratchDirectory("storage-load");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] % 3;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string file;
  if (mode == 0) {
    file = rest;
  } else {
    const Bytes cipher = encrypt(fuzz::kIv, fuzz::kKey, fuzz::as_bytes(rest));
    file = fuzz::as_text(cipher);
    if (mode == 2) file.resize(static_cast<std::size_t>(data[0]) % file.size());
  }

  scratch->clear();
  const StorageTarget target{(scratch->path() / "lstr.strg").string(), fuzz::kKey, fuzz::kIv};
  fuzz::write_file(target.path, file);

  const std::string text = load_storage_file(target, kNow).text;

  std::optional<std::string> want;
  if (const auto plain = decrypt(fuzz::kIv, fuzz::kKey, fuzz::as_bytes(file))) {
    const std::string_view candidate = fuzz::as_text(*plain);
    // The reader stops at a NUL byte, which no JSON text holds.
    if (is_valid_utf8(candidate) && candidate.find('\0') == std::string_view::npos &&
        nlohmann::json::accept(candidate) && deepest(candidate) <= kMaxJsonNesting) {
      std::string mended(candidate);
      mend_lone_surrogate_escapes(mended);
      want = mended;
    }
  }

  if (!want && text != kNoStorage) {
    const auto plain = decrypt(fuzz::kIv, fuzz::kKey, fuzz::as_bytes(file));
    FUZZ_REQUIRE(plain);
    const std::string_view candidate = fuzz::as_text(*plain);
    FUZZ_REQUIRE(is_valid_utf8(text) && text.find('\0') == std::string::npos && nlohmann::json::accept(text));
    FUZZ_REQUIRE(text.size() == candidate.size());
    const auto is_surrogate_lead = [](char c) {
      return std::string_view("89abcdefABCDEF").find(c) != std::string_view::npos;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == candidate[i]) continue;
      // Only an escape "\uDxxx" that became "\ufffd": its first hex digit is the first to differ.
      FUZZ_REQUIRE(i >= 2 && i + 4 <= text.size() && text.substr(i - 2, 6) == "\\ufffd");
      FUZZ_REQUIRE(candidate.substr(i - 2, 2) == "\\u" && (candidate[i] == 'd' || candidate[i] == 'D') &&
                   is_surrogate_lead(candidate[i + 1]));
      i += 3;
    }
    want = text;
  }
  if (want) {
    FUZZ_REQUIRE(text == *want);
    // A good file stays where it is, untouched.
    FUZZ_REQUIRE(scratch->entries() == std::vector<std::string>{"lstr.strg"});
    FUZZ_REQUIRE(fuzz::read_file(target.path) == file);
    return 0;
  }
  FUZZ_REQUIRE(text == kNoStorage);
  const std::string aside = damaged_name();
  FUZZ_REQUIRE(scratch->entries() == std::vector<std::string>{aside});
  FUZZ_REQUIRE(fuzz::read_file(scratch->path() / aside) == file);
  return 0;
}
