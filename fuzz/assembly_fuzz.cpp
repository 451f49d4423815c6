// Page assembly as a property: whatever the launch arguments and the catalogue texts hold, the
// assembled page keeps its shape (no inserted text ends a script element or the body's class
// attribute), every script parses in a real JavaScriptCore, and `translator` and `sysVars`
// come out as exactly the values that went in (`storage` is served apart, so stays undefined).
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <jsc/jsc.h>

#include "assembly.hpp"
#include "fuzz_support.hpp"
#include "glib_handles.hpp"
#include "localisation.hpp"
#include "text.hpp"

namespace {

// The three markers, each where the real template keeps it (the state is no longer written in).
constexpr std::string_view kHead = "<!DOCTYPE html><html><head><script>";
constexpr std::string_view kTemplate = "<!DOCTYPE html><html><head><script>let translator;\n"
                                       "function translate(text) { return translator[text] ?? text; }\n"
                                       "</script></head>\n<body class='default'><script>// MARK: System Variables\n"
                                       "var sysVars;\nvar storage;\n</script></body></html>";
constexpr std::string_view kAfterHeadScript = "</script></head>\n<body class='";
constexpr std::string_view kAfterClass = "'><script>";
constexpr std::string_view kTail = "</script></body></html>";

JSCVirtualMachine* machine = nullptr;

// In an object literal "__proto__" sets the prototype instead of making a member; no page
// text or launch variable the program knows uses that name, so it is kept out of the inputs.
std::string member_name(std::string text) {
  if (text == "__proto__") text.insert(0, "_");
  return text;
}

std::string some_text(FuzzedDataProvider& in, std::size_t max) {
  return to_valid_utf8(in.ConsumeRandomLengthString(max));
}

// A process argument is a C string: it can hold anything but NUL.
std::string some_argument(FuzzedDataProvider& in) {
  std::string text = some_text(in, 40);
  std::erase(text, '\0');
  return text;
}

// HTML's reading of an attribute value, limited to the references an escaper may write; a
// "&" that starts anything else would be read by the browser in ways we did not mean.
std::optional<std::string> decode_attribute(std::string_view raw) {
  static const std::map<std::string_view, std::string_view> kNamed{
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
  // The input stream's own rewriting comes first: line breaks become LF, NUL becomes U+FFFD.
  std::string stream;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      stream += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else if (raw[i] == '\0') {
      stream += "\xEF\xBF\xBD";
    } else {
      stream += raw[i];
    }
  }
  raw = stream;
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '&') {
      out += raw[i++];
      continue;
    }
    const std::size_t end = raw.find(';', i);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view ref = raw.substr(i, end + 1 - i);
    if (auto named = kNamed.find(ref); named != kNamed.end()) {
      out += named->second;
    } else if (ref.size() > 3 && ref[1] == '#') {
      const bool hex = ref[2] == 'x' || ref[2] == 'X';
      const std::string digits(ref.substr(hex ? 3 : 2, ref.size() - (hex ? 4 : 3)));
      if (digits.empty() || digits.size() > 6 ||
          digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) {
        return std::nullopt;
      }
      const unsigned long code = std::stoul(digits, nullptr, hex ? 16 : 10);
      if (code == 0 || code >= 0x80) return std::nullopt;  // the escaper only needs ASCII
      out += static_cast<char>(code);
    } else {
      return std::nullopt;
    }
    i = end + 1;
  }
  return out;
}

// Cuts `page` at `piece`, which must stand exactly at the front.
bool take(std::string_view& page, std::string_view piece) {
  if (page.substr(0, piece.size()) != piece) return false;
  page.remove_prefix(piece.size());
  return true;
}

// Script data up to the next "<": inserted text never holds one, so the element ends where
// the template says and the tokenizer never enters its escaped states. Nor may it hold a
// CR or a NUL, which the browser would rewrite before the script engine sees them.
std::string_view script_data(std::string_view& page) {
  const std::size_t end = page.find('<');
  FUZZ_REQUIRE(end != std::string_view::npos);
  const std::string_view data = page.substr(0, end);
  FUZZ_REQUIRE(data.find('\r') == std::string_view::npos);
  FUZZ_REQUIRE(data.find('\0') == std::string_view::npos);
  page.remove_prefix(end);
  return data;
}

