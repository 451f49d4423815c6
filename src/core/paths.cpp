#include "paths.hpp"

#include <unistd.h>
#include <climits>

#include "text.hpp"

std::string storage_file_path(const std::optional<std::string>& storage_directory) {
  if (storage_directory) return *storage_directory + "/gui/lstr.strg";
  return "lstr.strg";
}

std::string parent_folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::vector<std::string> catalogue_paths(const std::optional<std::string>& storage_directory,
                                         const std::function<std::optional<std::string>()>& current_directory,
                                         std::optional<std::string_view> lang) {
  std::string base;
  if (storage_directory && !storage_directory->empty()) {
    base = *storage_directory;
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
