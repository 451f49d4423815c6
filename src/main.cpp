// murmel: a see-through popup holding a chat with Gemini. Start-up is one straight run of
// checked steps; afterwards everything happens in the event loop.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "assembly.hpp"
#include "localisation.hpp"
#include "page_bridge.hpp"
#include "page_template.hpp"
#include "paths.hpp"
#include "popup.hpp"
#include "storage.hpp"
#include "storage_settings.hpp"
#include "toggle.hpp"

int main(int argc, char** argv) {
  // 1-2. Launch arguments and the storage file they name.
  const LaunchArguments args = collect_launch_arguments(argc, argv);
  StorageTarget storage{storage_file_path(args), kStorageKey, kStorageIv};

  // 3-6. The catalogue path, from the storage directory or the current directory and LANG.
  const char* lang = std::getenv("LANG");
  const auto catalogue = catalogue_path(args, read_current_directory,
                                        lang ? std::optional<std::string_view>(lang) : std::nullopt);

  // 7. Translations; any failure just leaves the page in English.
  std::string translator_text;
  if (catalogue) {
    const CatalogueResult read = read_catalogue(*catalogue);
    if (const auto* map = std::get_if<CatalogueMap>(&read)) translator_text = translator_table_text(*map);
  }

  // 8. A second start closes the running copy and ends here with status 1.
  instance_toggle();

  // 9. The event loop.
  GtkApplication* app = create_event_loop();
  if (!app) {
    std::fputs("Failed to initialize gtk backend!\n", stderr);
    return 1;
  }

  // 10-11. Theme and stored state.
  const std::string theme = theme_class(args);
  const std::string storage_text = load_storage(storage);

  // 12. The popup window, placed at the pointer or the position arguments.
  GtkWindow* window = create_popup_window(app);
  place_popup_window(window, args);

  // 13. Launch variables for the page.
  const std::string sys_vars = sys_vars_text(args);

  // 14. The page message handler: saves, resizes and decorations, nothing else.
  PageMessageHandler on_message = [ops = popup_window_ops(window), storage](std::string_view text) {
    if (const auto message = parse_page_message(text)) dispatch_page_message(*message, ops, storage);
  };

  // 15. The page with its start-up data written in.
  const std::string page = assemble_page(kPageTemplate, theme, translator_text, sys_vars, storage_text);

  // 16. The web view.
  std::string error;
  if (!build_web_view(window, page, std::move(on_message), error)) {
    std::fprintf(stderr, "Error: %s\n", error.c_str());
    return 1;
  }

  // 17. Hand the thread to the loop for good.
  run_event_loop(app);
}
