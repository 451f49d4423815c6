// What the engine does with one "storeText=" message carrying a 1 MiB page state, step by step:
// the text out of the script value, the message's parse (its UTF-8 check and copy), the
// encryption, the file write, and the whole handler path. The state is shaped like a real one
// (a long history with code and some text beyond Latin-1, which makes the script's string one
// of 16-bit units, as the page's is).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <jsc/jsc.h>

#include "cipher.hpp"
#include "glib_handles.hpp"
#include "page_messages.hpp"
#include "storage.hpp"

namespace {

constexpr std::size_t kStateSize = 1024 * 1024;
constexpr int kPictures = 10;
constexpr std::size_t kPictureSize = 3000000;
constexpr StorageKey kKey = storage_bytes<32>("Bench0key0for0the0save0path00000");
constexpr StorageIv kIv = storage_bytes<16>("bench0iv00000000");

// A page state of exactly kStateSize bytes: history entries until full, padded in the last.
std::string make_state() {
  const std::string question =
      "Wie sortiere ich eine Liste in C++ absteigend, ohne sie zu kopieren? \u00e4\u00f6\u00fc";
  const std::string answer =
      "Mit `std::sort` und `std::greater`:\\n\\n```cpp\\n#include <algorithm>\\n#include <functional>\\n"
      "std::sort(v.begin(), v.end(), std::greater<>{});\\n```\\n\\nDas sortiert **an Ort und Stelle**; "
      "`std::ranges::sort(v, std::greater{})` tut dasselbe. \u2014 Komplexit\u00e4t O(n log n).";
  const std::string tail =
      "],\"settings\":{\"apiKey\":\"AIzaSyBench\",\"model\":\"gemini-flash-latest\",\"theme\":\"dark\"}}";
  std::string state = "{\"chatHistory\":[";
  const auto entry = [](const char* role, const std::string& text) {
    return std::string("{\"role\":\"") + role + "\",\"parts\":[{\"text\":\"" + text + "\"}]}";
  };
  bool first = true;
  for (;;) {
    std::string pair = (first ? "" : ",") + entry("user", question) + "," + entry("model", answer);
    if (state.size() + pair.size() + tail.size() > kStateSize) break;
    state += pair;
    first = false;
  }
  // Pad the last answer so the state is exactly 1 MiB.
  state.insert(state.size() - 4, kStateSize - state.size() - tail.size(), 'x');
  state += tail;
  if (state.size() != kStateSize) std::abort();
  return state;
}

// The message exactly as the page posts it: the state's JSON text itself.
std::string make_message(const std::string& state) { return "storeText=" + state; }

// A page state whose one question asks about ten pictures of 3 MB each, as the page keeps them:
// base64 in inlineData parts. Random bytes stand in for a photograph, which does not compress.
std::string make_pictures_state() {
  std::string state = "{\"chatHistory\":[{\"role\":\"user\",\"parts\":[";
  std::uint64_t seed = 88172645463325252ULL;
  std::vector<guchar> picture(kPictureSize);
  for (int n = 0; n < kPictures; n++) {
    for (guchar& byte : picture) {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      byte = static_cast<guchar>(seed);
    }
    const GChars data{g_base64_encode(picture.data(), picture.size())};
    state += std::string("{\"inlineData\":{\"mimeType\":\"image/jpeg\",\"data\":\"") + data.get() + "\"}},";
  }
  state += "{\"text\":\"Which of these is sharpest?\"}]},{\"role\":\"model\",\"parts\":[{\"text\":\"The third.\"}]}],"
           "\"settings\":{\"apiKey\":\"AIzaSyBench\",\"model\":\"gemini-flash-latest\",\"theme\":\"dark\"}}";
  return state;
}

const std::string& state() {
  static const std::string s = make_state();
  return s;
}
const std::string& message() {
  static const std::string m = make_message(state());
  return m;
}
const std::string& pictures_message() {
  static const std::string m = make_message(make_pictures_state());
  return m;
}

Bytes state_bytes() { return Bytes(state().begin(), state().end()); }

void report(benchmark::State& s) {
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations()) * static_cast<std::int64_t>(kStateSize));
  s.counters["message_bytes"] = static_cast<double>(message().size());
}

// Where the storage file goes: tmpfs (where fsync has nothing to wait for) or the disk.
std::string storage_dir(bool on_disk) {
  static std::string dirs[2];
  std::string& dir = dirs[on_disk ? 1 : 0];
  if (dir.empty()) {
    const char* base = on_disk
                           ? (std::getenv("MURMEL_BENCH_DISK_DIR") ? std::getenv("MURMEL_BENCH_DISK_DIR") : "/var/tmp")
                           : "/dev/shm";
    std::string pattern = std::string(base) + "/murmel-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
  }
  return dir;
}

