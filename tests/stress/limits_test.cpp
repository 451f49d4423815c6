// The largest inputs a user can reach: a long chat history, a big catalogue, and a session of
// many saves. Each must come through whole, and many saves must not make the process grow.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "js_eval.hpp"
#include "localisation.hpp"
#include "page_messages.hpp"
#include "scratch_dir.hpp"
#include "storage.hpp"

namespace {

const StorageKey kKey = storage_bytes<32>("Limits0123456789abcdefABCDEFghij");
const StorageIv kIv = storage_bytes<16>("limits0123456789");

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The "store=" message the page would post for these bytes.
std::string store_message(std::span<const std::uint8_t> bytes) {
  std::string text = "store=";
  text.reserve(6 + bytes.size() * 4);
  for (std::uint8_t byte : bytes) {
    text += std::to_string(byte);
    text += ',';
  }
  text.pop_back();
  return text;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  ADD_FAILURE() << "no " << field << " in /proc/self/status";
  return 0;
}

// JSON.stringify gives this text back byte for byte: no blanks, no escapes it would not write.
std::string long_history(std::size_t size) {
  std::string text = R"({"chatHistory":[)";
  for (int i = 0; text.size() < size; ++i) {
    text += R"({"role":"user","parts":[{"text":"Frage )" + std::to_string(i) +
            R"( über <b>HTML</b></script><!-- \"x\" \\ \n 字 😀"}]},)";
  }
  text.back() = ']';
  return text + R"(,"settings":{"theme":"dark"}})";
}

TEST(Limits, TenMebibyteStateSavesAndComesBackWhole) {
  ScratchDir dir;
  const StorageTarget target{dir / "lstr.strg", kKey, kIv};
  const std::string state = long_history(10 * 1024 * 1024);
  ASSERT_GE(state.size(), 10u * 1024 * 1024);

  ASSERT_TRUE(store_state(bytes_of(state), target));
  EXPECT_TRUE(load_storage_file(target).text == state);

  // The same state the way the page sends it, through the message handler's path.
  std::filesystem::remove(target.path);
  const auto message = parse_page_message(store_message(bytes_of(state)));
  ASSERT_TRUE(message.has_value());
  ASSERT_EQ(std::get<StoreMessage>(*message).bytes.size(), state.size());
  const PopupWindowOps no_window{[] { return WindowSize{1, 1}; }, [](WindowSize) {}, [] {}, [](const std::string&) {}};
  SaveReporter saves;
  dispatch_page_message(*message, no_window, target, saves);
  const std::string loaded = load_storage_file(target).text;
  ASSERT_TRUE(loaded == state);
  EXPECT_EQ(dir.names(), std::set<std::string>{"lstr.strg"});
}

