#include "startup.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;

constexpr StorageKey kKey = storage_bytes<32>("Vq3ZtR8mLw2xYb6NcK0pHs4JdF7gUe1A");
constexpr StorageIv kIv = storage_bytes<16>("k2m9x4q7w1z8r5t3");
constexpr StorageKey kOtherKey = storage_bytes<32>("Vq3ZtR8mLw2xYb6NcK0pHs4JdF7gUe1B");

constexpr std::string_view kState = R"({"chatHistory":[],"settings":{"model":"x"}})";

// The four markers, each once, as the real template holds them.
constexpr std::string_view kTemplate =
    "<script>let translator;var sysVars;var storage;</script><body class='default'></body>";

// Two places a catalogue can be found, each with its own German text, so a row shows which
// one was read: the storage directory (with a state file in its gui directory) and a
// directory that stands in for the current one.
class Start : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(storage_dir.path() / "gui");
    write_file(storage_dir / "gui/lstr.strg", text_of(encrypt(kIv, kKey, bytes_of(kState))));
    write_catalogue(storage_dir, "aus dem Speicherordner");
    write_catalogue(current_dir, "aus dem aktuellen Ordner");
  }

  Environment environment(std::optional<std::string> lang, bool cwd_readable = true) {
    return Environment{std::move(lang), [this, cwd_readable]() -> std::optional<std::string> {
                         ++cwd_reads;
                         if (!cwd_readable) return std::nullopt;
                         return current_dir.path().string();
                       }};
  }

  ScratchDir storage_dir;
  ScratchDir current_dir;
  int cwd_reads = 0;

 private:
  static Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
  static std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

  static void write_catalogue(const ScratchDir& base, const std::string& translation) {
    const fs::path dir = base.path() / "locales/de/LC_MESSAGES";
    fs::create_directories(dir);
    write_file((dir / "de.po").string(), "msgid \"Settings\"\nmsgstr \"" + translation + "\"\n");
    ASSERT_TRUE(run_command("msgfmt -o '" + (dir / "de.mo").string() + "' '" + (dir / "de.po").string() + "'"));
  }
};

