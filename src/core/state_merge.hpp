// The three-way merge of two copies' states of one storage file: what this copy's page saves
// now, what it saved before, and what the file holds. Pure: no file, no lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// `mine` (the state the page hands over now) with what another copy put into `file` since
// `seen` (the state this page last handed over, or was started with):
// - the history is the exchanges of `file` (a "user" entry and the entry after it, told apart
//   by their content), less those this page deleted or cleared since `seen`, plus those it
//   added since then: added at its end they go at the end, elsewhere after the exchange that
//   stands before them in `mine`;
// - each member of `settings`, and each other member of the state: the value in `mine` when
//   this page changed it since `seen`, else the one in `file` (the newest change wins).
// nullopt when `mine` or `file` is not a JSON object (or its chatHistory not an array) or is
// nested deeper than kMaxJsonNesting: the caller then saves `mine` as it is. A `seen` that is
// no such object counts as empty.
std::optional<std::string> merge_states(std::string_view seen, std::string_view mine, std::string_view file);

// merge_states for changes that `file` may hold already, in part or whole (what this copy
// saved without the lock, over which another copy may or may not have renamed an older
// merge): an exchange added since `seen` that `file` holds already is not added twice; else
// the same, nullopt alike.
std::optional<std::string> merge_again(std::string_view seen, std::string_view mine, std::string_view file);
