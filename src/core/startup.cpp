#include "startup.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "assembly.hpp"
#include "localisation.hpp"
#include "page_constants.hpp"
#include "paths.hpp"
#include "text.hpp"

namespace {

// Whether `"name"` stands anywhere with the value `word` ("true" or "false") after it. Only such a
// state can have the flag other than its fallback, and most never had it; reading one through
// costs about 8 ms a megabyte.
bool may_hold_flag(std::string_view text, std::string_view name, std::string_view word) {
  const std::string key = "\"" + std::string(name) + "\"";
  const auto skip_blanks = [text](std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    return at;
  };
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    const std::size_t colon = skip_blanks(at + key.size());
    if (colon < text.size() && text[colon] == ':' && text.substr(skip_blanks(colon + 1), word.size()) == word)
      return true;
  }
  return false;
}

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text of the value of the member `key` of the object that `text` holds (the last one, as
// JSON.parse keeps the last of repeated keys; a key spelt with escapes counts as what it
// spells), or nullopt when the text holds no object, no such member, or is cut short. The text
// is walked, not parsed: the history before the settings is skipped at a few milliseconds for
// 10,000 exchanges, where parsing it took some 45 ms, at every start, for each flag read.
std::optional<std::string_view> top_level_member(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while (at < text.size() && is_json_blank(text[at])) ++at;
  if (at == text.size() || text[at] != '{') return std::nullopt;
  std::optional<std::string_view> found;
  std::size_t depth = 0;
  std::size_t key_start = 0;    // where the member's key begins, at depth 1
  std::size_t value_start = 0;  // where its value begins; 0 while none is open
  bool wanted = false;          // the open member's key is `key`
  const auto close_member = [&](std::size_t end) {
    if (wanted && value_start != 0) {
      std::string_view value = text.substr(value_start, end - value_start);
      while (!value.empty() && is_json_blank(value.back())) value.remove_suffix(1);
      found = value;
    }
    value_start = 0;
    wanted = false;
  };
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      const std::size_t start = at;
      at = json_string_end(text, start);
      if (at == std::string_view::npos) return std::nullopt;  // the text ends inside a string
      if (depth == 1 && value_start == 0 && key_start != 0) {
        const std::string_view spelt = text.substr(start, at + 1 - start);
        if (spelt.find('\\') != std::string_view::npos) {
          const nlohmann::json decoded = nlohmann::json::parse(spelt, nullptr, false);
          wanted = decoded.is_string() && decoded.get<std::string>() == key;
        } else {
          wanted = spelt.substr(1, spelt.size() - 2) == key;
        }
        key_start = 0;
      }
    } else if (c == '{' || c == '[') {
      ++depth;
      if (depth == 1) key_start = at + 1;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return std::nullopt;
      if (depth == 1) close_member(at);
      if (--depth == 0) break;
    } else if (depth == 1 && c == ':') {
      value_start = at + 1;
      while (value_start < text.size() && is_json_blank(text[value_start])) ++value_start;
    } else if (depth == 1 && c == ',') {
      close_member(at);
      key_start = at + 1;
    }
  }
  if (depth != 0 || at == text.size()) return std::nullopt;
  for (++at; at < text.size(); ++at) {
    if (!is_json_blank(text[at])) return std::nullopt;
  }
  return found;
}

}  // namespace

bool stored_flag(std::string_view storage_text, std::string_view name, bool fallback) {
  if (!may_hold_flag(storage_text, name, fallback ? "false" : "true")) return fallback;
  if (!json_nesting_within(storage_text, kMaxJsonNesting)) return fallback;  // as the load refuses it
  const std::optional<std::string_view> value = top_level_member(storage_text, "settings");
  if (!value) return fallback;
  const nlohmann::json settings = nlohmann::json::parse(*value, nullptr, false);
  if (!settings.is_object()) return fallback;
  const auto flag = settings.find(name);
  return flag != settings.end() && flag->is_boolean() ? flag->get<bool>() : fallback;
}

Environment process_environment() {
  const char* lang = std::getenv("LANG");
  return Environment{lang ? std::optional<std::string>(lang) : std::nullopt, read_current_directory};
}

std::string no_display_explanation(std::optional<std::string_view> display,
                                   std::optional<std::string_view> wayland_display) {
  const auto named = [](std::optional<std::string_view> value) { return value && !value->empty(); };
  if (!named(display) && !named(wayland_display)) {
    return "murmel needs a graphical session, and neither DISPLAY nor WAYLAND_DISPLAY is set: "
           "start it from the desktop (a key, a panel button, the menu or a terminal there)";
  }
  std::string reached;
  if (named(wayland_display)) reached += "WAYLAND_DISPLAY=" + std::string(*wayland_display);
  if (named(display)) reached += (reached.empty() ? "" : ", ") + std::string("DISPLAY=") + std::string(*display);
  return "murmel could not open a window on the display named (" + reached + "): is that session still running?";
}

LaunchPlan plan_launch(LaunchArguments args, const Environment& env) {
  std::string storage_path = storage_file_path(args.storage_directory);
  std::string translator_text;
  const auto lang = env.lang ? std::optional<std::string_view>(*env.lang) : std::nullopt;
  for (const std::string& catalogue : catalogue_paths(args.storage_directory, env.current_directory, lang)) {
    // Only a missing catalogue sends the search on; one that is there but damaged is the one.
    struct stat there {};
    if (::stat(catalogue.c_str(), &there) != 0 && (errno == ENOENT || errno == ENOTDIR)) continue;
    const CatalogueResult read = read_catalogue(catalogue);
    if (const auto* map = std::get_if<CatalogueMap>(&read)) translator_text = translator_table_text(*map);
    break;
  }
  return LaunchPlan{std::move(args), std::move(storage_path), std::move(translator_text)};
}

PageStart prepare_page(const LaunchPlan& plan, std::string_view page_template, const StorageKey& key,
                       const StorageIv& iv) {
  PageStart start{StorageTarget{plan.storage_path, key, iv},
                  std::nullopt,
                  plan.args.theme,
                  sys_vars_text(plan.args.variables),
                  "",
                  service_origin(launch_variable(plan.args, "apiBase")),
                  ""};
  const std::optional<FileStamp> before = stamp_of(start.storage.path);
  StorageLoad load = load_storage_file(start.storage);
  start.storage_text = std::move(load.text);
  start.storage.kept_out = load.kept_out;
  // A save that came in while the file was being read leaves it unknown.
  if (before && stamp_of(start.storage.path) == before) start.loaded_stamp = before;
  start.page = assemble_page(page_template, start.theme, plan.translator_text, start.sys_vars, start.service_origin);
  start.keep_ready = stored_flag(start.storage_text, kKeepReadySettingName);
  start.key_in_keyring = stored_flag(start.storage_text, kKeyringSettingName);
  start.offer_selection = stored_flag(start.storage_text, kOfferSelectionSettingName, true);
  return start;
}
