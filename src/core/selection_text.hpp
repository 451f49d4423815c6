// What of the primary selection may be offered to the page, decided without a display: text
// only, and no more of it than the page can use.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The most bytes of a selection handed to the page. The page keeps 20,000 characters and says
// when it cut more; a character is at most four bytes, so this leaves the page a longer text
// to cut whenever the selection was longer, without carrying megabytes into it.
inline constexpr std::size_t kSelectionBytesForPage = 128 * 1024;

// How long a popup that opens waits for the selection before it shows, and how long after
// asking a text still counts: one that comes later is dropped, as the person has moved on.
inline constexpr int kSelectionWaitMs = 50;
inline constexpr int kSelectionLateMs = 1000;

// The selection's text as the page gets it: at most kSelectionBytesForPage bytes, cut at the
// end of a character. nullopt, with `why` set, for a text that is no text a person selected:
// not valid UTF-8, or holding a NUL or another control character than tab, line feed, form
// feed and carriage return (a binary file's bytes that happen to be offered as text). An
// empty or blank text gives an empty one (nothing to offer, and nothing wrong).
std::optional<std::string> selection_for_page(std::string_view text, std::string& why);
