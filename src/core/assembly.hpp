// Writes the start-up data into the page template: theme, translations and launch variables
// (the stored state is served to the page apart, src/desktop/web_view.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The four markers (kThemeMarker, ...) and kDefaultServiceOrigin, from the page's own tables.
#include "launch_arguments.hpp"
#include "page_constants.hpp"

// The `sysVars` object literal of the launch variables, in their order.
// `{userName: "me",settings: "1",}` for ordinary input; a name that is no identifier is quoted
// and every value is a safely escaped string literal.
std::string sys_vars_text(const std::vector<LaunchVariable>& variables);

// The origin ("scheme://host[:port]", lowercase) that the page's requests to the model service
// go to, for the base address `api_base` (the apiBase launch variable; trailing slashes do not
// count). No base, or an empty one, is the public service. A base that is not plainly https,
// or http to 127.0.0.1 or localhost, with a host of letters, digits, dots and dashes and an
// optional port, gives nullopt: user names, percent escapes, blanks, control and non-ASCII
// characters, IPv6 literals and other schemes all are refused, so the engine never opens the
// page to an origin it might read differently from the web engine.
std::optional<std::string> service_origin(const std::optional<std::string>& api_base);

// The web engine's URL pattern for every address below `origin` (as service_origin gives
// it): "scheme://host/*". The engine's patterns name no port, so it covers every port of
// that host and scheme.
std::string origin_pattern(std::string_view origin);

// The template with each of the four markers replaced where it stands in the template; text
// that is put in is never searched for markers again. The theme class is escaped for an HTML
// attribute. The policy's connections go to the program's own libraries (the kServedScheme
// scheme, which also hands the page the stored state) and `origin` (as service_origin gives
// it), nowhere else; with no origin only to the libraries.
std::string assemble_page(std::string_view page_template, std::string_view theme, std::string_view translator_text,
                          std::string_view sys_vars, const std::optional<std::string>& origin = std::nullopt);
