// The popup window and the web view that hosts the chat page (GTK 3, WebKitGTK 4.1).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "page_messages.hpp"
#include "paths.hpp"
#include "storage.hpp"
#include "window_placement.hpp"

// The toolkit application (no identifier, non-unique), registered so windows can be made
// before the loop runs. nullptr when the windowing system cannot be initialised.
GtkApplication* create_event_loop();

// The popup window: "Murmel", 500 by 250, see-through, undecorated, shown with an empty
// vertical box as its only child. A close request ends the process with status 0, or hides
// the window of a copy kept ready (ready_popup.hpp).
GtkWindow* create_popup_window(GtkApplication* app);


// Resize and decorations requests on the window (a window beside the pointer stays in the
// work area at every size; once decorated it is left where it is) and the desktop clipboard, for page messages. Holds its own reference
// to the window. Sizes above INT32_MAX are asked for as INT32_MAX; a size with a zero
// dimension is no request at all (GTK takes only positive sizes).
PopupWindowOps popup_window_ops(GtkWindow* window);

// Receives every text the page posts through window.ipc.postMessage, in order.
using PageMessageHandler = std::function<void(std::string_view)>;

// The program's page message handler: each text is parsed and carried out on `window` and the
// clipboard (through popup_window_ops) and on the storage file; a malformed or unknown message is dropped whole.
// A failed save is not reported.
PageMessageHandler page_message_handler(GtkWindow* window, StorageTarget storage);

// Builds the web view into the window's box, loading `page` with no base address, with the
// frozen window.ipc bridge delivering to `on_message`. Returns the web view, or nullptr with
// `error` set to the toolkit's description. The view never leaves the page: only its first
// load is allowed, http and https links go to the user's default browser, no new window
// opens, every download is cancelled and the context menu offers only copying, selecting and
// the question field's editing; the page's window.close() ends the process as the window
// manager's close does. Its web context is ephemeral: nothing of the page's traffic, cache or
// storage reaches disk. Keys that reach the view before the page has loaded wait, and go to
// the page in the order they came as soon as it has.
// Failures that come later, inside the loop (the web process cannot start or dies, the page's
// own load fails), print "Error: " and the description and end the process with 1.
GtkWidget* build_web_view(GtkWindow* window, const std::string& page,
                          PageMessageHandler on_message, std::string& error);

// Lets the page's requests to `origin` (as service_origin gives it) past WebKit's CORS checks:
// the page has no address of its own (its origin is "null"), and the model service must answer
// it whatever its CORS rules say about such a page. WebKit's patterns name no port, so this
// covers the origin's host on every port; the page's policy still allows only the origin's
// own. Does nothing for nullopt.
void allow_service_origin(GtkWidget* view, const std::optional<std::string>& origin);

// Runs the loop; never returns (the process ends from inside it).
[[noreturn]] void run_event_loop(GtkApplication* app);
