// The GlobalShortcuts portal's conversation: the host registry, a session, one shortcut bound
// in it, and its Activated and ShortcutsChanged signals. A request's answer comes as a
// Response signal on an object whose path the caller works out from its token beforehand, so
// the subscription is in place before the call goes out.
#include "global_shortcut.hpp"

#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

#include "activation.hpp"

namespace {

// A portal that is running answers within milliseconds, and one the bus starts for the call
// within a second or two; a hung one is given up on before the person would wonder why the
// settings say nothing.
constexpr int kCallMs = 5000;
constexpr guint kRequestMs = 5000;
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRegistryInterface = "org.freedesktop.host.portal.Registry";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";

// The part of a request's or session's path that names this connection: its unique name
// without the colon, dots as underscores.
std::string sender_part(GDBusConnection* bus) {
  std::string name = g_dbus_connection_get_unique_name(bus);
  if (!name.empty() && name.front() == ':') name.erase(0, 1);
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

bool is_error(const GError* error, gint code) { return error && g_error_matches(error, G_DBUS_ERROR, code); }

// Nobody offers the call: no portal at all, or one without this interface.
bool is_missing(const GError* error) {
  return is_error(error, G_DBUS_ERROR_SERVICE_UNKNOWN) || is_error(error, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         is_error(error, G_DBUS_ERROR_UNKNOWN_METHOD) || is_error(error, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
         is_error(error, G_DBUS_ERROR_UNKNOWN_OBJECT);
}

bool is_silence(const GError* error) {
  return is_error(error, G_DBUS_ERROR_TIMED_OUT) || is_error(error, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

GVariant* options_with(const std::string& handle_token, const char* session_token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token.c_str()));
  if (session_token)
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token));
  return g_variant_builder_end(&options);
}

// A string-valued entry of a vardict: "s" or "o"; empty when missing or of another type.
std::string text_in(GVariant* dict, const char* key) {
  const GVariantPtr value{g_variant_lookup_value(dict, key, nullptr)};
  if (!value) return {};
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) &&
      !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
    return {};
  }
  return g_variant_get_string(value.get(), nullptr);
}

}  // namespace

struct GlobalShortcut::Call {
  GlobalShortcut* self;
  unsigned generation;
  std::function<void(GVariant* reply, const GError* error)> done;
};

GlobalShortcut::GlobalShortcut(ShortcutPressed on_pressed, ShortcutNoticeHandler on_notice)
    : on_pressed_(std::move(on_pressed)), on_notice_(std::move(on_notice)) {}

void GlobalShortcut::start() {
  if (asked_) return;
  asked_ = true;
  ++generation_;
  if (bus_) {
    create_session();
    return;
  }
  // A connection of its own: the portal's host registry takes a program's desktop file id only
  // before any other portal call on the connection, and the shared one has asked the settings
  // portal long before.
  GErrorOut error;
  const GChars address{g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out())};
  if (!address) return give_up(nullptr);  // no session bus: no desktop to ask
  g_dbus_connection_new_for_address(address.get(),
                                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                    nullptr, nullptr, on_bus, new Call{this, generation_, {}});
}

void GlobalShortcut::on_bus(GObject*, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Call> call{static_cast<Call*>(data)};
  GlobalShortcut& self = *call->self;
  auto bus = GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_finish(result, nullptr));
  if (call->generation != self.generation_) return;
  if (!bus) return self.give_up(nullptr);  // no session bus: no desktop to ask
  self.bus_ = std::move(bus);
  // The registry comes first: on portals that have it, every later call of a program outside
  // a sandbox is taken as this desktop file's. Older portals do not know it.
  auto* pending =
      new Call{&self, self.generation_, [&self](GVariant*, const GError* error) {
                 if (is_silence(error)) return self.give_up("did not answer");
                 if (is_error(error, G_DBUS_ERROR_SERVICE_UNKNOWN) || is_error(error, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
                   return self.give_up(nullptr);
                 }
                 self.create_session();
               }};
  g_dbus_connection_call(
      self.bus_.get(), kPortalName, kPortalPath, kRegistryInterface, "Register",
      g_variant_new("(s@a{sv})", kDesktopFileId, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, on_reply, pending);
}

void GlobalShortcut::on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Call> call{static_cast<Call*>(data)};
  GErrorOut error;
  const GVariantPtr reply{g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out())};
  if (call->generation != call->self->generation_ || !call->done) return;
  try {
    GError* raw = error ? *error.out() : nullptr;
    call->done(reply.get(), raw);
  } catch (...) {
    // Nothing of a shortcut is worth more than the loop it runs in.
  }
}

std::string GlobalShortcut::next_token() { return "murmel" + std::to_string(++tokens_); }

std::string GlobalShortcut::object_path(const char* kind, const std::string& token) const {
  return std::string(kPortalPath) + "/" + kind + "/" + sender_part(bus_.get()) + "/" + token;
}

void GlobalShortcut::create_session() {
  const std::string token = next_token();
  const std::string session_token = next_token();
  session_ = object_path("session", session_token);
  // The session must exist within a few seconds; only the binding may wait for the person.
  send_request("CreateSession", g_variant_new("(@a{sv})", options_with(token, session_token.c_str())), token,
               &GlobalShortcut::session_created, true);
}

