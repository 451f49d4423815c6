#include "desktop_module.hpp"

#include <cstdio>

#include <dlfcn.h>

int run_desktop(const DesktopLaunch& launch) {
  // Never closed: the event loop runs in it until the process ends.
  void* module = ::dlopen(kDesktopModule, RTLD_NOW | RTLD_LOCAL);
  const auto entry = module ? reinterpret_cast<DesktopEntry>(::dlsym(module, kDesktopEntry)) : nullptr;
  if (!entry) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "Error: %s\n", why ? why : "the desktop module has no entry");
    return 1;
  }
  return entry(&launch);
}
