#include "startup.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>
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

}  // namespace

bool stored_flag(std::string_view storage_text, std::string_view name, bool fallback) {
  if (!may_hold_flag(storage_text, name, fallback ? "false" : "true")) return fallback;
  if (!json_nesting_within(storage_text, kMaxJsonNesting)) return fallback;  // as the load refuses it
  // Builds the settings object and, in it, only the flag; the history is read through, not kept.
  bool in_settings = false;
  const auto keep = [&in_settings, name](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::key && depth == 1) in_settings = parsed == "settings";
    if (event == Event::key) return depth == 1 ? in_settings : parsed == name;
    if (event == Event::object_start || event == Event::array_start) return depth == 0 || (depth == 1 && in_settings);
    return true;
  };
  const nlohmann::json state = nlohmann::json::parse(storage_text, keep, false);
  if (!state.is_object()) return fallback;
  const auto settings = state.find("settings");
  if (settings == state.end() || !settings->is_object()) return fallback;
  const auto flag = settings->find(name);
  return flag != settings->end() && flag->is_boolean() ? flag->get<bool>() : fallback;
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
