#include "storage.hpp"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "guarded_child.hpp"
#include "js_eval.hpp"
#include "page_messages.hpp"
#include "scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;

constexpr StorageKey kKey = storage_bytes<32>("Vq3ZtR8mLw2xYb6NcK0pHs4JdF7gUe1A");
constexpr StorageIv kIv = storage_bytes<16>("k2m9x4q7w1z8r5t3");
constexpr StorageKey kOtherKey = storage_bytes<32>("Vq3ZtR8mLw2xYb6NcK0pHs4JdF7gUe1B");
constexpr StorageIv kOtherIv = storage_bytes<16>("k2m9x4q7w1z8r5t4");

// 2023-11-14 22:13:20 UTC.
constexpr std::time_t kNow = 1700000000;
constexpr const char* kStamp = ".damaged-20231114-221320";

constexpr std::string_view kState =
    R"({"chatHistory":[{"role":"user","parts":[{"text":"Grüße </script>"}]}],"settings":{"model":"x"}})";

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string hex_of(const auto& a) { return to_hex(a.data(), a.size()); }

std::string openssl_enc(const std::string& direction, const std::string& in, const std::string& out) {
  return "openssl enc -aes-256-cbc " + direction + " -K " + hex_of(kKey) + " -iv " + hex_of(kIv) + " -in '" + in +
         "' -out '" + out + "'";
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class Storage : public testing::Test {
 protected:
  void SetUp() override {
    // The damaged copy's name carries local time; pin the zone so the name is known.
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  StorageTarget target(const std::string& path) const { return {path, kKey, kIv}; }

  // Loads with standard error captured, so a test can tell silent loads from reported ones.
  std::string load_capturing(const std::string& path, std::string* err) {
    testing::internal::CaptureStderr();
    std::string text = load_storage_file(target(path), kNow).text;
    *err = testing::internal::GetCapturedStderr();
    return text;
  }

  ScratchDir dir_;
  std::string file_ = dir_ / "lstr.strg";

 private:
  std::optional<std::string> saved_tz_;
};

TEST_F(Storage, NoFileOrADirectoryIsUndefinedSilently) {
  std::string err;
  EXPECT_EQ(load_capturing(file_, &err), "undefined");
  EXPECT_EQ(err, "");
  EXPECT_EQ(load_capturing(dir_ / "no-such-dir/gui/lstr.strg", &err), "undefined");
  EXPECT_EQ(err, "");

  fs::create_directory(file_);
  EXPECT_EQ(load_capturing(file_, &err), "undefined");
  EXPECT_EQ(err, "");
  EXPECT_TRUE(fs::is_directory(file_));
  EXPECT_EQ(dir_.names(), std::set<std::string>{"lstr.strg"});
}

// Saved state comes back byte for byte, and the file is plain AES-256-CBC that the openssl
// command reads and writes as well.
TEST_F(Storage, SaveLoadAndTheOpensslCommand) {
  ASSERT_TRUE(store_state(bytes_of(kState), target(file_)));
  EXPECT_EQ(load_storage_file(target(file_), kNow).text, kState);
  ASSERT_TRUE(run_command(openssl_enc("-d", file_, dir_ / "plain")));
  EXPECT_EQ(read_file(dir_ / "plain"), kState);

  const std::string theirs = R"({"chatHistory":[],"settings":{"theme":"dark"}})";
  write_file(dir_ / "plain", theirs);
  ASSERT_TRUE(run_command(openssl_enc("-e", dir_ / "plain", file_)));
  EXPECT_EQ(load_storage_file(target(file_), kNow).text, theirs);
}

TEST_F(Storage, DamagedFileIsKeptAsideAndReported) {
  struct Row {
    const char* what;
    std::string bytes;
  };
  const std::string good = text_of(encrypt(kIv, kKey, bytes_of(kState)));
  const Row rows[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 5)},
      {"one block missing", good.substr(0, good.size() - 16)},
      {"another key", text_of(encrypt(kIv, kOtherKey, bytes_of(kState)))},
      // Decrypts without a padding error to ASCII garbage in its first block.
      {"another IV", text_of(encrypt(kOtherIv, kKey, bytes_of(kState)))},
      {"not UTF-8", text_of(encrypt(kIv, kKey, bytes_of("{\"a\":\"\xC3\x28\"}")))},
      {"not JSON", text_of(encrypt(kIv, kKey, bytes_of("{\"chatHistory\":[")))},
      {"the text undefined", text_of(encrypt(kIv, kKey, bytes_of("undefined")))},
      // The JSON reader would stop at the NUL and take the rest into the page's script unread.
      {"a NUL after a state", text_of(encrypt(kIv, kKey, bytes_of(std::string("{}\0;alert(1)", 12))))},
      // Valid JSON that the merge would recurse through until the stack ran out.
      {"nested 100,000 deep",
       text_of(encrypt(kIv, kKey, bytes_of("{\"a\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}")))},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ScratchDir dir;
    const std::string file = dir / "lstr.strg";
    write_file(file, r.bytes);
    std::string err;
    EXPECT_EQ(load_capturing(file, &err), "undefined");
    const std::string kept = file + kStamp;
    EXPECT_EQ(dir.names(), std::set<std::string>{"lstr.strg" + std::string(kStamp)});
    EXPECT_EQ(read_file(kept), r.bytes);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(file), std::string::npos) << err;
    EXPECT_NE(err.find(kept), std::string::npos) << err;
  }
}