TEST(Limits, CatalogueOfFiftyThousandEntriesLoads) {
  ScratchDir dir;
  std::string po = "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                   "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n";
  CatalogueMap want;
  constexpr int kEntries = 50000;
  for (int i = 0; i < kEntries; ++i) {
    const std::string n = std::to_string(i);
    if (i % 100 == 7) {
      po += "msgid \"one file " + n + "\"\nmsgid_plural \"many files " + n + "\"\nmsgstr[0] \"eine Datei " + n +
            "\"\nmsgstr[1] \"viele Dateien " + n + "\"\n\n";
      want["one file " + n + std::string(1, '\0') + "many files " + n] =
          "eine Datei " + n + std::string(1, '\0') + "viele Dateien " + n;
    } else if (i % 100 == 13) {
      po += "msgctxt \"menu " + n + "\"\nmsgid \"Open " + n + "\"\nmsgstr \"Öffnen " + n + "\"\n\n";
      want["menu " + n + "\x04" + "Open " + n] = "Öffnen " + n;
    } else if (i % 10 == 3) {
      po += "msgid \"Line " + n + "\\nnext\"\nmsgstr \"Zeile " + n + "\\nnächste\"\n\n";
      want["Line " + n + "\nnext"] = "Zeile " + n + "\nnächste";
    } else {
      po += "msgid \"Text " + n + " with \\\"quotes\\\" <b>bold</b> ü 字 😀\"\nmsgstr \"Übersetzung " + n +
            " \\\\ \u202e </script>\"\n\n";
      want["Text " + n + " with \"quotes\" <b>bold</b> ü 字 😀"] = "Übersetzung " + n + " \\ \u202e </script>";
    }
  }
  write_file(dir / "big.po", po);
  ASSERT_TRUE(run_command(std::string(MURMEL_MSGFMT) + " -o '" + (dir / "big.mo") + "' '" + (dir / "big.po") + "'"));

  const CatalogueResult result = read_catalogue(dir / "big.mo");
  ASSERT_TRUE(std::holds_alternative<CatalogueMap>(result)) << std::get<CatalogueError>(result).text;
  const CatalogueMap& map = std::get<CatalogueMap>(result);
  ASSERT_EQ(map.size(), want.size() + 1);  // and the header entry
  EXPECT_EQ(map.count(""), 1u);
  for (const auto& [key, value] : want) {
    const auto found = map.find(key);
    ASSERT_NE(found, map.end()) << key;
    ASSERT_EQ(found->second, value) << key;
  }

  // The whole table in a real script engine: every entry, under its key, with its text.
  const JsResult table = evaluate_js("const translator={" + translator_table_text(map) + "};", "translator");
  ASSERT_TRUE(table.value) << table.exception;
  nlohmann::json want_table = nlohmann::json::object();
  const auto with_breaks = [](std::string text) {
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at))
      text.replace(at, 1, "<br>");
    return text;
  };
  for (const auto& [key, value] : want) want_table[with_breaks(key)] = with_breaks(value);
  EXPECT_TRUE(nlohmann::json::parse(*table.value) == want_table);
}

// A session of many saves through the message handler. Whatever one save allocates must be
// given back: a leak of a single copy of the state per save would add about 1 GiB here.
TEST(Limits, ThousandSavesOfOneMebibyteKeepMemoryFlat) {
  ScratchDir dir;
  const StorageTarget target{dir / "lstr.strg", kKey, kIv};
  Bytes state(1024 * 1024);
  for (std::size_t i = 0; i < state.size(); ++i) state[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
  state[0] = 100;
  std::string message = store_message(state);
  const PopupWindowOps no_window{[] { return WindowSize{1, 1}; }, [](WindowSize) {}, [] {}, [](const std::string&) {}};
  SaveReporter saves;

  constexpr int kSaves = 1000, kWarmUp = 100;
  constexpr long kAllowedGrowthKib = 256 * 1024;
  long warm_rss = 0;
  for (int save = 0; save < kSaves; ++save) {
    // Each save a different state, as in a real session: the first byte counts 100..199.
    const std::string first = std::to_string(100 + save % 100);
    message.replace(6, 3, first);
    const auto parsed = parse_page_message(message);
    ASSERT_TRUE(parsed.has_value());
    dispatch_page_message(*parsed, no_window, target, saves);
    if (save + 1 == kWarmUp) warm_rss = status_kib("VmRSS");
  }
  const long end_rss = status_kib("VmRSS");
  const long peak_rss = status_kib("VmHWM");
  std::cout << "saves " << kSaves << " of " << state.size() << " bytes: VmRSS after " << kWarmUp << " saves "
            << warm_rss << " KiB, at the end " << end_rss << " KiB, VmHWM " << peak_rss << " KiB\n";
  RecordProperty("rss_after_warm_up_kib", std::to_string(warm_rss));
  RecordProperty("rss_at_end_kib", std::to_string(end_rss));
  RecordProperty("peak_rss_kib", std::to_string(peak_rss));
  EXPECT_LT(end_rss - warm_rss, kAllowedGrowthKib);

  // The last save is the one on disk.
  state[0] = static_cast<std::uint8_t>(100 + (kSaves - 1) % 100);
  const std::string file = read_file(target.path);
  const auto plain = decrypt(kIv, kKey, bytes_of(file));
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(*plain == state);
  EXPECT_EQ(dir.names(), std::set<std::string>{"lstr.strg"});
}

}  // namespace
