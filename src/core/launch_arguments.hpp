// The launch arguments, read once at start-up into named values: everything after takes the
// fields it needs and never reads the process arguments by index.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The process arguments, index 0 the program path, each converted to valid UTF-8 except the
// storage directory (argument 4): a path, kept byte for byte so that a folder whose name is
// not UTF-8 is still the folder meant, unless it holds "=" and so is also a launch variable,
// which the page reads as text.
std::vector<std::string> collect_launch_arguments(int argc, char** argv);

// An argument holding "=": its text before the first "=", and after it up to the second.
struct LaunchVariable {
  std::string name;
  std::string value;
  bool operator==(const LaunchVariable&) const = default;
};

// Arguments 2 and 3 as numbers (parse_decimal_number), as given.
struct LaunchPosition {
  double x;
  double y;
  bool operator==(const LaunchPosition&) const = default;
};

struct LaunchArguments {
  std::string theme = "default";  // argument 1 unchanged; "default" when there is none
  // Only when argument 2 is given and is not "0", and arguments 2 and 3 are both numbers;
  // otherwise the window goes to the pointer.
  std::optional<LaunchPosition> position;
  // Argument 4 unchanged (it may be empty); nullopt when there is none.
  std::optional<std::string> storage_directory;
  // Every argument holding "=", the program path and the positional ones included, in order.
  std::vector<LaunchVariable> variables;
  bool operator==(const LaunchArguments&) const = default;
};

// Cannot fail: an odd value only leaves its field at its default.
LaunchArguments parse_launch_arguments(const std::vector<std::string>& args);

// The value of the last launch variable `name` as the page reads it from sysVars; nullopt
// when no argument gives it.
std::optional<std::string> launch_variable(const LaunchArguments& args, std::string_view name);