// The check at start-up reads most texts with a fast JSON reader that refuses some it cannot
// represent; those are JSON all the same, and a state holding one is read, not set aside.
TEST_F(Storage, JsonBeyondTheFastReadersReachIsStillAState) {
  const std::string texts[] = {
      // 2 ** 64 as JSON.stringify writes it: a whole number beyond 64 bits.
      R"({"chatHistory":[],"settings":{"n":18446744073709552000}})",
      R"({"chatHistory":[],"settings":{"n":-99999999999999999999999}})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(store_state(bytes_of(text), target(file_)));
    std::string err;
    EXPECT_EQ(load_capturing(file_, &err), text);
    EXPECT_EQ(err, "");
    EXPECT_EQ(dir_.names(), std::set<std::string>{"lstr.strg"});
  }
}

// Half of an emoji in a stored text (as JSON.stringify writes a lone surrogate) reads as
// U+FFFD; the file is read, never set aside, and nothing else in the text changes.
TEST_F(Storage, EscapedLoneSurrogatesReadAsReplacementCharacters) {
  struct Row {
    const char* stored;
    const char* loaded;
  };
  const Row rows[] = {
      {R"({"t":"\ud83d"})", R"({"t":"\ufffd"})"},
      {R"({"t":"a\uD83Db"})", R"({"t":"a\ufffdb"})"},
      {R"({"t":"\ude00 and \udfff"})", R"({"t":"\ufffd and \ufffd"})"},
      {R"({"t":"\ud83d\ud83d\ude00"})", R"({"t":"\ufffd\ud83d\ude00"})"},
      {R"({"t":"\ud83d\u0041"})", R"({"t":"\ufffd\u0041"})"},
      {R"({"\udbff":["\ud800"]})", R"({"\ufffd":["\ufffd"]})"},
      // Whole pairs and what only looks like an escape stay as they are.
      {R"({"t":"\ud83d\ude00"})", R"({"t":"\ud83d\ude00"})"},
      {R"({"t":"\\ud83d"})", R"({"t":"\\ud83d"})"},
      {R"({"t":"\\\ud83d"})", R"({"t":"\\\ufffd"})"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.stored);
    ScratchDir dir;
    const std::string file = dir / "lstr.strg";
    ASSERT_TRUE(store_state(bytes_of(r.stored), target(file)));
    std::string err;
    EXPECT_EQ(load_capturing(file, &err), r.loaded);
    EXPECT_EQ(err, "");
    EXPECT_EQ(dir.names(), std::set<std::string>{"lstr.strg"});
  }
}

