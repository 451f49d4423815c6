// The desktop layer (GTK, WebKit and some 170 libraries behind them) is a module the program
// loads only for a start that opens a popup of its own: a start that a copy kept ready answers,
// or that the toggle ends, is over before any of it would be loaded.
#pragma once

#include <span>
#include <string_view>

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

// The module's file name, found through the program's run path, and the one function it exports.
inline constexpr const char* kDesktopModule = "murmel-desktop.so";
inline constexpr const char* kDesktopEntry = "murmel_run_desktop";
using DesktopEntry = int (*)(const DesktopLaunch*);

// Loads the module and runs its entry, which opens the popup and runs the event loop for good:
// returns only the exit status of a popup that could not start. When the module cannot be
// loaded, says why on standard error and returns 1.
int run_desktop(const DesktopLaunch& launch);
