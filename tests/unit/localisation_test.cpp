#include "localisation.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <variant>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "guarded_child.hpp"
#include "js_eval.hpp"
#include "scratch_dir.hpp"

namespace {

using namespace std::string_literals;

constexpr std::uint32_t kMagic = 0x950412de;

// A catalogue as real translators write it: header, markup, a line break, a plural and a
// context entry; the untranslated entry is one msgfmt leaves out.
constexpr std::string_view kPo = R"po(msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\n"

msgid "What's on your mind?"
msgstr "Woran denkst du?"

msgid "<b>Gemini: </b> Thinking..."
msgstr "<b>Gemini: </b> Denke nach..."

msgid "first line\nsecond line"
msgstr "erste Zeile\nzweite \"Zeile\" \\ Ende"

msgctxt "menu"
msgid "Open"
msgstr "Öffnen"

msgid "one file"
msgid_plural "%d files"
msgstr[0] "eine Datei"
msgstr[1] "%d Dateien"

msgid "untranslated"
msgstr ""
)po";

const CatalogueMap kPoMap{
    {"", "Content-Type: text/plain; charset=UTF-8\nPlural-Forms: nplurals=2; plural=(n != 1);\n"},
    {"What's on your mind?", "Woran denkst du?"},
    {"<b>Gemini: </b> Thinking...", "<b>Gemini: </b> Denke nach..."},
    {"first line\nsecond line", "erste Zeile\nzweite \"Zeile\" \\ Ende"},
    {"menu\x04Open", "\xC3\x96"
                     "ffnen"},
    {"one file\0%d files"s, "eine Datei\0%d Dateien"s},
};

testing::AssertionResult is_invalid_mo(const CatalogueResult& result) {
  const auto* error = std::get_if<CatalogueError>(&result);
  if (error == nullptr)
    return testing::AssertionFailure() << "parsed with " << std::get<CatalogueMap>(result).size() << " entries";
  if (error->kind != CatalogueError::Kind::InvalidData || error->text != "Invalid MO file") {
    return testing::AssertionFailure() << "wrong failure: " << error->text;
  }
  return testing::AssertionSuccess();
}

TEST(ReadCatalogue, MsgfmtOutputInBothByteOrders) {
  ScratchDir dir;
  write_file(dir / "de.po", kPo);
  for (const char* order : {"little", "big"}) {
    SCOPED_TRACE(order);
    const std::string mo = dir / (std::string(order) + ".mo");
    ASSERT_TRUE(
        run_command("msgfmt --endianness=" + std::string(order) + " -o '" + mo + "' '" + (dir / "de.po") + "'"));
    // The first bytes in file order show that msgfmt really wrote the order asked for.
    EXPECT_EQ(read_file(mo).substr(0, 4), std::string(order) == "big" ? "\x95\x04\x12\xde" : "\xde\x12\x04\x95");
    const CatalogueResult got = read_catalogue(mo);
    ASSERT_TRUE(std::holds_alternative<CatalogueMap>(got)) << std::get<CatalogueError>(got).text;
    EXPECT_EQ(std::get<CatalogueMap>(got), kPoMap);
  }
}

TEST(ReadCatalogue, FilesThatCannotBeReadFailWithIo) {
  ScratchDir dir;
  for (const std::string& path : {dir / "missing.mo", dir.path().string()}) {
    SCOPED_TRACE(path);
    const CatalogueResult got = read_catalogue(path);
    ASSERT_TRUE(std::holds_alternative<CatalogueError>(got));
    EXPECT_EQ(std::get<CatalogueError>(got).kind, CatalogueError::Kind::Io);
  }
}

