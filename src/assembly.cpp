#include "assembly.hpp"

#include <algorithm>
#include <array>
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

// JSON's own escape of "<" leaves the value the same while no stored text can close the
// script element it stands in.
std::string storage_expression(std::string_view storage_text) {
  std::string out;
  out.reserve(storage_text.size());
  for (char c : storage_text) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string theme_class(const LaunchArguments& args) { return args.size() > 1 ? args[1] : "default"; }

std::string sys_vars_text(const LaunchArguments& args) {
  std::string text = "{";
  for (const std::string& arg : args) {
    const std::size_t first = arg.find('=');
    if (first == std::string::npos) continue;
    const std::string_view key = std::string_view(arg).substr(0, first);
    std::string_view value = std::string_view(arg).substr(first + 1);
    value = value.substr(0, value.find('='));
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

std::string assemble_page(std::string_view page_template, std::string_view theme,
                          std::string_view translator_text, std::string_view sys_vars,
                          std::string_view storage_text) {
  const std::array<std::pair<std::string_view, std::string>, 4> replacements{{
      {kThemeMarker, "class='" + html_attribute_text(theme) + "'"},
      {kTranslatorMarker, "const translator={" + std::string(translator_text) + "};"},
      {kSysVarsMarker, "var sysVars=" + std::string(sys_vars) + ";"},
      {kStorageMarker, "var storage=" + storage_expression(storage_text) + ";"},
  }};

  // Every marker is found in the template itself, so nothing that is put in is ever taken
  // for a marker, whatever a launch argument, translation or stored state holds.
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
  page.reserve(page_template.size() + storage_text.size() + translator_text.size() + sys_vars.size() + 64);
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
