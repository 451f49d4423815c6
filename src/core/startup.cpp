#include "startup.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>
#include <variant>

#include <sys/stat.h>

#include "assembly.hpp"
#include "localisation.hpp"
#include "paths.hpp"
#include "state_merge.hpp"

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
  PageStart start{StorageTarget{plan.storage_path, key, iv}, plan.args.theme, sys_vars_text(plan.args.variables),
                  "", service_origin(launch_variable(plan.args, "apiBase")), ""};
  const std::optional<FileStamp> before = stamp_of(start.storage.path);
  StorageLoad load = load_storage_file(start.storage);
  start.storage_text = std::move(load.text);
  start.storage.kept_out = load.kept_out;
  start.storage.shared = std::make_shared<SharedFile>(before, start.storage.path, start.storage_text);
  start.page = assemble_page(page_template, start.theme, plan.translator_text, start.sys_vars, start.storage_text,
                             start.service_origin);
  return start;
}
