#include "paths.hpp"

#include "launch_arguments.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Paths, ExampleTable) {
  struct Row {
    std::vector<std::string> args;
    std::optional<std::string> cwd;
    std::optional<std::string_view> lang;
    std::vector<std::string> catalogues;
    std::string storage;
  };
  const std::vector<std::string> none{"murmel"};
  // clang-format off
  const Row rows[] = {
      {none, "/home/user", "de_DE.UTF-8", {"/home/user/./locales/de/LC_MESSAGES/de.mo"}, "lstr.strg"},
      {{"murmel", "dark", "0", "0", "/opt/chat"}, std::nullopt, "fr_FR.UTF-8",
       {"/opt/chat/./locales/fr/LC_MESSAGES/fr.mo"}, "/opt/chat/gui/lstr.strg"},
      {none, "/work/chat/target/release", "pt_BR.UTF-8",
       {"/work/chat/target/release/./locales/pt/LC_MESSAGES/pt.mo",
        "/work/chat/target/release/../../../locales/pt/LC_MESSAGES/pt.mo"}, "lstr.strg"},
      {none, "/home/user", "C.UTF-8", {"/home/user/./locales/C.UTF-8/LC_MESSAGES/C.UTF-8.mo"}, "lstr.strg"},
      {none, "/home/user/targets", "en",
       {"/home/user/targets/./locales/en/LC_MESSAGES/en.mo", "/home/user/targets/../../../locales/en/LC_MESSAGES/en.mo"},
       "lstr.strg"},
      // A data folder below a home called "target": its own locales first, where the launcher
      // links them.
      {{"murmel", "default", "0", "0", "/home/target/.local/share/murmel"}, std::nullopt, "de_DE.UTF-8",
       {"/home/target/.local/share/murmel/./locales/de/LC_MESSAGES/de.mo",
        "/home/target/.local/share/murmel/../../../locales/de/LC_MESSAGES/de.mo"},
       "/home/target/.local/share/murmel/gui/lstr.strg"},
      {none, "/x", "_US", {"/x/./locales//LC_MESSAGES/.mo"}, "lstr.strg"},
      // Four entries: no storage directory yet.
      {{"murmel", "dark", "0", "0"}, "/cwd", "de", {"/cwd/./locales/de/LC_MESSAGES/de.mo"}, "lstr.strg"},
      // An empty storage directory: the file at the root, the catalogue under the current directory.
      {{"murmel", "dark", "0", "0", ""}, "/cwd", "de", {"/cwd/./locales/de/LC_MESSAGES/de.mo"}, "/gui/lstr.strg"},
      {{"murmel", "dark", "0", "0", "rel/dir/"}, std::nullopt, "de", {"rel/dir//./locales/de/LC_MESSAGES/de.mo"},
       "rel/dir//gui/lstr.strg"},
      // No LANG, or a current directory that cannot be read: no catalogue at all.
      {none, "/home/user", std::nullopt, {}, "lstr.strg"},
      {none, std::nullopt, "de_DE", {}, "lstr.strg"},
      {none, "/bad\xFF", "de_DE", {}, "lstr.strg"},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.args) + " cwd=" + r.cwd.value_or("-"));
    int cwd_reads = 0;
    const auto cwd = [&]() -> std::optional<std::string> {
      ++cwd_reads;
      return r.cwd;
    };
    const LaunchArguments args = parse_launch_arguments(r.args);
    EXPECT_EQ(catalogue_paths(args.storage_directory, cwd, r.lang), r.catalogues);
    EXPECT_EQ(storage_file_path(args.storage_directory), r.storage);
    const bool has_directory = r.args.size() > 4 && !r.args[4].empty();
    if (has_directory) {
      EXPECT_EQ(cwd_reads, 0) << "the current directory is read only when needed";
    }
  }
}

TEST(Paths, ArgumentsBecomeValidUtf8ButTheStorageDirectoryStaysAPath) {
  char a0[] = "murmel";
  char a1[] = "da\xFFrk";
  char a2[] = "0";
  char a3[] = "\xFF";
  char folder[] = "/home/caf\xE9/.local/share/murmel";
  char variable[] = "userName=Ren\xE9";
  char* argv[] = {a0, a1, a2, a3, folder, variable, nullptr};
  const std::vector<std::string> args = collect_launch_arguments(6, argv);
  EXPECT_EQ(args, (std::vector<std::string>{"murmel", "da\xEF\xBF\xBDrk", "0", "\xEF\xBF\xBD",
                                            "/home/caf\xE9/.local/share/murmel", "userName=Ren\xEF\xBF\xBD"}));
  EXPECT_EQ(storage_file_path(parse_launch_arguments(args).storage_directory),
            "/home/caf\xE9/.local/share/murmel/gui/lstr.strg");
  // A storage directory with "=" is a launch variable too, which the page reads as text.
  char both[] = "/tmp/a=\xE9";
  char* with_equals[] = {a0, a1, a2, a3, both, nullptr};
  EXPECT_EQ(collect_launch_arguments(5, with_equals)[4], "/tmp/a=\xEF\xBF\xBD");
}

}  // namespace

namespace {

TEST(Paths, ParentFolder) {
  // clang-format off
  const std::pair<const char*, const char*> rows[] = {
      {"lstr.strg", "."},          {"/lstr.strg", "/"},   {"/home/me/gui/lstr.strg", "/home/me/gui"},
      {"gui/lstr.strg", "gui"},    {"a//b", "a/"},        {"/run/user/1000/murmel/ready", "/run/user/1000/murmel"},
  };
  // clang-format on
  for (const auto& [path, want] : rows) EXPECT_EQ(parent_folder(path), want) << path;
}

}  // namespace