// Every text the page can hold survives a save and the next start: states made of random
// texts of UTF-16 code units (lone surrogates, split pairs, quotes, backslashes, NUL, "<",
// U+2028 among them) go through JSON.stringify and UTF-8 in JavaScriptCore, as the page writes
// them, through the file, and back through the page's `var storage=` in JavaScriptCore: each
// comes back as the text with every lone surrogate replaced by U+FFFD, which the page itself
// writes from now on, so what it writes reads back exactly.
TEST_F(Storage, EveryTextThePageCanHoldSurvivesSaveAndLoad) {
  const std::string make_states = R"js(
    let seed = 20;
    const random = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
    const units = [0x61, 0x22, 0x5c, 0x3c, 0x2f, 0x0a, 0x00, 0xe9, 0x2028, 0xd83d, 0xde00, 0xdbff, 0xdc00, 0xfffd];
    const text = () => {
      let t = "";
      for (let n = random(12); n > 0; n--) t += String.fromCharCode(units[random(units.length)]);
      return t;
    };
    const state = () => ({ chatHistory: [{ role: "user", parts: [{ text: text() }] }, { role: "model", parts: [{ text: text() }] }],
                           settings: { apiKey: text(), model: text() } });
    const states = [];
    for (let i = 0; i < 300; i++) states.push(state());
    const mended = (s) => JSON.parse(JSON.stringify(s), (k, v) => typeof v === "string" ? v.toWellFormed() : v);
  )js";
  // The UTF-8 bytes of each state's JSON text, as the page's TextEncoder gives them.
  const JsResult written = evaluate_js(
      make_states,
      "states.map((s) => [...unescape(encodeURIComponent(JSON.stringify(s)))].map((c) => c.charCodeAt(0)))");
  ASSERT_TRUE(written.value) << written.exception;
  const auto states = nlohmann::json::parse(*written.value);
  ASSERT_EQ(states.size(), 300u);
  nlohmann::json loaded = nlohmann::json::array();
  for (const auto& state : states) {
    const Bytes bytes = state.get<Bytes>();
    ASSERT_TRUE(store_state(bytes, target(file_)));
    std::string err;
    const std::string text = load_capturing(file_, &err);
    ASSERT_EQ(err, "") << text_of(bytes);
    ASSERT_NE(text, "undefined") << text_of(bytes);
    loaded.push_back(text);
  }
  // Each loaded text read as the page reads the one it is served.
  const JsResult same = evaluate_js(make_states + "var loaded=" + loaded.dump() + ".map((t) => JSON.parse(t));",
                                    "states.every((s, i) => JSON.stringify(loaded[i]) === JSON.stringify(mended(s)))");
  ASSERT_TRUE(same.value) << same.exception;
  EXPECT_EQ(*same.value, "true");
}

// Runs `body` in a child as a user other than the files' owner: as "nobody" (65534) when the
// tests run as root (CI, a fresh Debian box), else as ourselves, since the files the tests
// make for it are then mode 0000. Its standard error comes back in `err`; returns its status.
int run_as_other_user(const std::function<int()>& body, std::string* err) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1000;
  const pid_t child = ::fork();
  if (child < 0) return -1000;
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(97);
    ::_exit(body());
  }
  ::close(pipe_fds[1]);
  char chunk[4096];
  for (ssize_t got; (got = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;)
    err->append(chunk, static_cast<std::size_t>(got));
  ::close(pipe_fds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A file this user may not read (as after a run under sudo) is never replaced: it is set aside
// when its folder allows, and otherwise every save is refused with the reason, told to the page
// in its own words.
TEST_F(Storage, FileThisUserMayNotReadIsNeverReplaced) {
  const std::string original = text_of(encrypt(kIv, kKey, bytes_of(kState)));
  for (const bool folder_allows : {true, false}) {
    SCOPED_TRACE(folder_allows ? "writable folder" : "read-only folder");
    ScratchDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);  // the other user may pass, not look
    const std::string gui = dir / "gui";
    fs::create_directory(gui);
    const std::string file = gui + "/lstr.strg";
    write_file(file, original);
    ASSERT_EQ(::chmod(file.c_str(), 0000), 0);
    ASSERT_EQ(::chmod(gui.c_str(), folder_allows ? 0777 : 0555), 0);

    std::string err;
    const int status = run_as_other_user(
        [&] {
          const StorageLoad load = load_storage_file(target(file), kNow);
          if (load.text != kNoStorage) return 1;
          StorageTarget saving = target(file);
          saving.kept_out = load.kept_out;
          const SaveResult saved = store_state(bytes_of(kState), saving);
          if (folder_allows) return load.kept_out == 0 && saved ? 0 : 2;
          SaveReporter reporter;
          const std::optional<SaveNotice> notice = reporter.after(saved);
          if (load.kept_out != EACCES || saved.refused != SaveResult::Refused::KeptOut) return 3;
          return notice == SaveNotice{"keptOut", "permission denied"} ? 0 : 4;
        },
        &err);
    ASSERT_EQ(status, 0) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(file), std::string::npos) << err;
    ::chmod(gui.c_str(), 0755);
    for (const auto& entry : fs::directory_iterator(gui)) ::chmod(entry.path().c_str(), 0600);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(gui)) names.insert(entry.path().filename().string());
    if (folder_allows) {
      EXPECT_EQ(read_file(file + kStamp), original);
      EXPECT_NE(err.find(file + kStamp), std::string::npos) << err;
      EXPECT_EQ(load_storage_file(target(file), kNow).text, kState);
      EXPECT_EQ(names, (std::set<std::string>{"lstr.strg", "lstr.strg" + std::string(kStamp)}));
    } else {
      EXPECT_EQ(read_file(file), original);
      EXPECT_EQ(names, std::set<std::string>{"lstr.strg"});
    }
  }
}

