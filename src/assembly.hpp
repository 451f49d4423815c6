// Writes the start-up data into the page template: theme, translations, launch variables
// and the stored state.
#pragma once

#include <string>
#include <string_view>

#include "paths.hpp"

inline constexpr std::string_view kThemeMarker = "class='default'";
inline constexpr std::string_view kTranslatorMarker = "let translator;";
inline constexpr std::string_view kSysVarsMarker = "var sysVars;";
inline constexpr std::string_view kStorageMarker = "var storage;";

// Launch argument 1 unchanged, or "default" when there is none.
std::string theme_class(const LaunchArguments& args);

// The `sysVars` object literal from every argument holding "=": key before the first "=",
// value up to the second. `{userName: "me",settings: "1",}` for ordinary input; a key that is
// no identifier is quoted and every value is a safely escaped string literal.
std::string sys_vars_text(const LaunchArguments& args);

// The template with each of the four markers replaced where it stands in the template; text
// that is put in is never searched for markers again. The theme class is escaped for an HTML
// attribute; `storage_text` must be "undefined" or a checked JSON text, and its "<" are
// written as \u003c so no stored text can end the script element.
std::string assemble_page(std::string_view page_template, std::string_view theme,
                          std::string_view translator_text, std::string_view sys_vars,
                          std::string_view storage_text);
