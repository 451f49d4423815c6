#include "ready_protocol.hpp"

#include <thread>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "guarded_child.hpp"
#include "ready_link.hpp"
#include "scratch_dir.hpp"

namespace {

const std::string kContext(64, 'a');

TEST(ReadyProtocol, RequestTable) {
  struct Row {
    std::string line;
    std::optional<ShowRequest> want;
  };
  const std::string c = kContext;
  const double inf = std::numeric_limits<double>::infinity();
  // clang-format off
  const Row rows[] = {
      {"show pointer " + c + "\n", ShowRequest{std::nullopt, c}},
      {"show pointer " + c, ShowRequest{std::nullopt, c}},
      {"show 1000 40 " + c + "\n", ShowRequest{LaunchPosition{1000, 40}, c}},
      {"show -1000.5 2.5e3 " + c, ShowRequest{LaunchPosition{-1000.5, 2500}, c}},
      {"show inf -inf " + c, ShowRequest{LaunchPosition{inf, -inf}, c}},
      {"show 1e999 0 " + c, std::nullopt},
      {"show +1 2 " + c, std::nullopt},
      {"show 0x10 2 " + c, std::nullopt},
      {"show 1 " + c, std::nullopt},
      {"show  1 2 " + c, std::nullopt},
      {"show pointer 1 " + c, std::nullopt},
      {"show pointer " + c.substr(1), std::nullopt},
      {"show pointer " + std::string(64, 'A'), std::nullopt},
      {"show pointer " + c + "\n\n", std::nullopt},
      {"show pointer " + c + "\nshow pointer " + c, std::nullopt},
      {"Show pointer " + c, std::nullopt},
      {"hide pointer " + c, std::nullopt},
      {"", std::nullopt},
      {"show pointer " + c + std::string(kMaxReadyLine, ' '), std::nullopt},
      // Found by fuzz_show_request: a blank after the context was dropped unseen.
      {"show pointer " + c + " ", std::nullopt},
      {"show 1 2 " + c + " \n", std::nullopt},
      // The start's activation token, last; one that could not be a token spoils the request.
      {"show pointer " + c + " token=gnome-shell/murmel/4-0-host_TIME9", ShowRequest{std::nullopt, c, "gnome-shell/murmel/4-0-host_TIME9"}},
      {"show 5 6 " + c + " token=a=b\n", ShowRequest{LaunchPosition{5, 6}, c, "a=b"}},
      {"show pointer " + c + " token=" + std::string(kMaxActivationToken, 'x'), ShowRequest{std::nullopt, c, std::string(kMaxActivationToken, 'x')}},
      {"show pointer " + c + " token=" + std::string(kMaxActivationToken + 1, 'x'), std::nullopt},
      {"show pointer " + c + " token=", std::nullopt},
      {"show pointer " + c + " token=a\tb", std::nullopt},
      {"show pointer " + c + " token=caf\xc3\xa9", std::nullopt},
      {"show pointer " + c + " token=a token=b", std::nullopt},
      {"show pointer token=a " + c, std::nullopt},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(parse_show_request(r.line), r.want);
  }
  // Every position a start can be given reads back exactly.
  for (const ShowRequest& request :
       {ShowRequest{std::nullopt, c}, ShowRequest{LaunchPosition{-5, 7}, c}, ShowRequest{LaunchPosition{0.1, 1e300}, c},
        ShowRequest{LaunchPosition{inf, -inf}, c},
        ShowRequest{LaunchPosition{-1.2345678901234567e+300, -inf}, c, std::string(kMaxActivationToken, '~')}}) {
    EXPECT_LE(format_show_request(request).size(), kMaxReadyLine);
    EXPECT_EQ(parse_show_request(format_show_request(request)), request);
  }
  const auto nan = parse_show_request(
      format_show_request(ShowRequest{LaunchPosition{std::numeric_limits<double>::quiet_NaN(), 1}, c}));
  ASSERT_TRUE(nan && nan->position);
  EXPECT_TRUE(std::isnan(nan->position->x));
}

TEST(ReadyProtocol, ActivationTokenFromTheEnvironment) {
  struct Row {
    const char* activation_token;
    const char* startup_id;
    std::optional<std::string> want;
  };
  const std::string longest(kMaxActivationToken, 'k');
  const std::string too_long(kMaxActivationToken + 1, 'k');
  const Row rows[] = {
      {"2f0c-uuid", "x11_TIME5", "2f0c-uuid"},  // Wayland's first
      {nullptr, "openbox/murmel-1-host_TIME77", "openbox/murmel-1-host_TIME77"},
      {"", "x11_TIME5", "x11_TIME5"},  // an empty or bad one is no token: the other counts
      {"with blank", "x11_TIME5", "x11_TIME5"},
      {too_long.c_str(), nullptr, std::nullopt},
      {longest.c_str(), nullptr, longest},
      {"\x7f", "line\nfeed", std::nullopt},
      {nullptr, nullptr, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.activation_token ? r.activation_token : "(unset)");
    EXPECT_EQ(pick_activation_token(r.activation_token, r.startup_id), r.want);
  }
  // Taken out of the environment, so the programs this one starts never see it.
  ::setenv("XDG_ACTIVATION_TOKEN", "t1", 1);
  ::setenv("DESKTOP_STARTUP_ID", "bad token", 1);
  EXPECT_EQ(take_activation_token(), "t1");
  EXPECT_EQ(std::getenv("XDG_ACTIVATION_TOKEN"), nullptr);
  EXPECT_EQ(std::getenv("DESKTOP_STARTUP_ID"), nullptr);
  EXPECT_EQ(take_activation_token(), std::nullopt);
}

TEST(ReadyProtocol, AnswerTable) {
  for (const ReadyAnswer answer : {ReadyAnswer::Shown, ReadyAnswer::Hidden, ReadyAnswer::Declined}) {
    EXPECT_EQ(parse_ready_answer(format_ready_answer(answer)), answer);
  }
  EXPECT_EQ(parse_ready_answer("shown"), ReadyAnswer::Shown);
  for (const char* bad : {"", "\n", "Shown\n", "shown \n", "shown\nhidden\n", "yes\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_ready_answer(bad), std::nullopt);
  }
}

TEST(ReadyProtocol, LinesGatheredFromPieces) {
  const std::string request = format_show_request(ShowRequest{LaunchPosition{3, 4}, kContext});
  struct Row {
    const char* name;
    std::vector<std::string> pieces;
    LineState want;
    std::string line;
  };
  const std::string longest = std::string(kMaxReadyLine - 1, 'x') + "\n";
  // clang-format off
  const Row rows[] = {
      {"whole", {request}, LineState::Complete, request},
      {"a byte at a time", [&] {
         std::vector<std::string> bytes;
         for (const char c : request) bytes.emplace_back(1, c);
         return bytes;
       }(), LineState::Complete, request},
      {"more after the line feed", {request.substr(0, 10), request.substr(10) + "show more\n"}, LineState::Complete,
       request},
      {"not yet", {"show poi", "nter"}, LineState::Incomplete, "show pointer"},
      {"the longest line", {longest.substr(0, 100), longest.substr(100)}, LineState::Complete, longest},
      {"a byte longer", {std::string(kMaxReadyLine, 'x'), "\n"}, LineState::TooLong, ""},
      {"no line feed in time", {std::string(kMaxReadyLine, 'x')}, LineState::TooLong, ""},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string line;
    LineState state = LineState::Incomplete;
    for (const std::string& piece : r.pieces) state = gather_line(line, piece);
    EXPECT_EQ(state, r.want);
    if (r.want != LineState::TooLong) {
      EXPECT_EQ(line, r.line);
    }
    EXPECT_LE(line.size(), kMaxReadyLine + 1);
  }
  // A flood is never held beyond one line's worth.
  std::string line;
  EXPECT_EQ(gather_line(line, std::string(1 << 20, 'x')), LineState::TooLong);
  EXPECT_EQ(line.size(), kMaxReadyLine + 1);
}

TEST(ReadyProtocol, WhatEachSideDecides) {
  EXPECT_EQ(decide_request(true, true), ReadyAnswer::Hidden);
  EXPECT_EQ(decide_request(true, false), ReadyAnswer::Hidden);
  EXPECT_EQ(decide_request(false, true), ReadyAnswer::Shown);
  EXPECT_EQ(decide_request(false, false), ReadyAnswer::Declined);

  struct Row {
    ReachOutcome outcome;
    std::optional<ReadyAnswer> answer;
    StartAction want;
  };
  const Row rows[] = {
      {ReachOutcome::NoCopy, std::nullopt, StartAction::Toggle},
      {ReachOutcome::Silent, std::nullopt, StartAction::ReplaceCopy},
      {ReachOutcome::Answered, ReadyAnswer::Shown, StartAction::EndShown},
      {ReachOutcome::Answered, ReadyAnswer::Hidden, StartAction::EndHidden},
      {ReachOutcome::Answered, ReadyAnswer::Declined, StartAction::FreshAfterEnd},
      {ReachOutcome::Answered, std::nullopt, StartAction::ReplaceCopy},
  };
  for (const Row& r : rows) EXPECT_EQ(decide_start(r.outcome, r.answer), r.want);
}

TEST(ReadyProtocol, ContextTellsApartWhatThePageIsMadeOf) {
  const StorageKey key = storage_bytes<32>("0123456789abcdefABCDEF0123456789");
  const StorageIv iv = storage_bytes<16>("abcdef0123456789");
  const auto plan = [](std::vector<std::string> args, std::string storage, std::string translations = "{}") {
    return LaunchPlan{parse_launch_arguments(args), std::move(storage), std::move(translations)};
  };
  // Launch variables longer than a short string's inline room.
  const std::vector<std::string> args{"murmel", "default", "0",
                                      "0",      "/d",      "apiBase=http://127.0.0.1:39897/and/further"};
  const LaunchPlan base = plan(args, "/d/gui/lstr.strg");
  const std::string same = launch_context(base, "/elsewhere", "<page>", key, iv);
  EXPECT_EQ(same.size(), 64u);
  EXPECT_EQ(launch_context(LaunchPlan(base), "/elsewhere", "<page>", key, iv), same);
  // The position arguments are taken by a waiting page; nothing else is.
  std::vector<std::string> moved = args;
  moved[2] = "500";
  moved[3] = "60";
  EXPECT_EQ(launch_context(plan(moved, "/d/gui/lstr.strg"), "/", "<page>", key, iv), same);

  std::vector<std::string> settings = args;
  settings.push_back("settings=1");
  std::vector<std::string> theme = args;
  theme[1] = "dark";
  StorageKey other_key = key;
  other_key[0] ^= 1;
  for (const std::string& other :
       {launch_context(plan(settings, "/d/gui/lstr.strg"), "/", "<page>", key, iv),
        launch_context(plan(theme, "/d/gui/lstr.strg"), "/", "<page>", key, iv),
        launch_context(plan(args, "/e/gui/lstr.strg"), "/", "<page>", key, iv),
        launch_context(plan(args, "/d/gui/lstr.strg", "{\"You\":\"Du\"}"), "/", "<page>", key, iv),
        launch_context(base, "/", "<page2>", key, iv), launch_context(base, "/", "<page>", other_key, iv)}) {
    EXPECT_NE(other, same);
  }
  // "lstr.strg" is the current directory's file: the same file from there, another from elsewhere.
  const LaunchPlan relative = plan({"murmel"}, "lstr.strg", "");
  const LaunchPlan absolute = plan({"murmel"}, "/home/u/lstr.strg", "");
  EXPECT_EQ(launch_context(relative, "/home/u", "p", key, iv), launch_context(absolute, "/", "p", key, iv));
  EXPECT_NE(launch_context(relative, "/home/v", "p", key, iv), launch_context(absolute, "/", "p", key, iv));
}

TEST(ReadyLink, SocketPathNeedsAnAbsoluteRuntimeDirectory) {
  EXPECT_EQ(ready_socket_path("/run/user/1000"), "/run/user/1000/murmel/ready");
  EXPECT_EQ(ready_socket_path("/run/user/1000//"), "/run/user/1000/murmel/ready");
  EXPECT_EQ(ready_socket_path(""), std::nullopt);
  EXPECT_EQ(ready_socket_path("run/user"), std::nullopt);
  EXPECT_EQ(ready_socket_path(std::nullopt), std::nullopt);
}

TEST(ReadyLink, FolderOnlyWhenPrivate) {
  ScratchDir dir;
  const std::string socket = (dir.path() / "murmel" / "ready").string();
  ASSERT_TRUE(prepare_ready_folder(socket));
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "murmel").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ::chmod((dir.path() / "murmel").c_str(), 0750);
  EXPECT_FALSE(prepare_ready_folder(socket));
  // A link to a private folder is not the folder.
  std::filesystem::create_directory(dir.path() / "real");
  ::chmod((dir.path() / "real").c_str(), 0700);
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  EXPECT_FALSE(prepare_ready_folder((dir.path() / "link" / "ready").string()));
}

// A waiting copy stood in for by a thread: it takes one connection and does what it is told.
class Waiting : public testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_.path() / "murmel" / "ready").string();
    ASSERT_TRUE(prepare_ready_folder(path_));
    listener_ = listen_ready_socket(path_, inode_);
    ASSERT_TRUE(listener_);
  }
  void TearDown() override {
    if (server_.joinable()) server_.join();
  }
  // Answers `reply` to the first connection (after checking its request), or says nothing
  // and holds the connection until the caller has given up.
  void serve(std::optional<std::string> reply) {
    server_ = std::thread([this, reply] {
      pollfd ready{listener_.get(), POLLIN, 0};
      ::poll(&ready, 1, 5000);
      const FileDescriptor connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      char buffer[kMaxReadyLine + 1] = {};
      const ssize_t got = ::recv(connection.get(), buffer, kMaxReadyLine, 0);
      request_ = parse_show_request(std::string_view(buffer, got > 0 ? static_cast<std::size_t>(got) : 0));
      EXPECT_EQ(peer_uid(connection.get()), ::getuid());
      if (reply) {
        ::send(connection.get(), reply->data(), reply->size(), MSG_NOSIGNAL);
      } else {
        pollfd gone{connection.get(), POLLIN, 0};
        ::poll(&gone, 1, 5000);
      }
    });
  }

  ScratchDir dir_;
  std::string path_;
  ino_t inode_ = 0;
  FileDescriptor listener_;
  std::thread server_;
  std::optional<ShowRequest> request_;
};

