// The paths worked out from the launch arguments at start-up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// "lstr.strg" without a storage directory, else D + "/gui/lstr.strg" unchanged.
std::string storage_file_path(const std::optional<std::string>& storage_directory);

// The folder that holds `path`: what comes before its last "/", "/" for a file right under
// the root, "." for a bare name. Works on the text alone; cannot fail.
std::string parent_folder(const std::string& path);

// Where the message catalogue is looked for, in order: base + "/./locales/" + lang +
// "/LC_MESSAGES/" + lang + ".mo", where base is the storage directory when given and not
// empty, else the current directory; when base contains "target", then also the same below
// base + "/../../.." (a build tree's output folder, with the catalogues three levels up).
// The storage directory's own locales come first, so a data folder whose path happens to hold
// "target" finds the catalogues that the launcher linked there. `current_directory` is called
// only when the base needs it. Empty when `lang` is absent or not UTF-8, or the current
// directory cannot be read or is not UTF-8: then there is simply no catalogue.
std::vector<std::string> catalogue_paths(const std::optional<std::string>& storage_directory,
                                         const std::function<std::optional<std::string>()>& current_directory,
                                         std::optional<std::string_view> lang);

// getcwd as text, or nullopt when it fails.
std::optional<std::string> read_current_directory();
