// The web view that hosts the chat page (WebKitGTK 4.1): its settings, its message channel and
// what it lets the page do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "glib_handles.hpp"
#include "page_messages.hpp"
#include "page_template.hpp"
#include "pasted_files.hpp"

// Receives every text the page posts through window.ipc.postMessage, in order.
using PageMessageHandler = std::function<void(std::string_view)>;

// The popup's close, as the window manager's close and the page's window.close() both call it.
using CloseHook = std::function<void()>;

// For a signal connection that owns a CloseHook as its data: calls it (nothing it throws gets
// out), and frees it when the connection goes.
void run_close_hook(gpointer data);
void delete_close_hook(gpointer data, GClosure*);

// The web settings of the page's view: no developer tools, no clipboard access for scripts,
// no navigation gestures, media without a gesture, capture (granted only while the page
// records), and painting on the processor. A new
// setting goes here, so the benchmark's floor gets it too.
GRef<WebKitSettings> new_view_settings();

// A content manager whose pages have a frozen window.ipc before their first script runs,
// delivering each posted string to `on_message` whole, with its length (NUL characters and all;
// a string that holds a lone surrogate is dropped, as it would arrive cut short). An empty handle, with `error` set, when the channel
// cannot be registered.
GRef<WebKitUserContentManager> new_page_channel(PageMessageHandler on_message, std::string& error);

// Turns off WebKit's polling of memory use for the web context that build_web_view makes next:
// the engine's thread that reads the system's memory figures every few seconds, and the web
// process's reading of its own memory map every 30 s. A popup kept ready sits hidden for hours,
// and these would wake it every few seconds; with them off it sleeps once it has settled.
// WebKit then no longer sheds its caches when the system runs short of memory (the kernel still
// reclaims an idle copy's pages). Only WebKit's own switch for it (an environment variable)
// does this; one the user has set is left as it is, and the browser that links open in is
// started without ours. Call before build_web_view; cannot fail.
void quiet_memory_polling();

// Draws the page without WebKit's DMA-BUF renderer. The view never composites on the graphics
// processor (see new_view_settings), so that renderer has nothing to share; but WebKit's first
// settings object looks for it, which loads and starts the display's EGL and its Mesa driver:
// some 65 ms of the main thread at every start, before the page is even handed over. Without
// it the web process paints in shared memory, as it did with that renderer, and the page looks
// the same. Only WebKit's own switch (an environment variable) does this; one the user has set
// is left as it is, and the browser that links open in is started without ours. Call before
// any WebKit object is made and while the process has no other thread (the environment is not
// safe to change beside threads that read it); cannot fail.
void choose_plain_rendering();

// Builds the web view into the window's box, loading `page` with no base address (the text is
// freed once handed over), with the page channel delivering to `on_message`, and the
// kServedScheme scheme answering with `libraries` (which must outlive the view) by name and
// with `stored_state` (the storage text, or "undefined") at kServedStateName once, freed then;
// any other name, and the state asked for again, fail as a missing file does. Returns the web view, or nullptr with `error` set
// to the toolkit's description. The view never leaves the page: only its first load is
// allowed, http and https links go to the user's default browser, no new window opens, every
// download is cancelled and the context menu offers only copying, selecting and the question
// field's editing; the page's window.close() ends the process as the window manager's close
// does. Its web context is ephemeral: nothing of the page's traffic, cache or storage reaches
// disk. Keys that reach the view before the page has loaded wait, and go to the page in the
// order they came as soon as it has. Failures that come later, inside the loop (the web process cannot start or dies, the
// page's own load fails), end the process as fail_web_view does.
GtkWidget* build_web_view(GtkWindow* window, std::string page, std::span<const PageLibrary> libraries,
                          std::string stored_state, PageMessageHandler on_message, CloseHook on_close,
                          std::string& error);

// Lets the page's requests to `origin` (as service_origin gives it) past WebKit's CORS checks:
// the page has no address of its own (its origin is "null"), and the model service must answer
// it whatever its CORS rules say about such a page. WebKit's patterns name no port, so this
// covers the origin's host on every port; the page's policy still allows only the origin's
// own. Does nothing for nullopt.
void allow_service_origin(GtkWidget* view, const std::optional<std::string>& origin);

// Whether the page of the web view in `window` may have the microphone: only while it records a
// spoken question. Off until the page says so; nothing happens without a view.
void want_recording(GtkWindow* window, bool wanted);

// The web view inside the window's box, or nullptr before it is built.
WebKitWebView* web_view_of(GtkWindow* window);

// The engine's one way into the page: calls the page's engineSaveNotice(kind, reason) in the
// web view of `window`, the two texts handed over as the function's arguments (never written
// into script), in the page's own world. Nothing waits for it to run; without a view, or
// before the page defines the function, nothing happens.
void tell_page_about_save(GtkWindow* window, const SaveNotice& notice);

// Calls the page's engineKeyringNotice(step, outcome, detail) the same way, once the page has
// loaded (at once when it has); the detail may be the key itself, which goes nowhere else.
void tell_page_about_keyring(GtkWindow* window, const KeyringNotice& notice);

// Calls the page's engineShortcutNotice(state, trigger) the same way, for the desktop's global
// shortcut, with the texts ShortcutNotice (global_shortcut.hpp) holds.
void tell_page_about_shortcut(GtkWindow* window, const std::string& state, const std::string& trigger);

// Hands the page one file of its paste `request`: enginePastedFile(request, name, outcome,
// detail) (PastedFile), every value as the call's arguments. Without a view nothing happens.
void tell_page_about_pasted_file(GtkWindow* window, std::uint32_t request, const PastedFile& file);

// Tells the page that its paste `request` is over, with how many files it held:
// enginePastedFilesEnd(request, count).
void tell_page_pasted_files_end(GtkWindow* window, std::uint32_t request, std::size_t count);

// Calls the page's engineSelection(text) the same way, once the page has loaded (at once when it
// has), with the primary selection's text as selection_for_page gave it.
void tell_page_about_selection(GtkWindow* window, const std::string& text);

// Calls the page's engineHidden(hidden) the same way: the popup of a copy kept ready was hidden
// (the page lets go of what a hidden popup does not show) or is shown again. Once the page has
// let go, this process gives its own freed memory back to the system.
void tell_page_about_hiding(GtkWindow* window, bool hidden);