TEST_F(Waiting, AnswerComesBack) {
  serve("shown\n");
  const ShowRequest request{LaunchPosition{10, 20.5}, kContext};
  const ReachResult reached = reach_waiting_copy(path_, request, 2000);
  server_.join();
  EXPECT_EQ(reached.outcome, ReachOutcome::Answered);
  EXPECT_EQ(reached.answer, ReadyAnswer::Shown);
  EXPECT_EQ(reached.peer, ::getpid());
  EXPECT_EQ(request_, request);
}

TEST_F(Waiting, SilenceAndNonsenseAreNoAnswer) {
  serve(std::nullopt);
  const ReachResult silent = reach_waiting_copy(path_, ShowRequest{std::nullopt, kContext}, 100);
  EXPECT_EQ(silent.outcome, ReachOutcome::Silent);
  server_.join();
  serve("yes\n");
  EXPECT_EQ(reach_waiting_copy(path_, ShowRequest{std::nullopt, kContext}, 2000).outcome, ReachOutcome::Silent);
}

TEST_F(Waiting, NoCopyOnceWithdrawnOrReplaced) {
  // A later copy's socket put in place over this one's is not removed by this one.
  ino_t later_inode = 0;
  const FileDescriptor later = listen_ready_socket(path_, later_inode);
  ASSERT_TRUE(later);
  EXPECT_FALSE(names_ready_socket(path_, inode_));
  EXPECT_TRUE(names_ready_socket(path_, later_inode));
  withdraw_ready_socket(path_, inode_);
  EXPECT_TRUE(std::filesystem::exists(path_));
  withdraw_ready_socket(path_, later_inode);
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(reach_waiting_copy(path_, ShowRequest{std::nullopt, kContext}, 100).outcome, ReachOutcome::NoCopy);
}

