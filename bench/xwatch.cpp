// Starts a program and watches its top-level window from outside, through the X server only:
// when it is mapped, every size it takes afterwards and its first contentful paint, each with
// the time since exec. Nothing in the watched program is instrumented, so murmel and its floor
// are timed alike.
//
// usage: murmel_xwatch [--height H] [--quiet MS] [--timeout MS] [--paint] -- PROGRAM [ARG...]
//   Done when the window first reaches height H (or, without --height, when its size has not
//   changed for MS after a first change), and with --paint not before its first contentful
//   paint; watching goes on for MS after that to catch late changes. Prints one JSON line, then
//   keeps the program running until standard input is closed, so the caller can measure it;
//   then kills it (SIGKILL) and reaps it.
//
// The first contentful paint ("paint_ms", -1 when none was seen) is the first moment the
// window's pixels are not all one value: the X server reports each drawing into the window
// (XDamage), and after each report the window's image is read back. A window that only has its
// background cleared (see-through or the theme's colour) is one value; the page's first frame
// with anything drawn on it (a field, a line of text) is not.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

namespace {

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Options {
  int height = -1;
  double quiet_ms = 1000.0;
  double timeout_ms = 60000.0;
  bool paint = false;
  char** program = nullptr;
};

bool parse_options(int argc, char** argv, Options& out) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--" && i + 1 < argc) {
      out.program = argv + i + 1;
      return true;
    }
    if (arg == "--paint") {
      out.paint = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    if (arg == "--height") {
      out.height = std::atoi(argv[++i]);
    } else if (arg == "--quiet") {
      out.quiet_ms = std::atof(argv[++i]);
    } else if (arg == "--timeout") {
      out.timeout_ms = std::atof(argv[++i]);
    } else {
      return false;
    }
  }
  return false;
}