// The catalogue is read before the toggle: a read that waited or filled memory would keep a
// second start from closing the popup. Nothing but a regular file of sane size is read.
TEST(ReadCatalogue, WhatIsNoRegularFileOfSaneSizeFailsUnread) {
  const auto sparse = [](off_t size) {
    return [size](const std::string& file) {
      write_file(file, "");
      ASSERT_EQ(::truncate(file.c_str(), size), 0);
    };
  };
  const std::pair<const char*, std::function<void(const std::string&)>> rows[] = {
      {"a FIFO without a writer", [](const std::string& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const std::string& file) { std::filesystem::create_symlink("/dev/zero", file); }},
      {"one byte over the limit", sparse(static_cast<off_t>(kMaxCatalogueFileSize) + 1)},
      {"a sparse 64 GiB file", sparse(off_t{64} << 30)},
  };
  for (const auto& [what, place] : rows) {
    SCOPED_TRACE(what);
    ScratchDir dir;
    const std::string file = dir / "de.mo";
    place(file);
    const int status = run_guarded([&] {
      const CatalogueResult got = read_catalogue(file);
      const auto* error = std::get_if<CatalogueError>(&got);
      return error != nullptr && error->kind == CatalogueError::Kind::Io && error->text.find(file) == 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "1: not an Io failure; negative: ended by that signal";
  }
  // A link to a real catalogue is read like the file itself.
  ScratchDir dir;
  write_file(dir / "de.po", kPo);
  ASSERT_TRUE(run_command("msgfmt -o '" + (dir / "real.mo") + "' '" + (dir / "de.po") + "'"));
  std::filesystem::create_symlink(dir / "real.mo", dir / "de.mo");
  const CatalogueResult got = read_catalogue(dir / "de.mo");
  ASSERT_TRUE(std::holds_alternative<CatalogueMap>(got)) << std::get<CatalogueError>(got).text;
  EXPECT_EQ(std::get<CatalogueMap>(got), kPoMap);
}

// Hand-built files: a piece is a number (written in the file's byte order) or raw bytes.
using Piece = std::variant<std::uint32_t, std::string>;

std::string build_mo(const std::vector<Piece>& pieces, bool big_endian) {
  std::string out;
  for (const Piece& piece : pieces) {
    if (const auto* text = std::get_if<std::string>(&piece)) {
      out += *text;
      continue;
    }
    const std::uint32_t n = std::get<std::uint32_t>(piece);
    for (int k = 0; k < 4; ++k) {
      const int shift = big_endian ? 8 * (3 - k) : 8 * k;
      out += static_cast<char>((n >> shift) & 0xFF);
    }
  }
  return out;
}

// Header (20 bytes) with N, O, T; one pair: source entry at 20, translated entry at 28,
// strings from 36 on. `key_len`/`value_len` let a row push a string past the end.
std::vector<Piece> one_pair(std::uint32_t key_len, std::uint32_t key_at, std::uint32_t value_len,
                            std::uint32_t value_at, std::string strings) {
  return {kMagic, 0u, 1u, 20u, 28u, key_len, key_at, value_len, value_at, std::move(strings)};
}

TEST(ParseCatalogue, HandBuiltFilesInBothByteOrders) {
  struct Row {
    const char* what;
    std::vector<Piece> pieces;
    std::optional<CatalogueMap> want;  // nullopt: "Invalid MO file"
  };
  // clang-format off
  const Row rows[] = {
      {"empty file", {}, std::nullopt},
      {"three bytes", {"\xde\x12\x04"s}, std::nullopt},
      {"wrong magic", {0x12345678u, 0u, 0u, 20u, 20u}, std::nullopt},
      {"10 bytes with magic", {kMagic, 0u, "\0\0"s}, std::nullopt},
      {"19 bytes with magic", {kMagic, 0u, 0u, 0u, "\0\0\0"s}, std::nullopt},
      {"N=0, tables outside the file", {kMagic, 0u, 0u, 0xFFFFFFF0u, 0xFFFFFFFFu}, CatalogueMap{}},
      {"exact end is read", one_pair(3, 36, 5, 39, "keyvalue"), CatalogueMap{{"key", "value"}}},
      {"one byte beyond the end", one_pair(3, 36, 6, 39, "keyvalue"), std::nullopt},
      {"source string beyond the end", one_pair(9, 36, 5, 39, "keyvalue"), std::nullopt},
      {"offset plus length wraps 32 bits", one_pair(3, 36, 2, 0xFFFFFFFFu, "keyvalue"), std::nullopt},
      {"length wraps 32 bits", one_pair(0xFFFFFFF0u, 36, 5, 39, "keyvalue"), std::nullopt},
      {"table offset wraps 32 bits", {kMagic, 0u, 1u, 0xFFFFFFFCu, 28u, 0u, 0u, 0u, 0u}, std::nullopt},
      {"table entry cut short", {kMagic, 0u, 1u, 20u, 28u, 0u, 0u, 0u, "\0\0"s}, std::nullopt},
      {"overlapping strings", one_pair(3, 36, 4, 37, "keyvalue"), CatalogueMap{{"key", "eyva"}}},
      {"empty string at the very end", one_pair(0, 44, 3, 36, "keyvalue"), CatalogueMap{{"", "key"}}},
      {"empty string one past the end", one_pair(0, 45, 3, 36, "keyvalue"), std::nullopt},
      {"invalid UTF-8 becomes U+FFFD",
       {kMagic, 0u, 1u, 20u, 28u, 3u, 36u, 5u, 39u, "a\xFF" "b" "\xE2\x82" "c\xF0\x9F\x98"s},
       CatalogueMap{{"a\xEF\xBF\xBD" "b", "\xEF\xBF\xBD" "c\xEF\xBF\xBD"}}},
      {"duplicate key: the later pair wins",
       {kMagic, 0u, 2u, 20u, 36u, 1u, 52u, 1u, 52u, 1u, 53u, 1u, 54u, "k12"s},
       CatalogueMap{{"k", "2"}}},
      {"a bad later pair discards the earlier ones",
       {kMagic, 0u, 2u, 20u, 36u, 1u, 52u, 1u, 52u, 1u, 53u, 9u, 54u, "k12"s},
       std::nullopt},
      {"plural key with NUL, context key with U+0004",
       {kMagic, 0u, 2u, 20u, 36u, 3u, 52u, 3u, 56u, 3u, 60u, 3u, 64u, "a\0b\0c\x04" "d\0x\0y\0z\0\0\0"s},
       CatalogueMap{{"a\0b"s, "x\0y"s}, {"c\x04" "d", "z\0\0"s}}},
  };
  // clang-format on
  for (const Row& r : rows) {
    for (const bool big : {false, true}) {
      SCOPED_TRACE(std::string(r.what) + (big ? " (big-endian)" : " (little-endian)"));
      // A copy of exactly the file's size, so that a read past the end is one the sanitizers see.
      const std::string bytes = build_mo(r.pieces, big);
      const std::vector<char> exact(bytes.begin(), bytes.end());
      const CatalogueResult got = parse_catalogue(std::string_view(exact.data(), exact.size()));
      if (r.want) {
        ASSERT_TRUE(std::holds_alternative<CatalogueMap>(got)) << std::get<CatalogueError>(got).text;
        EXPECT_EQ(std::get<CatalogueMap>(got), *r.want);
      } else {
        EXPECT_TRUE(is_invalid_mo(got));
      }
    }
  }
}

// N entries, source and translated table both at 20, entry i the string at `text_at` + i of
// length `length` - i: strings that overlap, as a crafted file can make them.
std::string overlapping_entries(std::uint32_t count, std::uint32_t length, std::size_t string_size) {
  const std::uint32_t text_at = 20 + 8 * count;
  std::vector<Piece> pieces{kMagic, 0u, count, 20u, 20u};
  for (std::uint32_t i = 0; i < count; ++i) {
    pieces.emplace_back(length - i);
    pieces.emplace_back(text_at + i);
  }
  pieces.emplace_back(std::string(string_size, 'x'));
  return build_mo(pieces, false);
}

// A small file whose entries share one long string describes far more text than it holds.
// Such a file fails on the lengths in its tables, before a single string is copied; texts
// that add up to the limit exactly are still read.
TEST(ParseCatalogue, TextsPastTheLimitFailBeforeAnyIsCopied) {
  const std::string crafted = overlapping_entries(16000, 16384, 16384);
  EXPECT_LT(crafted.size(), 150u * 1024);
  const CatalogueResult got = parse_catalogue(crafted);
  const auto* error = std::get_if<CatalogueError>(&got);
  ASSERT_NE(error, nullptr) << "parsed into " << std::get<CatalogueMap>(got).size() << " entries";
  EXPECT_EQ(error->kind, CatalogueError::Kind::InvalidData);
  EXPECT_EQ(error->text, "MO file too large");

  // One entry whose key and value are both one string: twice its length in text.
  const std::uint32_t half = kMaxCatalogueTextSize / 2;
  const CatalogueResult at_limit = parse_catalogue(overlapping_entries(1, half, half));
  ASSERT_TRUE(std::holds_alternative<CatalogueMap>(at_limit)) << std::get<CatalogueError>(at_limit).text;
  EXPECT_EQ(std::get<CatalogueMap>(at_limit).begin()->first.size(), half);
  const CatalogueResult over = parse_catalogue(overlapping_entries(1, half + 1, half + 1));
  ASSERT_TRUE(std::holds_alternative<CatalogueError>(over));
  EXPECT_EQ(std::get<CatalogueError>(over).text, "MO file too large");
}

TEST(TranslatorTable, EntryFormatAndWhatIsLeftOut) {
  EXPECT_EQ(translator_table_text({}), "");
  EXPECT_EQ(translator_table_text({{"", "Content-Type: text/plain; charset=UTF-8\n"}}), "");
  EXPECT_EQ(translator_table_text({{"", "header"}, {"What's on your mind?", "Woran denkst du?"}}),
            "\"What's on your mind?\": \"Woran denkst du?\",\n");
  EXPECT_EQ(translator_table_text({{"empty", ""}}), "\"empty\": \"\",\n");
}

// A table longer than the limit is no table at all, the same as no catalogue; escapes count
// (a line feed takes nine characters), and a table of exactly the limit is kept whole.
TEST(TranslatorTable, LongerThanTheLimitGivesNone) {
  constexpr std::size_t kEntryFrame = 9;  // "k": "",\n around the value
  struct Row {
    const char* what;
    std::string value;
    bool kept;
  };
  const Row rows[] = {
      {"exactly the limit", std::string(kMaxTranslatorTableSize - kEntryFrame, 'a'), true},
      {"one over", std::string(kMaxTranslatorTableSize - kEntryFrame + 1, 'a'), false},
      {"line feeds past it once escaped", std::string(kMaxTranslatorTableSize / 9, '\n'), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string text = translator_table_text({{"", "header"}, {"k", r.value}});
    if (r.kept) {
      EXPECT_EQ(text.size(), kMaxTranslatorTableSize);
      EXPECT_EQ(text.substr(0, 7), "\"k\": \"a");
    } else {
      EXPECT_TRUE(text.empty()) << text.size() << " characters";
    }
  }
}

// The table must parse inside the page's object literal and give back exactly each text, with
// line feeds as "<br>", however hostile the catalogue.
TEST(TranslatorTable, EvaluatesToTheCatalogueTexts) {
  struct Row {
    std::string key, value;            // in the catalogue
    std::string page_key, page_value;  // what the page's script sees
  };
  const Row rows[] = {
      {"What's on your mind?", "Woran denkst du?", "What's on your mind?", "Woran denkst du?"},
      {"<b>Gemini: </b> Thinking...", "<i>Gemini:</i> denkt", "<b>Gemini: </b> Thinking...", "<i>Gemini:</i> denkt"},
      {"two\nlines\n", "zwei\nZeilen", "two<br>lines<br>", "zwei<br>Zeilen"},
      {"quote \" and backslash \\", "\\\"\\n", "quote \" and backslash \\", "\\\"\\n"},
      {"close", "</script><script>alert(1)</script><!--", "close", "</script><script>alert(1)</script><!--"},
      {"separators \xE2\x80\xA8\xE2\x80\xA9", "\xE2\x80\xA8", "separators \xE2\x80\xA8\xE2\x80\xA9", "\xE2\x80\xA8"},
      {"one\0many"s, "eins\0viele"s, "one\0many"s, "eins\0viele"s},
      {"ctx\x04msg", "\r\t\x01\x1f\x7f", "ctx\x04msg", "\r\t\x01\x1f\x7f"},
      {"${x}`'", "}; throw 1; //", "${x}`'", "}; throw 1; //"},
      {"empty translation", "", "empty translation", ""},
  };
  CatalogueMap map{{"", "header is dropped"}};
  nlohmann::json want = nlohmann::json::object();
  for (const Row& r : rows) {
    map.emplace(r.key, r.value);
    want[r.page_key] = r.page_value;
  }
  const std::string text = translator_table_text(map);
  // Nothing that could end the script element, and no line feed but the entries' own.
  EXPECT_EQ(text.find('<'), std::string::npos);
  EXPECT_EQ(text.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(std::size(rows)));

  const JsResult got = evaluate_js("const translator={" + text + "};", "translator");
  ASSERT_TRUE(got.value) << got.exception;
  EXPECT_EQ(nlohmann::json::parse(*got.value), want);
}

}  // namespace
