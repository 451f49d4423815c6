// Inputs the fuzz targets in fuzz/ once broke the engine with, kept as plain unit tests so the
// fault cannot come back unnoticed between fuzzing runs. Each test names its fuzz target.
#include <string>

#include <gtest/gtest.h>

#include "assembly.hpp"

namespace {

// fuzz_assembly: a carriage return in the theme class. The HTML parser rewrites a raw CR to LF
// before the attribute is read, so the page saw another class than the one it was given; a
// character reference survives the rewrite.
TEST(FuzzFindings, CarriageReturnInThemeSurvivesTheAttribute) {
  const std::string page = assemble_page("<body class='default'>", "a\rb\r\nc", "", "{}");
  EXPECT_EQ(page, "<body class='a&#13;b&#13;\nc'>");
}

}  // namespace
