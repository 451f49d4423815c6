#include "paths.hpp"

#include <climits>
#include <unistd.h>

#include "text.hpp"

namespace {
constexpr std::size_t kStorageDirectoryIndex = 4;
}

LaunchArguments collect_launch_arguments(int argc, char** argv) {
  LaunchArguments args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    const bool path = static_cast<std::size_t>(i) == kStorageDirectoryIndex && arg.find('=') == std::string_view::npos;
    args.push_back(path ? std::string(arg) : to_valid_utf8(arg));
  }
  return args;
}

std::string storage_file_path(const LaunchArguments& args) {
  if (args.size() > kStorageDirectoryIndex) return args[kStorageDirectoryIndex] + "/gui/lstr.strg";
  return "lstr.strg";
}

std::vector<std::string> catalogue_paths(
    const LaunchArguments& args,
    const std::function<std::optional<std::string>()>& current_directory,
    std::optional<std::string_view> lang) {
  std::string base;
  if (args.size() > kStorageDirectoryIndex && !args[kStorageDirectoryIndex].empty()) {
    base = args[kStorageDirectoryIndex];
  } else {
    const auto cwd = current_directory();
    if (!cwd || !is_valid_utf8(*cwd)) return {};
    base = *cwd;
  }
  if (!lang || !is_valid_utf8(*lang)) return {};
  const std::string code(lang->substr(0, lang->find('_')));
  const std::string below = "/locales/" + code + "/LC_MESSAGES/" + code + ".mo";
  std::vector<std::string> paths{base + "/." + below};
  if (base.find("target") != std::string::npos) paths.push_back(base + "/../../.." + below);
  return paths;
}

std::optional<std::string> read_current_directory() {
  std::string buffer(PATH_MAX, '\0');
  if (!getcwd(buffer.data(), buffer.size())) return std::nullopt;
  buffer.resize(buffer.find('\0'));
  return buffer;
}
