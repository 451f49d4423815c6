// Start-up from the launch arguments and the environment to the assembled page, in the two
// halves the instance toggle divides it into. The program and the page host both start here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cipher.hpp"
#include "launch_arguments.hpp"
#include "storage.hpp"

// What start-up reads of its process besides the arguments.
struct Environment {
  std::optional<std::string> lang;  // LANG; absent when unset
  // The current directory; called only when no storage directory names the catalogue base.
  std::function<std::optional<std::string>()> current_directory;
};

// This process's LANG, and getcwd when it is asked for.
Environment process_environment();

// The line that tells a person why no popup opened when the toolkit found no display, from
// the DISPLAY and WAYLAND_DISPLAY of the start (absent or empty when unset): none set means
// no graphical session at all; otherwise the display named could not be reached.
std::string no_display_explanation(std::optional<std::string_view> display,
                                   std::optional<std::string_view> wayland_display);

// What is worked out before the instance toggle: the catalogue has been read by then.
struct LaunchPlan {
  LaunchArguments args;
  std::string storage_path;     // as storage_file_path gives it
  std::string translator_text;  // empty when there is no catalogue or it cannot be read
};

// The storage file path and the translator table text of the catalogue that the arguments
// and `env` name. Cannot fail: a missing, unreadable or damaged catalogue, an unset or
// non-UTF-8 LANG and an unreadable current directory all give an empty translator text,
// silently.
LaunchPlan plan_launch(LaunchArguments args, const Environment& env);

// Everything the page is started with.
struct PageStart {
  StorageTarget storage;  // for the page message handler, which keeps it for the run;
                          // kept_out what the load could neither read nor move
  // The file's stamp from before the load when it was the same after it, for the SharedFile
  // that saves merge another copy's through; nullopt when unknown.
  std::optional<FileStamp> loaded_stamp;
  std::string theme;         // the body's class
  std::string sys_vars;      // the `sysVars` literal
  std::string storage_text;  // the stored state, or "undefined": the page asks for it (not written in)
  // Where the page may connect: the model service's origin, as service_origin gives it for
  // the apiBase launch variable; nullopt when that names none the engine can trust.
  std::optional<std::string> service_origin;
  std::string page;             // `page_template` with the theme, variables, origin and translations written in
  bool keep_ready = false;      // the stored settings have "Open instantly" on, as stored_flag reads them
  bool key_in_keyring = false;  // the stored settings keep the API key in the keyring (stored_flag)
  bool offer_selection = true;  // the stored settings offer the selected text (stored_flag, on unless off)
};

// Whether `storage_text` (a checked JSON text, or "undefined") holds the setting `name` (a
// member of settings, as the page's kSettings names it) on: its boolean value (the last of
// repeated keys counts, as in the page), or `fallback` (the setting's in kSettings) when it holds
// none or one of another type, as the page reads a flag. A key spelt with escapes (\u0065 for
// "e") is not looked for: such a text reads as the fallback. Cannot fail: anything else, a
// damaged text among it, is the fallback.
bool stored_flag(std::string_view storage_text, std::string_view name, bool fallback = false);

// Loads the storage file at the plan's path with `key` and `iv` (a damaged file is set aside
// as load_storage says) and assembles the page. Meant for after the instance toggle and the
// event loop's creation, so a start that only closes another copy, or finds no display, never
// touches the storage file. Cannot fail.
PageStart prepare_page(const LaunchPlan& plan, std::string_view page_template, const StorageKey& key,
                       const StorageIv& iv);
