// What every fuzz target needs: a loud failure, a private directory, and file helpers that
// stay out of the way of the code under test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "cipher.hpp"

namespace fuzz {

// A broken property is a finding like any crash: libFuzzer saves the input on abort().
[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "\nPROPERTY BROKEN at %s:%d: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_REQUIRE(cond)                                \
  do {                                                    \
    if (!(cond)) ::fuzz::fail(#cond, __FILE__, __LINE__); \
  } while (false)

// Test settings only; the installation's own key never appears in a fuzz target.
inline const StorageKey kKey = storage_bytes<32>("Fz0123456789abcdefABCDEFghijKLMN");
inline const StorageIv kIv = storage_bytes<16>("fz0123456789abcd");

// One directory per process under TMPDIR, removed when the process ends normally.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(std::string_view name) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    path_ = base / ("murmel-fuzz-" + std::string(name) + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(path_, ec);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Names of every entry, so a target can prove nothing was left behind or created.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  void clear() const {
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      std::filesystem::remove_all(entry.path());
    }
  }

 private:
  std::filesystem::path path_;
};

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  FUZZ_REQUIRE(out.good());
}

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace fuzz