void run_script(JSCContext* context, std::string_view script) {
  const auto result =
      GRef<JSCValue>::adopt(jsc_context_evaluate(context, script.data(), static_cast<gssize>(script.size())));
  if (JSCException* exception = jsc_context_get_exception(context)) {
    std::fprintf(stderr, "script threw: %s\n", jsc_exception_get_message(exception));
    ::fuzz::fail("an assembled script must run", __FILE__, __LINE__);
  }
}

// The value of an expression that yields a string (JSON.stringify's, so free of NULs).
std::string string_of(JSCContext* context, const char* expression) {
  const auto result = GRef<JSCValue>::adopt(jsc_context_evaluate(context, expression, -1));
  FUZZ_REQUIRE(jsc_context_get_exception(context) == nullptr);
  FUZZ_REQUIRE(jsc_value_is_string(result.get()));
  GChars text(jsc_value_to_string(result.get()));
  return text.get();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  machine = jsc_virtual_machine_new();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);

  std::vector<std::string> args;
  for (int n = in.ConsumeIntegralInRange<int>(1, 7); n > 0; --n) args.push_back(some_argument(in));
  nlohmann::json want_sys_vars = nlohmann::json::object();
  for (const std::string& arg : args) {
    const std::size_t first = arg.find('=');
    if (first == std::string::npos) continue;
    const std::string key = arg.substr(0, first);
    if (key == "__proto__") return 0;  // see member_name
    const std::string rest = arg.substr(first + 1);
    want_sys_vars[key] = rest.substr(0, rest.find('='));
  }

  CatalogueMap catalogue;
  for (int n = in.ConsumeIntegralInRange<int>(0, 6); n > 0; --n) {
    std::string key = member_name(some_text(in, 40));
    catalogue[key] = some_text(in, 40);
  }
  nlohmann::json want_translator = nlohmann::json::object();
  const auto with_breaks = [](std::string text) {
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 4)) {
      text.replace(at, 1, "<br>");
    }
    return text;
  };
  for (const auto& [key, value] : catalogue) {
    if (key.empty()) continue;
    const std::string shown_key = with_breaks(key);
    if (shown_key == "__proto__") return 0;
    want_translator[shown_key] = with_breaks(value);
  }

  const LaunchArguments launch = parse_launch_arguments(args);
  const std::string theme = launch.theme;
  const std::string page =
      assemble_page(kTemplate, theme, translator_table_text(catalogue), sys_vars_text(launch.variables));

  // The shape: template text and inserted text alternate exactly as the template has them.
  std::string_view rest = page;
  FUZZ_REQUIRE(take(rest, kHead));
  const std::string_view head_script = script_data(rest);
  FUZZ_REQUIRE(take(rest, kAfterHeadScript));
  const std::size_t quote = rest.find('\'');
  FUZZ_REQUIRE(quote != std::string_view::npos);
  const auto shown_theme = decode_attribute(rest.substr(0, quote));
  if (!shown_theme || *shown_theme != theme) {
    std::fprintf(stderr, "theme %s\nattribute %s\n", nlohmann::json(theme).dump().c_str(),
                 nlohmann::json(std::string(rest.substr(0, quote))).dump().c_str());
  }
  FUZZ_REQUIRE(shown_theme.has_value() && *shown_theme == theme);
  rest.remove_prefix(quote);
  FUZZ_REQUIRE(take(rest, kAfterClass));
  const std::string_view body_script = script_data(rest);
  FUZZ_REQUIRE(rest == kTail);

  // The values, as the page's own scripts will see them.
  const auto context = GRef<JSCContext>::adopt(jsc_context_new_with_virtual_machine(machine));
  run_script(context.get(), head_script);
  run_script(context.get(), body_script);
  FUZZ_REQUIRE(nlohmann::json::parse(string_of(context.get(), "JSON.stringify(translator)")) == want_translator);
  FUZZ_REQUIRE(nlohmann::json::parse(string_of(context.get(), "JSON.stringify(sysVars)")) == want_sys_vars);
  FUZZ_REQUIRE(string_of(context.get(), "typeof storage") == "undefined");
  for (const auto& [key, value] : want_translator.items()) {
    // `translate` finds every listed text under exactly its key.
    // Stringified, since a C string from the engine would end at a NUL in the text.
    const std::string call = "JSON.stringify(translate(" + nlohmann::json(key).dump() + "))";
    FUZZ_REQUIRE(nlohmann::json::parse(string_of(context.get(), call.c_str())) == value);
  }
  return 0;
}