TEST_F(Start, PlanTable) {
  struct Row {
    const char* name;
    bool storage_dir_given;
    const char* storage_dir_override;  // instead of the scratch directory, when not null
    std::optional<std::string> lang;
    bool cwd_readable;
    std::string want_path;         // relative to the storage directory when it is given
    const char* want_translation;  // empty: no translator text at all
    int want_cwd_reads;
  };
  const Row rows[] = {
      {"no storage dir, catalogue in the current dir", false, nullptr, "de_DE.UTF-8", true, "lstr.strg",
       "aus dem aktuellen Ordner", 1},
      {"storage dir names the catalogue base", true, nullptr, "de_DE.UTF-8", true, "/gui/lstr.strg",
       "aus dem Speicherordner", 0},
      {"LANG without region", true, nullptr, "de", true, "/gui/lstr.strg", "aus dem Speicherordner", 0},
      {"LANG unset", true, nullptr, std::nullopt, true, "/gui/lstr.strg", "", 0},
      {"LANG unset, no storage dir", false, nullptr, std::nullopt, true, "lstr.strg", "", 1},
      {"no catalogue for the language", true, nullptr, "fr_FR.UTF-8", true, "/gui/lstr.strg", "", 0},
      {"LANG not UTF-8", false, nullptr, "de\xC3_DE", true, "lstr.strg", "", 1},
      {"empty storage dir: the current dir is the base", true, "", "de_DE.UTF-8", true, "/gui/lstr.strg",
       "aus dem aktuellen Ordner", 1},
      {"current dir unreadable", false, nullptr, "de_DE.UTF-8", false, "lstr.strg", "", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    cwd_reads = 0;
    const std::string dir = r.storage_dir_override ? r.storage_dir_override : storage_dir.path().string();
    std::vector<std::string> args{"murmel", "dark", "0", "0"};
    if (r.storage_dir_given) args.push_back(dir);
    const LaunchPlan plan = plan_launch(parse_launch_arguments(args), environment(r.lang, r.cwd_readable));
    EXPECT_EQ(plan.args, parse_launch_arguments(args));
    EXPECT_EQ(plan.storage_path, r.storage_dir_given ? dir + r.want_path : r.want_path);
    if (*r.want_translation == '\0') {
      EXPECT_EQ(plan.translator_text, "");
    } else {
      EXPECT_NE(plan.translator_text.find(r.want_translation), std::string::npos) << plan.translator_text;
    }
    EXPECT_EQ(cwd_reads, r.want_cwd_reads);
  }
}

// A storage directory whose path holds "target": its own catalogues when it has them (where
// the launcher links them, whatever the user's home is called), else those three levels up.
TEST_F(Start, TargetInThePathFallsBackThreeLevelsUp) {
  const fs::path data = storage_dir.path() / "target/share/murmel";
  fs::create_directories(data);
  const auto translation = [&] {
    return plan_launch(parse_launch_arguments({"murmel", "default", "0", "0", data.string()}),
                       environment("de_DE.UTF-8"))
        .translator_text;
  };
  EXPECT_NE(translation().find("aus dem Speicherordner"), std::string::npos) << "three levels up";
  fs::copy(current_dir.path() / "locales", data / "locales", fs::copy_options::recursive);
  EXPECT_NE(translation().find("aus dem aktuellen Ordner"), std::string::npos) << "its own first";
}

TEST_F(Start, PageHoldsWhatStartUpGathered) {
  const LaunchPlan plan =
      plan_launch(parse_launch_arguments({"murmel", "dark", "0", "0", storage_dir.path().string(), "userName=me"}),
                  environment("de_DE.UTF-8"));
  const PageStart start = prepare_page(plan, kTemplate, kKey, kIv);
  EXPECT_EQ(start.storage.path, plan.storage_path);
  EXPECT_EQ(start.storage.key, kKey);
  EXPECT_EQ(start.storage.iv, kIv);
  EXPECT_EQ(start.theme, "dark");
  EXPECT_EQ(start.storage_text, kState);
  EXPECT_NE(start.sys_vars.find("userName"), std::string::npos);
  for (const std::string& part : {std::string("class='dark'"), std::string("aus dem Speicherordner"), start.sys_vars}) {
    EXPECT_NE(start.page.find(part), std::string::npos) << part;
  }
  // The page asks for the state; it is never written into the page's text.
  EXPECT_EQ(start.page.find(kState), std::string::npos);
  EXPECT_EQ(start.page.find("class='default'"), std::string::npos);
}

TEST_F(Start, PageWithoutAReadableState) {
  struct Row {
    const char* name;
    const ScratchDir& dir;
    StorageKey key;
  };
  const Row rows[] = {
      {"no storage file", current_dir, kKey},
      {"state written with another key", storage_dir, kOtherKey},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const LaunchPlan plan = plan_launch(parse_launch_arguments({"murmel", "default", "0", "0", r.dir.path().string()}),
                                        environment(std::nullopt));
    const PageStart start = prepare_page(plan, kTemplate, r.key, kIv);
    EXPECT_EQ(start.storage_text, "undefined");
    EXPECT_FALSE(start.keep_ready);
  }
}

// Only what the page takes for a flag on ("Open instantly" here), read as the page reads it.
TEST(StoredFlag, Table) {
  struct Row {
    const char* text;
    bool want;
    const char* name = "keepReady";
  };
  const Row rows[] = {
      {R"({"chatHistory":[],"settings":{"apiKey":"k","keepReady":true}})", true},
      // Each flag by its own name, and by its whole name only.
      {R"({"settings":{"keepReady":true,"other":false}})", false, "other"},
      {R"({"settings":{"keepReady":false,"other":true}})", true, "other"},
      {R"({"settings":{"keepReadyToo":true,"keepReady":false}})", false},
      {R"({"settings":{"keepReady":true}})", false, "keep"},
      {R"({ "settings" : { "nested" : {"keepReady": false}, "keepReady" : true } })", true},
      {R"({"settings":{"keepReady":false}})", false},
      {R"({"settings":{"keepReady":"true"}})", false},
      {R"({"settings":{"keepReady":1}})", false},
      {R"({"settings":{"keepReady":{"on":true}}})", false},
      {R"({"settings":{"keepReady":[true]}})", false},
      {R"({"settings":{"other":{"keepReady":true}}})", false},
      {R"({"keepReady":true,"settings":{}})", false},
      {R"([{"settings":{"keepReady":true}}])", false},
      // The words in the conversation are no setting.
      {R"({"chatHistory":[{"text":"keepReady"},{"keepReady":true}],"settings":{}})", false},
      // The last of repeated keys counts, as in the page.
      {R"({"settings":{"keepReady":true,"keepReady":false}})", false},
      {R"({"settings":{"keepReady":false,"keepReady":true}})", true},
      {R"({"settings":{"keepReady":true},"settings":{"apiKey":"k"}})", false},
      {R"({"settings":{"keepReady":true},"settings":"none"})", false},
      {R"({"settings":{"keepReady":true},"chatHistory":[]})", true},
      {R"({"settings":{"keep\u0052eady":true}})", false},
      // Texts that look like structure, and a key spelt with escapes, as JSON.parse reads them.
      {R"({"chatHistory":[{"text":"}\"{,:]"}],"settin\u0067s":{"keepReady":true} , "x":"}"})", true},
      {R"({"chatHistory":[{"text":"\\"},"settings",{"keepReady":false}],"settings":{"keepReady":true}})", true},
      {R"({"settings":{"keepReady":true})", false},         // cut short
      {R"({"settings":{"keepReady":true},"x":"\)", false},  // cut short after an escape
      {"undefined", false},
      {"", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(stored_flag(r.text, r.name), r.want) << r.name << " in " << r.text;
  }
  // Deeper than any reader of the state takes, as the load refuses it.
  const std::string deep =
      R"({"settings":{"keepReady":true},"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  EXPECT_FALSE(stored_flag(deep, "keepReady"));
}

