// How the web view's failures end the process: "Error: " and the description on standard
// error, then status 1.
#pragma once

// Prints "Error: DESCRIPTION" and ends the process with status 1, at once.
[[noreturn]] void fail_web_view(const char* description);

// From now on a fatal GLib log message (WebKit's, when a helper process cannot be started or
// dies before it has introduced itself, which has no signal) ends the process as
// fail_web_view does, with the message as the description, instead of GLib's abort. Every
// other message is written as GLib would. Installed once, however often it is called.
void report_fatal_toolkit_errors();
