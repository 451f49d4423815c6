// Whether the desktop prefers a dark look, from what its settings say. Pure: the shell reads
// the settings portal and GTK and hands the values in.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

enum class ColorScheme { Light, Dark };

// What the desktop said, each source as read.
struct DesktopStyle {
  // The settings portal's org.freedesktop.appearance color-scheme: 0 no preference, 1 prefer
  // dark, 2 prefer light; nullopt when there is no portal (or no session bus, or no answer).
  std::optional<std::uint32_t> portal_color_scheme;
  // GTK's gtk-application-prefer-dark-theme, as GTK had it before the program set it.
  bool gtk_prefer_dark = false;
  std::string_view gtk_theme_name;
  // GTK_THEME, "name" or "name:variant"; empty when unset.
  std::string_view gtk_theme_variable;
};

// The portal decides when it states a preference (1 or 2); otherwise (no portal, 0, or a
// value it does not define) GTK does: dark when it prefers the dark variant, when its theme
// name ends in "-dark", or when GTK_THEME names a "-dark" theme or the ":dark" variant.
ColorScheme desktop_color_scheme(const DesktopStyle& style);
