// The page's messages to the engine ("store=", "resize=", "popout=") and what the page host
// lets the view do. Pure rules: the GTK side only hands texts in and applies the results.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "cipher.hpp"
#include "storage.hpp"

struct StoreMessage {
  Bytes bytes;
  bool operator==(const StoreMessage&) const = default;
};
// nullopt keeps that dimension (the field was exactly "0").
struct ResizeMessage {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool operator==(const ResizeMessage&) const = default;
};
struct PopoutMessage {
  bool operator==(const PopoutMessage&) const = default;
};
using PageMessage = std::variant<StoreMessage, ResizeMessage, PopoutMessage>;

// nullopt for an unknown name and for any malformed message (no "=", an empty or bad byte
// list, a size field that is no number, fewer than two size fields): such a message is
// ignored as a whole, so a bad "store" never writes part of a state.
std::optional<PageMessage> parse_page_message(std::string_view text);

struct WindowSize {
  std::uint32_t width;
  std::uint32_t height;
  bool operator==(const WindowSize&) const = default;
};

// The few things a page message can do to the popup window, so tests need no window.
struct PopupWindowOps {
  std::function<WindowSize()> inner_size;
  std::function<void(WindowSize)> request_inner_size;
  std::function<void()> turn_decorations_on;
};

// Carries out one message: a store is saved before this returns; a resize asks for the new
// size (the current one for kept dimensions); popout turns decorations on.
void dispatch_page_message(const PageMessage& message, const PopupWindowOps& window,
                           const StorageTarget& storage);

enum class NavigationDecision { Allow, Ignore, OpenInBrowser };

// The view shows the chat page and nothing else: only the first load is allowed; a later
// http or https address goes to the user's browser, anything else is dropped.
NavigationDecision decide_navigation(bool first_load, std::string_view uri);
