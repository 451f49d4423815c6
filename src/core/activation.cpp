#include "activation.hpp"

#include <cstdlib>

namespace {

constexpr const char* kActivationVariable = "XDG_ACTIVATION_TOKEN";
constexpr const char* kStartupIdVariable = "DESKTOP_STARTUP_ID";

}  // namespace

bool is_activation_token(std::string_view text) {
  if (text.empty() || text.size() > kMaxActivationToken) return false;
  for (const char c : text) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

std::optional<std::string> pick_activation_token(const char* activation_token, const char* startup_id) {
  for (const char* candidate : {activation_token, startup_id}) {
    if (candidate && is_activation_token(candidate)) return std::string(candidate);
  }
  return std::nullopt;
}

std::optional<std::string> take_activation_token() {
  auto token = pick_activation_token(std::getenv(kActivationVariable), std::getenv(kStartupIdVariable));
  ::unsetenv(kActivationVariable);
  ::unsetenv(kStartupIdVariable);
  return token;
}