long window_pid(Display* dpy, Window w) {
  static const Atom net_wm_pid = XInternAtom(dpy, "_NET_WM_PID", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(dpy, w, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    if (type == XA_CARDINAL && format == 32 && count == 1) pid = *reinterpret_cast<long*>(data);
    XFree(data);
  }
  return pid;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }  // windows vanish while we look

// Whether the window's image holds more than one pixel value: anything drawn beyond a cleared
// background. False when the image cannot be read (the window is gone or not viewable).
bool has_content(Display* dpy, Window w, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  XImage* image =
      XGetImage(dpy, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return false;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool content = false;
  for (int y = 0; y < height && !content; ++y) {
    for (int x = 0; x < width; ++x) {
      if (XGetPixel(image, x, y) != first) {
        content = true;
        break;
      }
    }
  }
  XDestroyImage(image);
  return content;
}

struct Change {
  double ms;
  int width;
  int height;
};

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse_options(argc, argv, opt)) {
    std::fputs("usage: murmel_xwatch [--height H] [--quiet MS] [--timeout MS] -- PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fputs("murmel_xwatch: cannot open the display\n", stderr);
    return 2;
  }
  XSetErrorHandler(ignore_x_errors);
  const int xfd = ConnectionNumber(dpy);
  fcntl(xfd, F_SETFD, FD_CLOEXEC);
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  int damage_event = 0;
  int damage_error = 0;
  if (opt.paint && !XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
    std::fputs("murmel_xwatch: the X server has no DAMAGE extension\n", stderr);
    return 2;
  }
  XSync(dpy, False);

  const double start = now_ms();
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    execvp(opt.program[0], opt.program);
    std::fprintf(stderr, "murmel_xwatch: cannot run %s: %s\n", opt.program[0], std::strerror(errno));
    _exit(127);
  }

  std::set<Window> candidates;
  Window popup = None;
  double map_ms = -1.0;
  double done_ms = -1.0;
  double last_change_ms = -1.0;
  double paint_ms = -1.0;
  Damage damage = None;
  int width = 0;
  int height = 0;
  std::vector<Change> changes;
  bool exited = false;

  for (;;) {
    const double t = now_ms() - start;
    if (t > opt.timeout_ms) break;
    const bool painted = !opt.paint || paint_ms >= 0;
    if (done_ms >= 0 && painted && t > std::max(done_ms, paint_ms) + opt.quiet_ms) break;
    if (opt.height < 0 && last_change_ms >= 0 && t > last_change_ms + opt.quiet_ms && done_ms < 0) {
      done_ms = last_change_ms;
      if (painted) break;
    }
    if (XPending(dpy) == 0) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        break;
      }
      pollfd p{xfd, POLLIN, 0};
      poll(&p, 1, 20);
      continue;
    }
    XEvent ev;
    XNextEvent(dpy, &ev);
    const double at = now_ms() - start;
    if (opt.paint && ev.type == damage_event + XDamageNotify) {
      const auto& notice = reinterpret_cast<const XDamageNotifyEvent&>(ev);
      if (notice.drawable != popup || paint_ms >= 0) continue;
      // Take the reported area first, so a drawing that lands while the image is read is
      // reported again.
      XDamageSubtract(dpy, damage, None, None);
      if (has_content(dpy, popup, width, height)) {
        paint_ms = at;
        XDamageDestroy(dpy, damage);
        damage = None;
      }
      continue;
    }
    switch (ev.type) {
      case CreateNotify:
        if (ev.xcreatewindow.parent == DefaultRootWindow(dpy) && !ev.xcreatewindow.override_redirect) {
          candidates.insert(ev.xcreatewindow.window);
          XSelectInput(dpy, ev.xcreatewindow.window, StructureNotifyMask);
        }
        break;
      case MapNotify: {
        const Window w = ev.xmap.window;
        if (popup != None || !candidates.count(w) || window_pid(dpy, w) != pid) break;
        popup = w;
        map_ms = at;
        XWindowAttributes attrs{};
        if (XGetWindowAttributes(dpy, w, &attrs)) {
          width = attrs.width;
          height = attrs.height;
        }
        if (opt.paint) {
          damage = XDamageCreate(dpy, w, XDamageReportNonEmpty);
          // What was drawn before the watch began (between the map and now) is read at once.
          if (has_content(dpy, w, width, height)) {
            paint_ms = at;
            XDamageDestroy(dpy, damage);
            damage = None;
          }
        }
        if (opt.height >= 0 && height == opt.height && done_ms < 0) done_ms = at;
        break;
      }
      case ConfigureNotify: {
        if (ev.xconfigure.window != popup || popup == None) break;
        if (ev.xconfigure.width == width && ev.xconfigure.height == height) break;
        width = ev.xconfigure.width;
        height = ev.xconfigure.height;
        changes.push_back({at, width, height});
        last_change_ms = at;
        if (opt.height >= 0 && height == opt.height && done_ms < 0) done_ms = at;
        break;
      }
      default: break;
    }
  }

  std::string changes_json;
  for (const Change& c : changes) {
    if (!changes_json.empty()) changes_json += ",";
    char item[96];
    std::snprintf(item, sizeof item, "[%.3f,%d,%d]", c.ms, c.width, c.height);
    changes_json += item;
  }
  std::printf("{\"ok\":%s,\"start_ms\":%.3f,\"pid\":%d,\"exited\":%s,\"map_ms\":%.3f,\"paint_ms\":%.3f,\"done_ms\":%."
              "3f,\"width\":%d,\"height\":%d,"
              "\"changes\":[%s]}\n",
              done_ms >= 0 ? "true" : "false", start, static_cast<int>(pid), exited ? "true" : "false", map_ms,
              paint_ms, done_ms, width, height, changes_json.c_str());
  std::fflush(stdout);

  // Hold the program until the caller has measured it.
  char buffer[256];
  while (!exited && read(STDIN_FILENO, buffer, sizeof buffer) > 0) {}
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  XCloseDisplay(dpy);
  return 0;
}
