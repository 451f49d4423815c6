#include "assembly.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "text.hpp"

namespace {

bool is_identifier(std::string_view key) {
  const auto start = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; };
  if (key.empty() || !start(key[0])) return false;
  return std::all_of(key.begin() + 1, key.end(), [&](char c) { return start(c) || (c >= '0' && c <= '9'); });
}

std::string html_attribute_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      // The parser turns a raw CR into LF before it reads the attribute; a reference is kept.
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

bool is_ascii_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A port as an URL reader takes it: 1 to 5 digits, 1 to 65535.
bool is_port(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

std::optional<std::string> service_origin(const std::optional<std::string>& api_base) {
  std::string_view base = api_base ? std::string_view(*api_base) : std::string_view();
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) return std::string(kDefaultServiceOrigin);
  // An URL reader drops or rewrites some characters before it reads an address; none of them
  // has any business in a service's address.
  if (std::any_of(base.begin(), base.end(), [](char c) { return c <= ' ' || c >= 0x7f || c == '\\' || c == '%'; })) {
    return std::nullopt;
  }
  const std::string lower = ascii_lower(base);
  std::string_view rest = lower;
  std::string_view scheme;
  for (std::string_view known : {"https://", "http://"}) {
    if (rest.substr(0, known.size()) == known) scheme = known;
  }
  if (scheme.empty()) return std::nullopt;
  rest.remove_prefix(scheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t colon = authority.find(':');
  const std::string_view host = authority.substr(0, colon);
  if (colon != std::string_view::npos && !is_port(authority.substr(colon + 1))) return std::nullopt;
  const bool host_chars =
      std::all_of(host.begin(), host.end(), [](char c) { return is_ascii_lower_or_digit(c) || c == '.' || c == '-'; });
  if (host.empty() || !host_chars) return std::nullopt;
  if (scheme == "http://" && host != "127.0.0.1" && host != "localhost") return std::nullopt;
  return std::string(scheme) + std::string(authority);
}

std::string origin_pattern(std::string_view origin) {
  const std::size_t host = origin.find("://");
  const std::size_t port = host == std::string_view::npos ? origin.rfind(':') : origin.find(':', host + 3);
  return std::string(origin.substr(0, port)) + "/*";
}

std::string sys_vars_text(const std::vector<LaunchVariable>& variables) {
  std::string text = "{";
  for (const auto& [key, value] : variables) {
    if (key == "__proto__") {
      // Written plainly (quoted or not) this name sets the object's prototype instead of
      // making a member; a computed name is an ordinary member.
      text += "[\"__proto__\"]";
    } else if (is_identifier(key)) {
      text += key;
    } else {
      text += '"' + script_string_body(key) + '"';
    }
    text += ": \"" + script_string_body(value) + "\",";
  }
  return text + "}";
}

std::string assemble_page(std::string_view page_template, std::string_view theme, std::string_view translator_text,
                          std::string_view sys_vars, const std::optional<std::string>& origin) {
  const std::array<std::pair<std::string_view, std::string>, 4> replacements{{
      {kThemeMarker, "class='" + html_attribute_text(theme) + "'"},
      {kTranslatorMarker, "const translator={" + std::string(translator_text) + "};"},
      {kSysVarsMarker, "var sysVars=" + std::string(sys_vars) + ";"},
      // The program's own libraries always; the service only when its origin can be trusted.
      {kConnectMarker, "connect-src " + std::string(kServedScheme) + ":" + (origin ? " " + *origin : "")},
  }};

  // Every marker is found in the template itself, so nothing that is put in is ever taken
  // for a marker, whatever a launch argument or translation holds.
  struct Hit {
    std::size_t at;
    std::size_t which;
  };
  std::vector<Hit> hits;
  for (std::size_t m = 0; m < replacements.size(); ++m) {
    const std::string_view marker = replacements[m].first;
    for (std::size_t at = page_template.find(marker); at != std::string_view::npos;
         at = page_template.find(marker, at + marker.size())) {
      hits.push_back({at, m});
    }
  }
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.at < b.at; });

  std::string page;
  page.reserve(page_template.size() + translator_text.size() + sys_vars.size() + 64);
  std::size_t done = 0;
  for (const Hit& hit : hits) {
    if (hit.at < done) continue;
    page.append(page_template.substr(done, hit.at - done));
    page.append(replacements[hit.which].second);
    done = hit.at + replacements[hit.which].first.size();
  }
  page.append(page_template.substr(done));
  return page;
}
