#include "desktop_module.hpp"

#include <gtest/gtest.h>

TEST(DesktopModule, LookedUpByFullPathBesideTheProgramThenInstalled) {
  struct Row {
    const char* program;
    const char* from_bin;
    std::vector<std::string> want;
  };
  // clang-format off
  const Row rows[] = {
      {"/src/build/murmel", "../lib/murmel", {"/src/build/murmel-desktop.so", "/src/build/../lib/murmel/murmel-desktop.so"}},
      {"/usr/bin/murmel", "../lib/x86_64-linux-gnu/murmel/",
       {"/usr/bin/murmel-desktop.so", "/usr/bin/../lib/x86_64-linux-gnu/murmel/murmel-desktop.so"}},
      {"/murmel", "", {"/murmel-desktop.so"}},
      // Never a name the loader would search for, nor one relative to the current folder.
      {"murmel", "../lib/murmel", {}},
      {"", "../lib/murmel", {}},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(r.program);
    EXPECT_EQ(desktop_module_candidates(r.program, r.from_bin), r.want);
  }
}
