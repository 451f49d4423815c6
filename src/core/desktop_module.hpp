// The desktop layer (GTK, WebKit and some 170 libraries behind them) is a module the program
// loads only for a start that opens a popup of its own: a start that a copy kept ready answers,
// or that the toggle ends, is over before any of it would be loaded.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cipher.hpp"
#include "page_template.hpp"
#include "ready_link.hpp"
#include "startup.hpp"

// What the program hands the desktop layer; everything stays the program's.
struct DesktopLaunch {
  const LaunchPlan& plan;
  const ReadyLaunch& ready;
  std::string_view page_template;
  std::span<const PageLibrary> page_libraries;
  const StorageKey& key;
  const StorageIv& iv;
};

// The module's file name and the one function it exports. The program has no run path (an
// empty entry of one would mean the current folder): the module is looked up by full path,
// relative to where the program itself lies.
inline constexpr const char* kDesktopModule = "murmel-desktop.so";
inline constexpr const char* kDesktopEntry = "murmel_run_desktop";
using DesktopEntry = int (*)(const DesktopLaunch*);

// Where the module may lie for the program at `program_path` (absolute, links resolved), in the
// order to try: beside it (a build tree), then `from_bin` below its folder (an installation:
// the library folder relative to the program folder, "../lib/murmel" say). Empty when
// `program_path` is not absolute.
std::vector<std::string> desktop_module_candidates(std::string_view program_path, std::string_view from_bin);

// Loads the module and runs its entry, which opens the popup and runs the event loop for good:
// returns only the exit status of a popup that could not start. When the program's own path
// cannot be read (/proc/self/exe) or no candidate loads, says why on standard error and
// returns 1.
int run_desktop(const DesktopLaunch& launch);
