// The popup's start-up after the instance toggle, from the launch plan to the running event
// loop: the one start-up that the program and the page host both run.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "startup.hpp"
#include "storage.hpp"
#include "web_view.hpp"

// What a caller may change on the way; each hook is optional.
struct PopupHooks {
  // Takes the program's page message handler and returns the one the view delivers to (the
  // page host shows every message to its test before the program handles it).
  std::function<PageMessageHandler(PageMessageHandler)> wrap_handler = {};
  // Takes the assembled page and returns the page to load.
  std::function<std::string(std::string)> filter_page = {};
  // Called with the built web view, before the loop runs.
  std::function<void(GtkWidget*)> on_view = {};
  // Called with the placed popup window, before the web view is built.
  std::function<void(GtkWindow*)> on_window = {};
  // The popup's close (the window manager's, or the page's window.close()); GTK must not go
  // on to destroy the window, so it ends the process or hides the window. Empty: the process
  // ends with status 0 at once.
  std::function<void()> on_close = {};
  // The page's "keepReady=" flag; empty where no copy can wait.
  std::function<void(bool)> on_keep_ready = {};
  // Whether the stored settings offer the selected text: called before the web view is built,
  // and again with each "offerSelection=" of the page, for what a copy kept ready does each
  // time it is shown again.
  std::function<void(bool)> on_offer_selection = {};
};

// Why the popup could not start: no display to show it on, or no web view (`description`
// says why, in the toolkit's words).
struct PopupFailure {
  enum class Kind { NoDisplay, WebView } kind;
  std::string description;
};

// Starts the toolkit while it loads the stored state and assembles the page (prepare_page with
// `key` and `iv`, on a thread of its own: a damaged file is set aside even when there turns out
// to be no display), opens and places the popup window, asks the keyring for the key when the stored
// settings keep it there (the page is told once loaded), offers the page the primary selection
// unless the settings turned that off, follows the desktop's style, builds the web
// view (serving `libraries`, which must outlive it) whose messages save, resize, decorate and copy, lets the model service answer the page,
// then hands the thread to the event loop for good. Returns only when the popup cannot start.
PopupFailure run_popup(const LaunchPlan& plan, std::string_view page_template, std::span<const PageLibrary> libraries,
                       const StorageKey& key, const StorageIv& iv, const PopupHooks& hooks = {});
