#include "color_scheme.hpp"

namespace {

bool ends_with_dark(std::string_view name) { return name.ends_with("-dark"); }

}  // namespace

ColorScheme desktop_color_scheme(const DesktopStyle& style) {
  if (style.portal_color_scheme == 1u) return ColorScheme::Dark;
  if (style.portal_color_scheme == 2u) return ColorScheme::Light;
  const std::string_view variable = style.gtk_theme_variable;
  const std::size_t colon = variable.find(':');
  const bool variable_dark = colon == std::string_view::npos
                                 ? ends_with_dark(variable)
                                 : (variable.substr(colon + 1) == "dark" || ends_with_dark(variable.substr(0, colon)));
  const bool dark = style.gtk_prefer_dark || ends_with_dark(style.gtk_theme_name) || variable_dark;
  return dark ? ColorScheme::Dark : ColorScheme::Light;
}
