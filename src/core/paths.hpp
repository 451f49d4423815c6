// Launch arguments and the paths worked out from them at start-up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The process arguments, index 0 the program path, each converted to valid UTF-8 except the
// storage directory (argument 4): a path, kept byte for byte so that a folder whose name is
// not UTF-8 is still the folder meant, unless it holds "=" and so is also a launch variable,
// which the page reads as text.
using LaunchArguments = std::vector<std::string>;

LaunchArguments collect_launch_arguments(int argc, char** argv);

// "lstr.strg" without a storage directory (argument 4), else D + "/gui/lstr.strg" unchanged.
std::string storage_file_path(const LaunchArguments& args);

// Where the message catalogue is looked for, in order: base + "/./locales/" + lang +
// "/LC_MESSAGES/" + lang + ".mo", where base is the storage directory when given and not
// empty, else the current directory; when base contains "target", then also the same below
// base + "/../../.." (a build tree's output folder, with the catalogues three levels up).
// The storage directory's own locales come first, so a data folder whose path happens to hold
// "target" finds the catalogues that the launcher linked there. `current_directory` is called
// only when the base needs it. Empty when `lang` is absent or not UTF-8, or the current
// directory cannot be read or is not UTF-8: then there is simply no catalogue.
std::vector<std::string> catalogue_paths(
    const LaunchArguments& args,
    const std::function<std::optional<std::string>()>& current_directory,
    std::optional<std::string_view> lang);

// getcwd as text, or nullopt when it fails.
std::optional<std::string> read_current_directory();
