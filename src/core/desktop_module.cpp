#include "desktop_module.hpp"

#include <climits>
#include <cstdio>
#include <optional>

#include <dlfcn.h>
#include <unistd.h>

// The library folder relative to the program folder of an installation; set by the build.
#ifndef MURMEL_MODULE_FROM_BIN
#define MURMEL_MODULE_FROM_BIN "../lib/murmel"
#endif

namespace {

// The running program's file, links resolved, as the kernel knows it.
std::optional<std::string> own_program_path() {
  char buffer[PATH_MAX];
  const ssize_t got = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (got <= 0 || static_cast<std::size_t>(got) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(got));
}

}  // namespace

std::vector<std::string> desktop_module_candidates(std::string_view program_path, std::string_view from_bin) {
  if (program_path.empty() || program_path.front() != '/') return {};
  const std::string folder(program_path.substr(0, program_path.rfind('/') + 1));
  std::vector<std::string> candidates{folder + kDesktopModule};
  if (!from_bin.empty()) {
    std::string below = folder + std::string(from_bin);
    if (below.back() != '/') below += '/';
    candidates.push_back(below + kDesktopModule);
  }
  return candidates;
}

int run_desktop(const DesktopLaunch& launch) {
  const auto program = own_program_path();
  if (!program) {
    std::fprintf(stderr, "Error: cannot find the program's own file to load %s beside it\n", kDesktopModule);
    return 1;
  }
  // Never closed: the event loop runs in it until the process ends. Bound as the toolkit would
  // be if linked: lazily, and its libraries in the global scope, where GTK looks names up in
  // the program (g_module_open(NULL)); the module itself exports only its entry. A name with
  // a slash is loaded from there alone, never searched for.
  void* module = nullptr;
  std::string why;
  for (const std::string& candidate : desktop_module_candidates(*program, MURMEL_MODULE_FROM_BIN)) {
    module = ::dlopen(candidate.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    if (module) break;
    const char* error = ::dlerror();
    why += why.empty() ? "" : "; ";
    why += error ? error : candidate;
  }
  const auto entry = module ? reinterpret_cast<DesktopEntry>(::dlsym(module, kDesktopEntry)) : nullptr;
  if (!entry) {
    if (module) {
      const char* error = ::dlerror();
      why = error ? error : "the desktop module has no entry";
    }
    std::fprintf(stderr, "Error: %s\n", why.c_str());
    return 1;
  }
  return entry(&launch);
}
