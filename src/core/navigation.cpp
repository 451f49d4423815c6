#include "navigation.hpp"

#include "text.hpp"

NavigationDecision decide_navigation(bool first_load, std::string_view uri) {
  if (first_load || uri == "about:srcdoc") return NavigationDecision::Allow;
  const auto has_scheme = [&](std::string_view scheme) {
    return uri.size() >= scheme.size() && ascii_lower(uri.substr(0, scheme.size())) == scheme;
  };
  if (has_scheme("http://") || has_scheme("https://")) return NavigationDecision::OpenInBrowser;
  return NavigationDecision::Ignore;
}
