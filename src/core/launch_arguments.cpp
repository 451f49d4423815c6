#include "launch_arguments.hpp"

#include "text.hpp"

namespace {
constexpr std::size_t kThemeIndex = 1;
constexpr std::size_t kPositionXIndex = 2;
constexpr std::size_t kPositionYIndex = 3;
constexpr std::size_t kStorageDirectoryIndex = 4;
}  // namespace

std::vector<std::string> collect_launch_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    const bool path = static_cast<std::size_t>(i) == kStorageDirectoryIndex && arg.find('=') == std::string_view::npos;
    args.push_back(path ? std::string(arg) : to_valid_utf8(arg));
  }
  return args;
}

LaunchArguments parse_launch_arguments(const std::vector<std::string>& args) {
  LaunchArguments parsed;
  if (args.size() > kThemeIndex) parsed.theme = args[kThemeIndex];
  if (args.size() > kPositionXIndex && args[kPositionXIndex] != "0") {
    const auto x = parse_decimal_number(args[kPositionXIndex]);
    const auto y = args.size() > kPositionYIndex ? parse_decimal_number(args[kPositionYIndex]) : std::nullopt;
    if (x && y) parsed.position = LaunchPosition{*x, *y};
  }
  if (args.size() > kStorageDirectoryIndex) parsed.storage_directory = args[kStorageDirectoryIndex];
  for (const std::string& arg : args) {
    const std::size_t first = arg.find('=');
    if (first == std::string::npos) continue;
    const std::string value = arg.substr(first + 1);
    parsed.variables.push_back({arg.substr(0, first), value.substr(0, value.find('='))});
  }
  return parsed;
}

std::optional<std::string> launch_variable(const LaunchArguments& args, std::string_view name) {
  std::optional<std::string> found;
  for (const LaunchVariable& variable : args.variables) {
    if (variable.name == name) found = variable.value;
  }
  return found;
}
