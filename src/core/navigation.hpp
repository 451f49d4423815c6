// What the web view may navigate to. A pure rule: the GTK side only hands the address in.
#pragma once

#include <string_view>

enum class NavigationDecision { Allow, Ignore, OpenInBrowser };

// The view shows the chat page and nothing else: only the first load is allowed, and the
// frames the page fills itself (about:srcdoc: a frame's srcdoc, which the page sandboxes; no
// top-level load can have that address); a later http or https address (scheme in any letter
// case) goes to the user's browser, anything else is dropped.
NavigationDecision decide_navigation(bool first_load, std::string_view uri);