bool has_caller(int listener) {
  pollfd waiting{listener, POLLIN, 0};
  return ::poll(&waiting, 1, 0) > 0;
}

TEST_F(Waiting, NobodyIsAskedInAFolderNotOursAlone) {
  const std::filesystem::path folder = dir_.path() / "murmel";
  // Through a link to the private folder, the folder named is the link.
  std::filesystem::create_directory_symlink(folder, dir_.path() / "link");
  EXPECT_EQ(
      reach_waiting_copy((dir_.path() / "link" / "ready").string(), ShowRequest{std::nullopt, kContext}, 300).outcome,
      ReachOutcome::NoCopy);
  EXPECT_FALSE(has_caller(listener_.get()));
  for (const mode_t mode : {0777, 0750, 0701}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    EXPECT_EQ(reach_waiting_copy(path_, ShowRequest{std::nullopt, kContext}, 300).outcome, ReachOutcome::NoCopy);
    EXPECT_FALSE(has_caller(listener_.get()));
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  if (::geteuid() == 0) {
    // Another user's folder, 0700 as ours would be.
    ASSERT_EQ(::chown(folder.c_str(), 54321, 54321), 0);
    EXPECT_EQ(reach_waiting_copy(path_, ShowRequest{std::nullopt, kContext}, 300).outcome, ReachOutcome::NoCopy);
    EXPECT_FALSE(has_caller(listener_.get()));
    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
  }
  // The same folder, ours and private again, is where the copy is asked.
  serve("hidden\n");
  EXPECT_EQ(reach_waiting_copy(path_, ShowRequest{std::nullopt, kContext}, 2000).answer, ReadyAnswer::Hidden);
}

TEST_F(Waiting, AFullBacklogIsNoCopyWithinTheTimeAllowed) {
  // A listener that never accepts, its backlog filled by callers that never leave.
  std::vector<FileDescriptor> callers;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path_.copy(address.sun_path, sizeof address.sun_path - 1);
  for (int i = 0; i < 1000; ++i) {
    FileDescriptor caller(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
    if (::connect(caller.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) break;
    callers.push_back(std::move(caller));
  }
  ASSERT_LT(callers.size(), 1000u);
  // A start that waited in connect for good would be ended by the guard's alarm instead.
  const int outcome = run_guarded([&] {
    return static_cast<int>(reach_waiting_copy(path_, ShowRequest{std::nullopt, kContext}, 300).outcome);
  });
  EXPECT_EQ(outcome, static_cast<int>(ReachOutcome::NoCopy));
}

}  // namespace
