// The paths worked out from the launch arguments at start-up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// "lstr.strg" without a storage directory, else D + "/gui/lstr.strg" unchanged.
std::string storage_file_path(const std::optional<std::string>& storage_directory);

// The message catalogue's path: base + "/" + prefix + "/locales/" + lang + "/LC_MESSAGES/" +
// lang + ".mo", where base is the storage directory when given and not empty, else the
// current directory, and prefix is "../../.." when base contains "target", else ".".
// `current_directory` is called only when the base needs it. Returns nullopt when `lang`
// is absent or not UTF-8, or the current directory cannot be read or is not UTF-8: then there
// is simply no catalogue.
std::optional<std::string> catalogue_path(
    const std::optional<std::string>& storage_directory,
    const std::function<std::optional<std::string>()>& current_directory,
    std::optional<std::string_view> lang);

// getcwd as text, or nullopt when it fails.
std::optional<std::string> read_current_directory();