void GlobalShortcut::session_created(guint32 code, GVariant* results) {
  if (code != 0) return give_up("refused the shortcut");
  // A portal may name the session itself; ours is what it says.
  if (std::string named = text_in(results, "session_handle"); !named.empty()) session_ = std::move(named);
  portal_signals_ =
      g_dbus_connection_signal_subscribe(bus_.get(), kPortalName, kShortcutsInterface, nullptr, kPortalPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_portal_signal, this, nullptr);
  GVariantBuilder shortcut;
  g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&shortcut, "{sv}", "description", g_variant_new_string(kShortcutDescription));
  g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger", g_variant_new_string(kPreferredTrigger));
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&shortcuts, "(s@a{sv})", kShortcutId, g_variant_builder_end(&shortcut));
  const std::string token = next_token();
  send_request("BindShortcuts",
               g_variant_new("(o@a(sa{sv})s@a{sv})", session_.c_str(), g_variant_builder_end(&shortcuts), "",
                             options_with(token, nullptr)),
               token, &GlobalShortcut::shortcuts_bound, false);
}

void GlobalShortcut::shortcuts_bound(guint32 code, GVariant* results) {
  if (code != 0) {
    on_notice_(ShortcutNotice{"unbound", ""});
    return;
  }
  const GVariantPtr shortcuts{g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))};
  tell_trigger(shortcuts.get());
}

void GlobalShortcut::tell_trigger(GVariant* shortcuts) {
  std::string trigger;
  if (shortcuts) {
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const gchar* id = nullptr;
    GVariant* raw = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &raw)) {
      const GVariantPtr properties{raw};
      if (std::string_view(id) == kShortcutId) trigger = text_in(properties.get(), "trigger_description");
    }
  }
  on_notice_(trigger.empty() ? ShortcutNotice{"unbound", ""} : ShortcutNotice{"bound", trigger});
}

void GlobalShortcut::send_request(const char* method, GVariant* parameters, const std::string& token,
                                  void (GlobalShortcut::*then)(guint32, GVariant*), bool bounded) {
  unsubscribe_request();
  pending_ = then;
  const std::string path = object_path("request", token);
  request_signal_ =
      g_dbus_connection_signal_subscribe(bus_.get(), kPortalName, kRequestInterface, "Response", path.c_str(), nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_response, this, nullptr);
  if (bounded) request_timeout_ = g_timeout_add(kRequestMs, on_request_timeout, this);
  auto* call = new Call{this, generation_, [this](GVariant*, const GError* error) {
                          if (!error) return;
                          if (is_missing(error)) return give_up(nullptr);
                          give_up(is_silence(error) ? "did not answer" : "refused the shortcut");
                        }};
  g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, kShortcutsInterface, method, parameters,
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, on_reply, call);
}

void GlobalShortcut::on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer data) {
  auto& self = *static_cast<GlobalShortcut*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  guint32 code = 0;
  GVariant* raw = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &code, &raw);
  const GVariantPtr results{raw};
  const auto then = std::exchange(self.pending_, nullptr);
  self.unsubscribe_request();
  try {
    if (then) (self.*then)(code, results.get());
  } catch (...) {
    // Nothing of a shortcut is worth more than the loop it runs in.
  }
}

gboolean GlobalShortcut::on_request_timeout(gpointer data) {
  auto& self = *static_cast<GlobalShortcut*>(data);
  self.request_timeout_ = 0;
  self.give_up("did not answer");
  return G_SOURCE_REMOVE;
}

void GlobalShortcut::on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                      GVariant* parameters, gpointer data) {
  auto& self = *static_cast<GlobalShortcut*>(data);
  try {
    const std::string_view name = signal;
    if (name == "Activated" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) {
      const gchar* session = nullptr;
      const gchar* id = nullptr;
      guint64 timestamp = 0;
      GVariant* raw = nullptr;
      g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, &timestamp, &raw);
      const GVariantPtr options{raw};
      if (session != self.session_ || std::string_view(id) != kShortcutId) return;
      // Newer portals hand the press's activation token along: the popup may take the keys.
      std::optional<std::string> token = text_in(options.get(), "activation_token");
      if (!is_activation_token(*token)) token.reset();
      self.on_pressed_(token);
    } else if (name == "ShortcutsChanged" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) {
      const gchar* session = nullptr;
      GVariant* raw = nullptr;
      g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &raw);
      const GVariantPtr shortcuts{raw};
      if (session == self.session_) self.tell_trigger(shortcuts.get());
    }
  } catch (...) {
    // A press that cannot be carried out is lost, as a key the desktop swallowed.
  }
}

void GlobalShortcut::unsubscribe_request() {
  if (request_signal_ != 0 && bus_) g_dbus_connection_signal_unsubscribe(bus_.get(), request_signal_);
  request_signal_ = 0;
  if (request_timeout_ != 0) g_source_remove(request_timeout_);
  request_timeout_ = 0;
  pending_ = nullptr;
}

void GlobalShortcut::forget() {
  ++generation_;
  asked_ = false;
  unsubscribe_request();
  if (portal_signals_ != 0 && bus_) g_dbus_connection_signal_unsubscribe(bus_.get(), portal_signals_);
  portal_signals_ = 0;
}

void GlobalShortcut::give_up(const char* why) {
  const bool had_session = portal_signals_ != 0;
  forget();
  if (had_session) close_session();
  session_.clear();
  if (why && !complained_) {
    complained_ = true;
    std::fprintf(stderr, "murmel: the desktop's shortcut portal %s; bind murmel-popup to a key instead\n", why);
  }
  on_notice_(ShortcutNotice{"unavailable", ""});
}

void GlobalShortcut::close_session() {
  if (!bus_ || session_.empty()) return;
  g_dbus_connection_call(bus_.get(), kPortalName, session_.c_str(), kSessionInterface, "Close", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr, nullptr);
}

void GlobalShortcut::stop() {
  if (!asked_) return;
  const bool had_session = portal_signals_ != 0 || request_signal_ != 0;
  forget();
  if (had_session) close_session();
  session_.clear();
}