// A flag that is on unless turned off ("Offer the selected text"): only a stored false turns it
// off, read as the page reads it; a damaged or missing state leaves it on.
TEST(StoredFlag, OnUnlessStoredOff) {
  struct Row {
    const char* text;
    bool want;
  };
  const Row rows[] = {
      {R"({"settings":{"offerSelection":false}})", false},
      {R"({"settings":{"offerSelection":true}})", true},
      {R"({"settings":{"apiKey":"k"}})", true},
      {R"({"settings":{"offerSelection":"false"}})", true},
      {R"({"settings":{"offerSelection":0}})", true},
      {R"({"settings":{"other":{"offerSelection":false}}})", true},
      {R"({"chatHistory":[{"offerSelection":false}],"settings":{}})", true},
      {R"({"settings":{"offerSelection":false,"offerSelection":true}})", true},
      {R"({"settings":{"offerSelection":true,"offerSelection":false}})", false},
      {R"({"settings":{"offerSelection":false})", true},  // cut short
      {"undefined", true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(stored_flag(r.text, "offerSelection", true), r.want) << r.text;
  }
}

}  // namespace

TEST(NoDisplayExplanation, SaysWhatIsMissing) {
  struct Row {
    std::optional<std::string_view> display, wayland;
    const char* says;
  };
  const Row rows[] = {
      {std::nullopt, std::nullopt, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {"", "", "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {":7", std::nullopt, "(DISPLAY=:7)"},
      {"", "wayland-3", "(WAYLAND_DISPLAY=wayland-3)"},
      {":7", "wayland-3", "(WAYLAND_DISPLAY=wayland-3, DISPLAY=:7)"},
  };
  for (const Row& row : rows) {
    EXPECT_NE(no_display_explanation(row.display, row.wayland).find(row.says), std::string::npos) << row.says;
  }
}
