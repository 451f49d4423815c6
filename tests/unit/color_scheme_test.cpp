#include "color_scheme.hpp"

#include <gtest/gtest.h>

namespace {

constexpr auto kDark = ColorScheme::Dark;
constexpr auto kLight = ColorScheme::Light;

TEST(ColorScheme, PortalFirstThenGtk) {
  struct Row {
    const char* why;
    DesktopStyle style;
    ColorScheme want;
  };
  const Row rows[] = {
      {"nothing said", {}, kLight},
      {"portal prefers dark", {1u, false, "Adwaita", ""}, kDark},
      {"portal prefers light over every dark GTK hint", {2u, true, "Adwaita-dark", "Adwaita:dark"}, kLight},
      {"portal without preference leaves it to GTK", {0u, true, "Adwaita", ""}, kDark},
      {"portal value it does not define", {7u, false, "Adwaita-dark", ""}, kDark},
      {"portal without preference, light GTK", {0u, false, "Adwaita", ""}, kLight},
      {"GTK prefers dark", {std::nullopt, true, "Adwaita", ""}, kDark},
      {"theme name ends in -dark", {std::nullopt, false, "Adwaita-dark", ""}, kDark},
      {"suffix is case sensitive", {std::nullopt, false, "Adwaita-Dark", ""}, kLight},
      {"dark in the middle of a name", {std::nullopt, false, "Darkish-light", ""}, kLight},
      {"GTK_THEME dark variant", {std::nullopt, false, "Adwaita", "Adwaita:dark"}, kDark},
      {"GTK_THEME -dark theme", {std::nullopt, false, "Adwaita", "Adwaita-dark"}, kDark},
      {"GTK_THEME -dark theme with a variant", {std::nullopt, false, "Adwaita", "Yaru-dark:light"}, kDark},
      {"GTK_THEME other variant", {std::nullopt, false, "Adwaita", "Adwaita:light"}, kLight},
      {"GTK_THEME variant only", {std::nullopt, false, "Adwaita", ":dark"}, kDark},
      {"GTK_THEME named dark without a dash", {std::nullopt, false, "Adwaita", "dark"}, kLight},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(desktop_color_scheme(r.style), r.want);
  }
}

}  // namespace
