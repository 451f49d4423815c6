// The chat page as compiled into the program, libraries inlined, markers still in place; and
// the larger libraries that the program serves to the page only when it asks for them.
#pragma once

#include <optional>
#include <span>
#include <string_view>

extern const std::string_view kPageTemplate;

// One library the page may ask for by name at the served scheme (kServedScheme).
struct PageLibrary {
  std::string_view name;       // as the page asks for it: "katex.js"
  std::string_view mime_type;  // "text/javascript" or "text/css"
  std::string_view text;       // the library as it stands, its fonts written in
};

// Every library the program serves; their texts live as long as the program.
extern const std::span<const PageLibrary> kPageLibraries;

// The library called `name` among `libraries`, or nullopt when there is none.
inline std::optional<PageLibrary> find_page_library(std::span<const PageLibrary> libraries, std::string_view name) {
  for (const PageLibrary& library : libraries) {
    if (library.name == name) return library;
  }
  return std::nullopt;
}
