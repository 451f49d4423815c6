#include "storage.hpp"

#include <cstdlib>
#include <functional>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "guarded_child.hpp"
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
    std::string text = load_storage(target(path), kNow);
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
  EXPECT_EQ(load_storage(target(file_), kNow), kState);
  ASSERT_TRUE(run_command(openssl_enc("-d", file_, dir_ / "plain")));
  EXPECT_EQ(read_file(dir_ / "plain"), kState);

  const std::string theirs = R"({"chatHistory":[],"settings":{"theme":"dark"}})";
  write_file(dir_ / "plain", theirs);
  ASSERT_TRUE(run_command(openssl_enc("-e", dir_ / "plain", file_)));
  EXPECT_EQ(load_storage(target(file_), kNow), theirs);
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
    const bool saved = store_state(bytes_of("{\"n\":1}"), target(file_));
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
  EXPECT_EQ(load_storage(target(file_), kNow), kState);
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
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ScratchDir dir;
    const std::string file = dir / "lstr.strg";
    r.place(file);
    const std::string want = r.kept_type == 0 ? std::string(kState) : std::string(kNoStorage);
    // The load runs in a child: today a FIFO would hold it for good, /dev/zero fill memory.
    const int status = run_guarded([&] { return load_storage(target(file), kNow) == want ? 0 : 1; });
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
  const std::set<std::string> keep{"lstr.strg.backup", "lstr.strg.before", "lstr.strg.bak", "lstr.strg.Ab12cd",
                                   ".lstr.strg.tmp-Ab12c", ".lstr.strg.tmp-Ab12cde", "lstr.strg.tmp-Ab12cd"};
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
  EXPECT_EQ(load_storage(target(file_), kNow), "{\"n\":49}");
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

}  // namespace
