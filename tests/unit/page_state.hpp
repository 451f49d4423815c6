// States in the page's shape for the tests of two copies on one file.
#pragma once

#include <string>
#include <vector>

// A state in the page's shape: exchanges named by their question ("a" asks "a?", answered
// "a!") and the settings as a JSON text.
inline std::string state(const std::vector<std::string>& exchanges, const std::string& settings = R"({"model":"m"})") {
  std::string history;
  for (const std::string& e : exchanges) {
    if (!history.empty()) history += ",";
    history +=
        R"({"role":"user","parts":[{"text":")" + e + R"(?"}]},{"role":"model","parts":[{"text":")" + e + R"(!"}]})";
  }
  return R"({"chatHistory":[)" + history + R"(],"settings":)" + settings + "}";
}
