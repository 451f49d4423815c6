// The few words a new start and a waiting copy (one kept in memory, its popup hidden) say to
// each other over the ready socket, and the rules each side decides by. No sockets here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "activation.hpp"
#include "cipher.hpp"
#include "launch_arguments.hpp"
#include "startup.hpp"

// The longest line either side sends, line feed included; anything longer is no request.
inline constexpr std::size_t kMaxReadyLine = 512;

// "Show yourself": where the new start's position arguments say, or beside the pointer when
// `position` is nullopt (the waiting copy reads its own pointer), placed as a fresh start
// would be. `context` says what the new start's page would be made of (launch_context).
// `token` is the new start's activation token (activation.hpp), for the shown popup to take
// the keyboard with.
struct ShowRequest {
  std::optional<LaunchPosition> position;
  std::string context;
  std::optional<std::string> token = std::nullopt;
  bool operator==(const ShowRequest&) const = default;
};

enum class ReadyAnswer {
  Shown,     // the popup is on screen again: the new start ends with 0
  Hidden,    // the popup was showing and is hidden now, as the toggle closes it: ends with 1
  Declined,  // the page cannot take this start's launch (another storage file, other launch
             // variables, another build): the waiting copy ends, a fresh start runs
};

// A digest (64 hex digits) of everything a page is assembled from at start: the storage file
// (made absolute with `current_directory` when relative), the theme argument, the launch
// variables (which hold the program path), the translations, the page template and the storage key and IV. Two starts with
// the same digest would show the same page. Cannot fail; a current directory that cannot be
// read leaves a relative path as it is.
std::string launch_context(const LaunchPlan& plan, const std::optional<std::string>& current_directory,
                           std::string_view page_template, const StorageKey& key, const StorageIv& iv);

// "show pointer CONTEXT\n" or "show X Y CONTEXT\n", X and Y written so they read back exactly;
// with a token, " token=TOKEN" before the line feed.
std::string format_show_request(const ShowRequest& request);

// The request in one line (its line feed included or not); nullopt for anything else: another
// verb, a position that is not two numbers as format_show_request writes them, a context that is not 64 hex digits,
// a token that is_activation_token refuses, extra words, a line longer than kMaxReadyLine.
std::optional<ShowRequest> parse_show_request(std::string_view line);

// A line as it arrives in pieces, however the pieces are cut.
enum class LineState {
  Incomplete,  // no line feed yet, and room for more
  Complete,    // `line` holds one line up to its line feed; anything sent after it is dropped
  TooLong,     // past kMaxReadyLine without a line feed: no request
};

// Appends `bytes` to `line` (which holds what came before) and says where the line stands.
LineState gather_line(std::string& line, std::string_view bytes);

// "shown\n", "hidden\n" or "declined\n".
std::string_view format_ready_answer(ReadyAnswer answer);

// The answer in one line (line feed optional); nullopt for anything else.
std::optional<ReadyAnswer> parse_ready_answer(std::string_view line);

// The waiting copy's rule: a showing popup hides (whatever the start asks, as the toggle would
// close it); a hidden one shows when the start's context is its own, else declines.
ReadyAnswer decide_request(bool showing, bool same_context);

// What a new start learnt from the ready socket.
enum class ReachOutcome {
  NoCopy,    // no socket, nobody listening, not our user's, or no runtime directory
  Answered,  // a well-formed answer came within the time allowed
  Silent,    // connected, but no well-formed answer in time (hung, or gone mid-way)
};

enum class StartAction {
  Toggle,         // nothing waits: the start goes on as it always has, toggle first
  EndShown,       // exit status 0
  EndHidden,      // exit status 1
  FreshAfterEnd,  // the waiting copy is ending itself: once it has, a fresh start
  ReplaceCopy,    // SIGKILL the waiting copy, as the toggle would, then a fresh start
};

// The new start's rule.
StartAction decide_start(ReachOutcome outcome, std::optional<ReadyAnswer> answer);