// A storage file kept elsewhere through a link (a synced folder) keeps being reached: a save
// replaces the file the links lead to, in that file's folder, and the links stay as they were.
TEST_F(Storage, SaveWritesThroughLinks) {
  struct Row {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name in dir -> what it points to
    std::string lands_in;                                    // where the state ends up
  };
  const std::string dir = dir_.path().string();
  // clang-format off
  const Row rows[] = {
      {"absolute link", {{"gui/lstr.strg", dir + "/synced/murmel.strg"}}, "synced/murmel.strg"},
      {"relative link", {{"gui/lstr.strg", "../synced/murmel.strg"}}, "synced/murmel.strg"},
      {"chain of two", {{"gui/lstr.strg", "../synced/hop"}, {"synced/hop", "deeper/murmel.strg"}},
       "synced/deeper/murmel.strg"},
      {"link to a file not made yet", {{"gui/lstr.strg", "../synced/new.strg"}}, "synced/new.strg"},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(dir_ / "gui");
    fs::remove_all(dir_ / "synced");
    fs::create_directories(dir_ / "gui");
    fs::create_directories(dir_ / "synced/deeper");
    for (const auto& [name, to] : r.links) fs::create_symlink(to, dir_ / name);
    const std::string lands = dir_ / r.lands_in;
    if (std::string(r.what) != "link to a file not made yet") write_file(lands, "the old copy");
    const std::string file = dir_ / "gui/lstr.strg";

    for (int save = 0; save < 2; ++save) ASSERT_TRUE(store_state(bytes_of(kState), target(file)));
    for (const auto& [name, to] : r.links) {
      ASSERT_TRUE(fs::is_symlink(dir_ / name)) << name;
      EXPECT_EQ(fs::read_symlink(dir_ / name).string(), to);
    }
    EXPECT_EQ(load_storage_file(target(file), kNow).text, kState);
    EXPECT_EQ(text_of(*decrypt(kIv, kKey, bytes_of(read_file(lands)))), kState);
    EXPECT_EQ(mode_of(lands), 0600u);
    // No temporary is left in either folder.
    for (const char* folder : {"gui", "synced", "synced/deeper"}) {
      for (const auto& entry : fs::directory_iterator(dir_ / folder)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
      }
    }
  }
}

// A link that leads nowhere or round in a circle is set aside like a damaged file (the link
// itself, unchanged), so the first save makes a real file instead of failing at every save.
TEST_F(Storage, DanglingOrLoopingLinkIsSetAside) {
  struct Row {
    const char* what;
    std::string points_to;
  };
  const Row rows[] = {{"dangling", "nowhere/lstr.strg"}, {"to itself", "lstr.strg"}, {"two in a loop", "other"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ScratchDir dir;
    const std::string file = dir / "lstr.strg";
    fs::create_symlink(r.points_to, file);
    if (std::string(r.what) == "two in a loop") fs::create_symlink("lstr.strg", dir / "other");
    std::string err;
    EXPECT_EQ(load_capturing(file, &err), "undefined");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(file + kStamp), std::string::npos) << err;
    ASSERT_TRUE(fs::is_symlink(file + kStamp));
    EXPECT_EQ(fs::read_symlink(file + kStamp).string(), r.points_to);
    ASSERT_TRUE(store_state(bytes_of(kState), target(file)));
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(load_storage_file(target(file), kNow).text, kState);
  }
}

