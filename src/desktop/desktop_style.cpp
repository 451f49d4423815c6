// Reads the desktop's colour preference from the freedesktop settings portal and GTK, and sets
// the one GTK setting the web view derives prefers-color-scheme from.
#include "desktop_style.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "color_scheme.hpp"
#include "glib_handles.hpp"

namespace {

// Long enough for a portal that is running, short enough that a missing one costs nothing
// the person could notice: the page shows GTK's choice meanwhile.
constexpr int kPortalTimeoutMs = 400;
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";
// Every change that is applied makes GTK load its theme again and the web view restyle the
// page: a burst of announcements (20,000 took two minutes) is applied at most once a frame.
constexpr guint kFrameMs = 16;

struct StyleState {
  GtkSettings* settings = nullptr;  // the screen's, alive as long as the display
  // GTK's own preference, read before the program first set it.
  bool gtk_prefer_dark = false;
  std::string gtk_theme_variable;
  std::optional<std::uint32_t> portal;
  // A change announced before the first answer came: that answer is older and is dropped.
  bool portal_changed = false;
  // A change announced by the portal and not applied yet: the latest one wins.
  bool apply_pending = false;
  GRef<GDBusConnection> bus;
};

std::string theme_name(GtkSettings* settings) {
  gchar* raw = nullptr;
  g_object_get(settings, "gtk-theme-name", &raw, nullptr);
  const GChars name{raw};
  return name ? name.get() : "";
}

bool prefers_dark_setting(GtkSettings* settings) {
  gboolean value = FALSE;
  g_object_get(settings, kPreferDark, &value, nullptr);
  return value != FALSE;
}

void apply(const StyleState& state) {
  const std::string name = theme_name(state.settings);
  const bool dark =
      desktop_color_scheme({state.portal, state.gtk_prefer_dark, name, state.gtk_theme_variable}) == ColorScheme::Dark;
  // Only a real change is set: every set reaches the web view as a new appearance.
  if (prefers_dark_setting(state.settings) != dark) {
    g_object_set(state.settings, kPreferDark, dark ? TRUE : FALSE, nullptr);
  }
}

// The color-scheme inside a portal value: Read wraps it in one more variant than ReadOne and
// SettingChanged do, so every wrapping is taken off. nullopt for anything but a uint32.
std::optional<std::uint32_t> color_scheme_in(GVariant* value) {
  GVariantPtr inner{g_variant_ref(value)};
  while (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_VARIANT)) inner.reset(g_variant_get_variant(inner.get()));
  if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(inner.get());
}

gboolean apply_pending_change(gpointer data) {
  auto& state = *static_cast<StyleState*>(data);
  state.apply_pending = false;
  apply(state);
  return G_SOURCE_REMOVE;
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* raw_value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &raw_value);
  const GVariantPtr value{raw_value};
  if (std::string_view(space) != kAppearance || std::string_view(key) != kColorScheme) return;
  auto& state = *static_cast<StyleState*>(data);
  state.portal = color_scheme_in(value.get());
  state.portal_changed = true;
  if (state.apply_pending) return;
  state.apply_pending = true;
  g_timeout_add(kFrameMs, apply_pending_change, &state);
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto& state = *static_cast<StyleState*>(data);
  // No portal, no such setting, or no answer in time: GTK's settings stay in charge.
  const GVariantPtr reply{g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr)};
  if (!reply || state.portal_changed) return;
  const GVariantPtr value{g_variant_get_child_value(reply.get(), 0)};
  state.portal = color_scheme_in(value.get());
  apply(state);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto& state = *static_cast<StyleState*>(data);
  state.bus = GRef<GDBusConnection>::adopt(g_bus_get_finish(result, nullptr));
  if (!state.bus) return;  // no session bus: nothing to ask
  // Listening first, so no change falls between the answer and the subscription.
  g_dbus_connection_signal_subscribe(state.bus.get(), kPortalName, kSettingsInterface, "SettingChanged", kPortalPath,
                                     kAppearance, G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, &state, nullptr);
  // Read rather than ReadOne: every portal version has it.
  g_dbus_connection_call(state.bus.get(), kPortalName, kPortalPath, kSettingsInterface, "Read",
                         g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, on_read, &state);
}

void on_theme_name(GObject*, GParamSpec*, gpointer data) { apply(*static_cast<StyleState*>(data)); }

}  // namespace

void follow_desktop_style() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  // Lives as long as the process: the signals above keep using it.
  auto* state = new StyleState;
  state->settings = settings;
  state->gtk_prefer_dark = prefers_dark_setting(settings);
  if (const char* variable = std::getenv("GTK_THEME")) state->gtk_theme_variable = variable;
  g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_name), state);
  apply(*state);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, state);
}
