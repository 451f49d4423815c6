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
#include "paths.hpp"
#include "text.hpp"

namespace {

// Reads the one flag off the events of the parse, building nothing: a state with a long
// history is read through once and none of it is kept.
class KeepReadyReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool keep_ready = false;

  bool null() override { return value(false); }
  bool boolean(bool on) override { return value(on); }
  bool number_integer(number_integer_t) override { return value(false); }
  bool number_unsigned(number_unsigned_t) override { return value(false); }
  bool number_float(number_float_t, const string_t&) override { return value(false); }
  bool string(string_t&) override { return value(false); }
  bool binary(binary_t&) override { return value(false); }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ == 1) in_settings_ = name == "settings";
    flag_next_ = depth_ == 2 && in_settings_ && name == "keepReady";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    keep_ready = false;
    return false;
  }

 private:
  bool value(bool on) {
    if (flag_next_) keep_ready = on;
    // Settings that are no object hold no flag; a later object under the same key starts afresh.
    if (depth_ == 1 && in_settings_) keep_ready = false;
    flag_next_ = false;
    return true;
  }
  bool open() {
    if (flag_next_) keep_ready = false;
    if (depth_ == 1 && in_settings_) keep_ready = false;
    flag_next_ = false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool in_settings_ = false;
  bool flag_next_ = false;
};

// Whether the key stands anywhere with the value true after it. Only such a state can have
// the setting on; reading one through costs about 8 ms a megabyte.
bool may_hold_keep_ready(std::string_view text) {
  constexpr std::string_view kKey = "\"keepReady\"";
  const auto skip_blanks = [text](std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    return at;
  };
  for (std::size_t at = text.find(kKey); at != std::string_view::npos; at = text.find(kKey, at + 1)) {
    const std::size_t colon = skip_blanks(at + kKey.size());
    if (colon < text.size() && text[colon] == ':' && text.substr(skip_blanks(colon + 1), 4) == "true") return true;
  }
  return false;
}

}  // namespace

bool stored_keep_ready(std::string_view storage_text) {
  // Most states never had the setting on, or have it turned off: they are not read through.
  if (!may_hold_keep_ready(storage_text)) return false;
  if (!json_nesting_within(storage_text, kMaxJsonNesting)) return false;  // as the load refuses it
  KeepReadyReader reader;
  if (!nlohmann::json::sax_parse(storage_text, &reader)) return false;
  return reader.keep_ready;
}

Environment process_environment() {
  const char* lang = std::getenv("LANG");
  return Environment{lang ? std::optional<std::string>(lang) : std::nullopt, read_current_directory};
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
  PageStart start{StorageTarget{plan.storage_path, key, iv}, std::nullopt, plan.args.theme,
                  sys_vars_text(plan.args.variables), "", service_origin(launch_variable(plan.args, "apiBase")), ""};
  const std::optional<FileStamp> before = stamp_of(start.storage.path);
  StorageLoad load = load_storage_file(start.storage);
  start.storage_text = std::move(load.text);
  start.storage.kept_out = load.kept_out;
  // A save that came in while the file was being read leaves it unknown.
  if (before && stamp_of(start.storage.path) == before) start.loaded_stamp = before;
  start.page = assemble_page(page_template, start.theme, plan.translator_text, start.sys_vars, start.storage_text,
                             start.service_origin);
  start.keep_ready = stored_keep_ready(start.storage_text);
  return start;
}