// No save writes a file that the next start would set aside as too large: such a save is
// refused before the disk is touched, and the file before it stays.
TEST_F(Storage, SaveTheNextStartWouldRefuseIsRefused) {
  ASSERT_TRUE(store_state(bytes_of(kState), target(file_)));
  const std::string before = read_file(file_);
  // The largest plaintext whose file is exactly at the limit, and one byte more.
  Bytes state(kMaxStorageFileSize - 1, ' ');
  state.front() = '1';
  state.push_back(' ');
  const SaveResult refused = store_state(state, target(file_));
  EXPECT_EQ(refused.error, EFBIG);
  EXPECT_EQ(refused.refused, SaveResult::Refused::TooLarge);
  EXPECT_TRUE(read_file(file_) == before);
  EXPECT_EQ(dir_.names(), std::set<std::string>{"lstr.strg"});

  state.pop_back();
  ASSERT_TRUE(store_state(state, target(file_)));
  EXPECT_EQ(fs::file_size(file_), kMaxStorageFileSize);
  EXPECT_EQ(load_storage_file(target(file_), kNow).text.size(), state.size());
}

// Several damaged files in the same second each keep their own copy; none is overwritten.
TEST_F(Storage, DamagedCopiesNeverOverwriteEachOther) {
  const std::string suffixes[] = {"", "-1", "-2"};
  for (const std::string& suffix : suffixes) {
    write_file(file_, "damaged" + suffix);
    std::string err;
    EXPECT_EQ(load_capturing(file_, &err), "undefined");
    EXPECT_NE(err.find(file_ + kStamp + suffix), std::string::npos) << err;
  }
  for (const std::string& suffix : suffixes) {
    EXPECT_EQ(read_file(file_ + kStamp + suffix), "damaged" + suffix);
  }
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ(dir_.names().size(), std::size(suffixes));
}

// Only the last save is left, with nothing beside it, readable by nobody but the owner
// whatever the umask or the old file's mode; the same text gives the same bytes.
TEST_F(Storage, SaveReplacesTheWholeFile) {
  for (const mode_t mask : {0000u, 0277u}) {
    SCOPED_TRACE(mask);
    fs::remove(file_);
    const mode_t old_umask = ::umask(mask);
    const bool saved = static_cast<bool>(store_state(bytes_of("{\"n\":1}"), target(file_)));
    const mode_t new_file_mode = mode_of(file_);
    ::umask(old_umask);
    ASSERT_TRUE(saved);
    EXPECT_EQ(new_file_mode, 0600u);
  }

  ::chmod(file_.c_str(), 0644);
  ASSERT_TRUE(store_state(bytes_of(kState), target(file_)));
  const std::string once = read_file(file_);
  ASSERT_TRUE(store_state(bytes_of(kState), target(file_)));
  EXPECT_EQ(read_file(file_), once);
  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_EQ(load_storage_file(target(file_), kNow).text, kState);
  EXPECT_EQ(dir_.names(), std::set<std::string>{"lstr.strg"});
}

