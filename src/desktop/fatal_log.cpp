#include "fatal_log.hpp"

#include <cstdio>
#include <string_view>

#include <unistd.h>

#include <glib.h>

namespace {

GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  if (level & G_LOG_LEVEL_ERROR) {
    const char* message = "The web view failed";
    for (gsize i = 0; i < count; ++i) {
      if (std::string_view(fields[i].key) == "MESSAGE" && fields[i].length < 0 && fields[i].value) {
        message = static_cast<const char*>(fields[i].value);
      }
    }
    fail_web_view(message);
  }
  return g_log_writer_default(level, fields, count, data);
}

}  // namespace

void fail_web_view(const char* description) {
  std::fprintf(stderr, "Error: %s\n", description);
  std::fflush(stderr);
  _exit(1);
}

void report_fatal_toolkit_errors() {
  static const bool installed = [] {
    g_log_set_writer_func(write_log, nullptr, nullptr);
    return true;
  }();
  (void)installed;
}
