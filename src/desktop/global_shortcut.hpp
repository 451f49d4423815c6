// One global shortcut, "Show or hide murmel", asked of the desktop through the GlobalShortcuts
// portal (org.freedesktop.portal.GlobalShortcuts), for a copy kept ready.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "glib_handles.hpp"

// The trigger the portal binds to unless the desktop or the person chooses another: Ctrl+Alt+M
// ("M" for murmel), which GNOME, KDE Plasma and Xfce leave free by default (their own
// Ctrl+Alt shortcuts are the arrows, Delete, Tab, L, T, D, Escape and F-keys), written in the
// portal's own notation for triggers.
inline constexpr const char* kPreferredTrigger = "CTRL+ALT+m";
inline constexpr const char* kShortcutId = "toggle";
inline constexpr const char* kShortcutDescription = "Show or hide murmel";
// The installed desktop file's id, which a program outside a sandbox registers first.
inline constexpr const char* kDesktopFileId = "org.murmel.Murmel";

// What the desktop made of the shortcut, as the page's settings show it: "bound" (`trigger`
// holds the desktop's own description of the keys), "unbound" (the portal is there but no keys
// are bound: the person declined, or chose none yet) or "unavailable" (no portal offers it,
// or it did not answer in time).
struct ShortcutNotice {
  std::string state;
  std::string trigger;
  bool operator==(const ShortcutNotice&) const = default;
};

// Called with the activation token the portal sent with the press, when it sent one.
using ShortcutPressed = std::function<void(const std::optional<std::string>& token)>;
using ShortcutNoticeHandler = std::function<void(const ShortcutNotice&)>;

// The shortcut of one process. Everything runs on the main thread and nothing waits: each call
// to the portal is asynchronous, and a portal that does not answer a call or a request within
// 5 s counts as none (said once on standard error). It refers to itself from its
// calls, so it stays where it was made for the rest of the run.
class GlobalShortcut {
 public:
  GlobalShortcut(ShortcutPressed on_pressed, ShortcutNoticeHandler on_notice);
  GlobalShortcut(const GlobalShortcut&) = delete;
  GlobalShortcut& operator=(const GlobalShortcut&) = delete;

  // Asks the desktop for the shortcut: Register (where the portal knows the host registry),
  // CreateSession, then BindShortcuts with kPreferredTrigger; the desktop may ask the person.
  // on_notice hears how it went, and again whenever the desktop changes the keys; on_pressed
  // hears each press. Does nothing while already asked.
  void start();

  // Gives the shortcut back (the session is closed) and forgets any answer still to come.
  void stop();

 private:
  struct Call;
  static void on_bus(GObject*, GAsyncResult* result, gpointer data);
  static void on_reply(GObject* source, GAsyncResult* result, gpointer data);
  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data);
  static void on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                               const gchar* signal, GVariant* parameters, gpointer data);
  static gboolean on_request_timeout(gpointer data);

  std::string next_token();
  std::string object_path(const char* kind, const std::string& token) const;
  void create_session();
  void session_created(guint32 code, GVariant* results);
  void shortcuts_bound(guint32 code, GVariant* results);
  void tell_trigger(GVariant* shortcuts);
  // Calls `method`, whose answer comes as the Response of the request that `token` names, to
  // `then`; within kRequestMs when `bounded`.
  void send_request(const char* method, GVariant* parameters, const std::string& token,
                    void (GlobalShortcut::*then)(guint32, GVariant*), bool bounded);
  void unsubscribe_request();
  void forget();
  void close_session();
  // Tells the page "unavailable", and `why` (when not null) once a run on standard error.
  void give_up(const char* why);

  ShortcutPressed on_pressed_;
  ShortcutNoticeHandler on_notice_;
  GRef<GDBusConnection> bus_;
  bool asked_ = false;
  bool complained_ = false;
  unsigned generation_ = 0;  // a call or request answering for an older start is dropped
  unsigned tokens_ = 0;
  std::string session_;
  guint request_signal_ = 0;
  guint request_timeout_ = 0;
  guint portal_signals_ = 0;
  void (GlobalShortcut::*pending_)(guint32, GVariant*) = nullptr;
};