// The handler receives the message as a script value and copies it out as UTF-8.
void BM_TextFromScriptValue(benchmark::State& s) {
  const auto context = GRef<JSCContext>::adopt(jsc_context_new());
  const auto value = GRef<JSCValue>::adopt(jsc_value_new_string(context.get(), message().c_str()));
  for (auto _ : s) {
    const GChars text{jsc_value_to_string(value.get())};
    benchmark::DoNotOptimize(text.get());
  }
  report(s);
}

void BM_Parse(benchmark::State& s) {
  for (auto _ : s) {
    auto parsed = parse_page_message(message());
    if (!parsed || std::get<StoreMessage>(*parsed).bytes.size() != kStateSize) s.SkipWithError("bad parse");
    benchmark::DoNotOptimize(parsed);
  }
  report(s);
}

void BM_Encrypt(benchmark::State& s) {
  const Bytes plain = state_bytes();
  for (auto _ : s) {
    Bytes cipher = encrypt(kIv, kKey, plain);
    benchmark::DoNotOptimize(cipher.data());
  }
  report(s);
}

void BM_ParseEncrypt(benchmark::State& s) {
  for (auto _ : s) {
    const auto parsed = parse_page_message(message());
    Bytes cipher = encrypt(kIv, kKey, std::get<StoreMessage>(*parsed).bytes);
    benchmark::DoNotOptimize(cipher.data());
  }
  report(s);
}

void BM_SaveStorage(benchmark::State& s) {
  const bool on_disk = s.range(0) != 0;
  const std::string path = storage_dir(on_disk) + "/lstr.strg";
  const Bytes cipher = encrypt(kIv, kKey, state_bytes());
  for (auto _ : s) {
    if (!save_storage(cipher, path)) s.SkipWithError("save failed");
  }
  s.SetLabel(on_disk ? "disk" : "tmpfs");
  report(s);
}

// The handler's whole path for one message, as the web view hands it over.
void BM_WholeStore(benchmark::State& s) {
  const bool on_disk = s.range(0) != 0;
  const StorageTarget target{storage_dir(on_disk) + "/lstr.strg", kKey, kIv};
  const PopupWindowOps no_window{};
  SaveReporter saves;
  for (auto _ : s) {
    if (const auto parsed = parse_page_message(message())) dispatch_page_message(*parsed, no_window, target, saves);
  }
  s.SetLabel(on_disk ? "disk" : "tmpfs");
  report(s);
}

// Everything the engine does for one message: the text out of the script value, the parse,
// the encryption and the file.
void BM_WholeFromScriptValue(benchmark::State& s) {
  const bool on_disk = s.range(0) != 0;
  const StorageTarget target{storage_dir(on_disk) + "/lstr.strg", kKey, kIv};
  const PopupWindowOps no_window{};
  SaveReporter saves;
  const auto context = GRef<JSCContext>::adopt(jsc_context_new());
  const auto value = GRef<JSCValue>::adopt(jsc_value_new_string(context.get(), message().c_str()));
  for (auto _ : s) {
    const GChars text{jsc_value_to_string(value.get())};
    if (const auto parsed = parse_page_message(text.get())) dispatch_page_message(*parsed, no_window, target, saves);
  }
  s.SetLabel(on_disk ? "disk" : "tmpfs");
  report(s);
}

// The same for a state with ten 3 MB pictures (some 40 MB of text).
void BM_WholeFromScriptValuePictures(benchmark::State& s) {
  const bool on_disk = s.range(0) != 0;
  const StorageTarget target{storage_dir(on_disk) + "/lstr.strg", kKey, kIv};
  const PopupWindowOps no_window{};
  SaveReporter saves;
  const auto context = GRef<JSCContext>::adopt(jsc_context_new());
  const auto value = GRef<JSCValue>::adopt(jsc_value_new_string(context.get(), pictures_message().c_str()));
  std::size_t saved = 0;
  for (auto _ : s) {
    const GChars text{jsc_value_to_string(value.get())};
    if (const auto parsed = parse_page_message(text.get())) {
      saved = std::get<StoreMessage>(*parsed).bytes.size();
      dispatch_page_message(*parsed, no_window, target, saves);
    }
  }
  s.SetLabel(on_disk ? "disk" : "tmpfs");
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations()) * static_cast<std::int64_t>(saved));
  s.counters["state_bytes"] = static_cast<double>(saved);
  s.counters["message_bytes"] = static_cast<double>(pictures_message().size());
}

void remove_dirs() {
  for (bool on_disk : {false, true}) {
    const std::string dir = storage_dir(on_disk);
    std::remove((dir + "/lstr.strg").c_str());
    rmdir(dir.c_str());
  }
}

}  // namespace

BENCHMARK(BM_TextFromScriptValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveStorage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeStore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeFromScriptValue)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeFromScriptValuePictures)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  remove_dirs();
  return 0;
}
