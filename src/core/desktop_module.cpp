#include "desktop_module.hpp"

#include <cstdio>

#include <dlfcn.h>

int run_desktop(const DesktopLaunch& launch) {
  // Never closed: the event loop runs in it until the process ends. Bound as the toolkit would
  // be if linked: lazily, and its libraries in the global scope, where GTK looks names up in
  // the program (g_module_open(NULL)); the module itself exports only its entry.
  void* module = ::dlopen(kDesktopModule, RTLD_LAZY | RTLD_GLOBAL);
  const auto entry = module ? reinterpret_cast<DesktopEntry>(::dlsym(module, kDesktopEntry)) : nullptr;
  if (!entry) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "Error: %s\n", why ? why : "the desktop module has no entry");
    return 1;
  }
  return entry(&launch);
}