// Whatever sits at the storage path, start-up goes on at once with an empty page: nothing is
// opened in a way that waits, nothing but a regular file of sane size is read. What no save
// may replace is set aside as it is (the FIFO, the link itself); a link to a good file is read.
TEST_F(Storage, WhatIsNoRegularFileOfSaneSizeIsSetAsideUnread) {
  struct Row {
    const char* what;
    std::function<void(const std::string&)> place;
    mode_t kept_type;  // 0: loaded, nothing set aside
  };
  const auto sparse = [](off_t size) {
    return [size](const std::string& file) {
      write_file(file, "");
      ASSERT_EQ(::truncate(file.c_str(), size), 0);
    };
  };
  // clang-format off
  const Row rows[] = {
      {"a FIFO without a writer", [](const std::string& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       S_IFIFO},
      {"a link to /dev/zero", [](const std::string& file) { fs::create_symlink("/dev/zero", file); }, S_IFLNK},
      {"one byte over the limit", sparse(static_cast<off_t>(kMaxStorageFileSize) + 1), S_IFREG},
      {"a sparse 64 GiB file", sparse(off_t{64} << 30), S_IFREG},
      {"a link to a good file",
       [](const std::string& file) {
         write_file(file + ".real", text_of(encrypt(kIv, kKey, bytes_of(kState))));
         fs::create_symlink(file + ".real", file);
       },
       0},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ScratchDir dir;
    const std::string file = dir / "lstr.strg";
    r.place(file);
    const std::string want = r.kept_type == 0 ? std::string(kState) : std::string(kNoStorage);
    // The load runs in a child: today a FIFO would hold it for good, /dev/zero fill memory.
    const int status = run_guarded([&] { return load_storage_file(target(file), kNow).text == want ? 0 : 1; });
    ASSERT_EQ(status, 0) << "1: another storage text; negative: ended by that signal";
    if (r.kept_type == 0) {
      EXPECT_EQ(dir.names(), (std::set<std::string>{"lstr.strg", "lstr.strg.real"}));
      continue;
    }
    EXPECT_EQ(dir.names(), std::set<std::string>{"lstr.strg" + std::string(kStamp)});
    struct stat kept {};
    ASSERT_EQ(::lstat((file + kStamp).c_str(), &kept), 0);
    EXPECT_EQ(kept.st_mode & S_IFMT, r.kept_type);
  }
}

// Files a person keeps beside the storage file may look like the names of temporaries; only
// the save's own temporaries, and only those no save holds, are ever removed.
TEST_F(Storage, SavesRemoveOnlyTheirOwnLeftovers) {
  const std::set<std::string> keep{"lstr.strg.backup",    "lstr.strg.before",     "lstr.strg.bak",
                                   "lstr.strg.Ab12cd",    ".lstr.strg.tmp-Ab12c", ".lstr.strg.tmp-Ab12cde",
                                   "lstr.strg.tmp-Ab12cd"};
  for (const std::string& name : keep) write_file(dir_ / name, "kept: " + name);
  // The remains of a cut-off save: the name a save gives, no lock held.
  write_file(dir_ / ".lstr.strg.tmp-Zz09ab", "partial");
  // A save in progress elsewhere: it holds its lock until it is done.
  const std::string busy = dir_ / ".lstr.strg.tmp-Busy01";
  write_file(busy, "being written");
  const int busy_fd = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(busy_fd, 0);
  ASSERT_EQ(::flock(busy_fd, LOCK_EX), 0);

  for (int save = 0; save < 50; ++save) {
    ASSERT_TRUE(store_state(bytes_of("{\"n\":" + std::to_string(save) + "}"), target(file_)));
  }
  ::close(busy_fd);

  std::set<std::string> want = keep;
  want.insert({"lstr.strg", ".lstr.strg.tmp-Busy01"});
  EXPECT_EQ(dir_.names(), want);
  for (const std::string& name : keep) EXPECT_EQ(read_file(dir_ / name), "kept: " + name);
  EXPECT_EQ(load_storage_file(target(file_), kNow).text, "{\"n\":49}");
}

TEST_F(Storage, SaveWithoutItsDirectoryFailsAndCreatesNothing) {
  const std::string missing = dir_ / "storage/gui/lstr.strg";
  EXPECT_FALSE(store_state(bytes_of(kState), target(missing)));
  EXPECT_TRUE(dir_.names().empty());

  // A directory in the file's place stays as it was, and no temporary file is left beside it.
  fs::create_directory(file_);
  write_file(file_ + "/inside", "x");
  EXPECT_FALSE(store_state(bytes_of(kState), target(file_)));
  EXPECT_TRUE(fs::is_directory(file_));
  EXPECT_EQ(dir_.names(), std::set<std::string>{"lstr.strg"});
}

// A write that fails after the temporary file exists (the file size limit cuts it off part
// way) leaves the old file exactly as it was and no temporary file behind.
TEST_F(Storage, FailedWriteLeavesTheOldFile) {
  ASSERT_TRUE(store_state(bytes_of(kState), target(file_)));
  const std::string old_bytes = read_file(file_);
  const Bytes big(256 * 1024, '{');

  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Past the limit write() fails with EFBIG instead of the process getting SIGXFSZ.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    ::_exit(store_state(big, target(file_)) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "2: the limit could not be set; 0: the save did not fail";
  EXPECT_EQ(read_file(file_), old_bytes);
  EXPECT_EQ(dir_.names(), std::set<std::string>{"lstr.strg"});
}

// A save told at the last moment that the file changed under it replaces nothing and leaves
// nothing behind; told to go on, it saves.
TEST_F(Storage, ASaveStoppedBeforeItsRenameReplacesNothing) {
  ASSERT_TRUE(store_state(bytes_of(kState), target(file_)));
  const std::string old_bytes = read_file(file_);
  int asked = 0;
  const SaveResult stopped = store_state(bytes_of("{}"), target(file_), [&] { return ++asked, false; });
  EXPECT_EQ(stopped.error, EAGAIN);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(read_file(file_), old_bytes);
  EXPECT_EQ(dir_.names(), std::set<std::string>{"lstr.strg"});
  ASSERT_TRUE(store_state(bytes_of("{}"), target(file_), [] { return true; }));
  EXPECT_EQ(load_storage_file(target(file_), kNow).text, "{}");
}

}  // namespace
