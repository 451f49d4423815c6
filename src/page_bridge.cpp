#include "page_bridge.hpp"

#include <cmath>
#include <vector>

#include "text.hpp"

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t at = text.find(separator);
    fields.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return fields;
    text.remove_prefix(at + 1);
  }
}

// One byte: an optional "+", then decimal digits (leading zeros allowed), at most 255.
std::optional<std::uint8_t> parse_byte(std::string_view field) {
  if (!field.empty() && field[0] == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

std::optional<StoreMessage> parse_store(std::string_view payload) {
  StoreMessage message;
  const auto fields = split(payload, ',');
  message.bytes.reserve(fields.size());
  for (std::string_view field : fields) {
    const auto byte = parse_byte(field);
    if (!byte) return std::nullopt;
    message.bytes.push_back(*byte);
  }
  return message;
}

// False when `field` is no size. Leaves `out` empty for "0", which keeps the dimension.
bool parse_dimension(std::string_view field, std::optional<std::uint32_t>& out) {
  out.reset();
  if (field == "0") return true;
  const auto number = parse_decimal_number(field);
  if (!number) return false;
  constexpr double kMax = 4294967295.0;
  const double value = std::isnan(*number) || *number < 0 ? 0.0 : (*number > kMax ? kMax : *number);
  out = static_cast<std::uint32_t>(std::trunc(value));
  return true;
}

std::optional<ResizeMessage> parse_resize(std::string_view payload) {
  const auto fields = split(payload, ',');
  ResizeMessage message;
  if (fields.size() < 2 || !parse_dimension(fields[0], message.width) ||
      !parse_dimension(fields[1], message.height)) {
    return std::nullopt;
  }
  return message;
}

}  // namespace

std::optional<PageMessage> parse_page_message(std::string_view text) {
  const std::size_t first = text.find('=');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view name = text.substr(0, first);
  std::string_view payload = text.substr(first + 1);
  payload = payload.substr(0, payload.find('='));

  if (name == "store") {
    if (auto message = parse_store(payload)) return PageMessage{std::move(*message)};
  } else if (name == "resize") {
    if (auto message = parse_resize(payload)) return PageMessage{*message};
  } else if (name == "popout") {
    return PageMessage{PopoutMessage{}};
  }
  return std::nullopt;
}

void dispatch_page_message(const PageMessage& message, const PopupWindowOps& window,
                           const StorageTarget& storage) {
  struct Visitor {
    const PopupWindowOps& window;
    const StorageTarget& storage;
    void operator()(const StoreMessage& m) const {
      // A failed save goes unreported: the page keeps its state and saves it whole next time.
      store_state(m.bytes, storage);
    }
    void operator()(const ResizeMessage& m) const {
      const WindowSize current = window.inner_size();
      window.request_inner_size({m.width.value_or(current.width), m.height.value_or(current.height)});
    }
    void operator()(const PopoutMessage&) const { window.turn_decorations_on(); }
  };
  std::visit(Visitor{window, storage}, message);
}

NavigationDecision decide_navigation(bool first_load, std::string_view uri) {
  if (first_load) return NavigationDecision::Allow;
  const auto has_scheme = [&](std::string_view scheme) {
    if (uri.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      char c = uri[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return true;
  };
  if (has_scheme("http://") || has_scheme("https://")) return NavigationDecision::OpenInBrowser;
  return NavigationDecision::Ignore;
}
