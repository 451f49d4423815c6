// Keeping the popup ready: when the page asks for it, closing the popup hides it instead of
// ending the process, and a later start finds it on the ready socket and has it shown again.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <sys/types.h>

#include "fd.hpp"
#include "ready_link.hpp"

// One start's copy kept ready. It refers to itself from the loop's sources, so it stays where
// it was made, for the rest of the run, like the window it refers to.
class ReadyPopup {
 public:
  // on_hidden(true) follows each hiding of the popup, on_hidden(false) each showing, once the
  // window is presented.
  ReadyPopup(ReadyLaunch launch, std::function<void(bool hidden)> on_hidden);
  ~ReadyPopup();
  ReadyPopup(const ReadyPopup&) = delete;
  ReadyPopup& operator=(const ReadyPopup&) = delete;

  // Remembers the popup's window, before the web view exists. Nothing listens until
  // keep_ready(true).
  void attach(GtkWindow* window);

  // On: listens on the ready socket (where there is a runtime directory to hold it); a later
  // start then shows a hidden popup (with that start's activation token), hides a showing one, or ends this copy when its page
  // cannot take that start's launch. Off: stops listening, so the next close ends the process.
  // Does nothing before attach.
  void keep_ready(bool on);

  // The popup's close (the window manager's, or the page's window.close()): hides the window
  // when the copy is kept ready and a later start can still find it, else ends the process
  // with status 0 at once.
  void close();

  // Called with each show, before the window is placed and shown: the show goes on once the
  // hook calls what it was given (at once, or a little later). Without a hook it goes on at once.
  void before_show(std::function<void(std::function<void()>)> hook);

  // What a launcher start does to the popup, for the desktop's global shortcut: a showing popup
  // hides, a hidden one shows beside the pointer, taking the keyboard with `token` when there
  // is one. Does nothing before attach.
  void toggle(const std::optional<std::string>& token);

 private:
  // A connection whose request has not all arrived yet (ready_popup.cpp).
  struct Caller;
  static gboolean on_connection(gint listener, GIOCondition, gpointer self);
  static gboolean on_caller_readable(gint fd, GIOCondition, gpointer caller);
  static gboolean on_caller_deadline(gpointer caller);
  void add_caller(FileDescriptor connection);
  void drop_caller(Caller* caller);
  void serve(int fd, const ShowRequest& request);
  // The window that shows the popup: a layer popup that popped out shows in a toplevel.
  GtkWindow* shown_window() const;
  void hide();
  void show(const std::optional<LaunchPosition>& position, const std::optional<std::string>& token);
  void stop_listening();

  GtkWindow* window_ = nullptr;
  ReadyLaunch launch_;
  std::function<void(bool)> on_hidden_;
  std::string context_;  // the launch's, once listening
  FileDescriptor listener_;
  ino_t inode_ = 0;
  guint source_ = 0;
  std::list<std::unique_ptr<Caller>> callers_;  // oldest first
  std::function<void(std::function<void()>)> before_show_;
};
