#include "assembly.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "js_eval.hpp"

namespace {

using nlohmann::ordered_json;

std::string sys_vars_of(const std::vector<std::string>& args) {
  return sys_vars_text(parse_launch_arguments(args).variables);
}

TEST(SysVars, OrdinaryInputStaysAsWritten) {
  EXPECT_EQ(sys_vars_of({"murmel"}), "{}");
  EXPECT_EQ(sys_vars_of({"murmel", "dark", "userName=me", "settings=1"}), "{userName: \"me\",settings: \"1\",}");
  EXPECT_EQ(sys_vars_of({"prog=x", "a=b=c", "settings="}), "{prog: \"x\",a: \"b\",settings: \"\",}");
}

// Whatever the launch arguments hold, the text parses and yields exactly key -> value.
TEST(SysVars, HostileArgumentsEvaluateToThemselves) {
  const std::vector<std::string> args{
      "murmel",
      "theme=with\"quote",
      "back=slash\\n\\",
      "lines=one\ntwo\rthree\t",
      "sep=\xE2\x80\xA8 and \xE2\x80\xA9",
      "close=</script><script>alert(1)</script>",
      "marker=var storage;",
      "comment=<!-- x",
      "=empty key",
      "has blank=1",
      "dash-key=2",
      "9digit=3",
      "\"quoted\"=4",
      "ctrl=\x01\x1f",
      "userName=first",
      "userName=second",
  };
  ordered_json want = ordered_json::object();
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const std::size_t eq = a.find('=');
    std::string value = a.substr(eq + 1);
    want[a.substr(0, eq)] = value.substr(0, value.find('='));
  }
  const JsResult got = evaluate_js("var sysVars=" + sys_vars_of(args) + ";", "sysVars");
  ASSERT_TRUE(got.value) << got.exception;
  EXPECT_EQ(ordered_json::parse(*got.value), want);
}

TEST(ThemeClass, FromArgumentOne) {
  EXPECT_EQ(parse_launch_arguments({"murmel"}).theme, "default");
  EXPECT_EQ(parse_launch_arguments({"murmel", "dark"}).theme, "dark");
  EXPECT_EQ(parse_launch_arguments({"murmel", ""}).theme, "");
}

TEST(AssemblePage, ReplacesMarkersOfTheTemplateOnly) {
  const std::string tmpl =
      "<body class='default'>\n<script>let translator;</script>\n<script>var sysVars;\nvar storage;</script>";
  const std::string page = assemble_page(tmpl, "dark", "\"a\": \"b\",\n", "{x: \"var sysVars;\",}");
  EXPECT_EQ(page, "<body class='dark'>\n<script>const translator={\"a\": \"b\",\n};</script>\n"
                  "<script>var sysVars={x: \"var sysVars;\",};\nvar storage;</script>");
}

TEST(AssemblePage, EveryOccurrenceAndMissingMarkers) {
  EXPECT_EQ(assemble_page("var sysVars; var sysVars;", "t", "", "{}"), "var sysVars={}; var sysVars={};");
  EXPECT_EQ(assemble_page("no markers here", "t", "x", "{}"), "no markers here");
}

TEST(AssemblePage, ThemeIsEscapedForTheAttribute) {
  const std::string page = assemble_page("<body class='default'>", "x' onload='alert(1)\"<>&", "", "{}");
  EXPECT_EQ(page, "<body class='x&#39; onload=&#39;alert(1)&quot;&lt;&gt;&amp;'>");
}

// The assembled script yields exactly the translations and launch variables, with text that
// would end the script element kept harmless; the stored state is not in the page.
TEST(AssemblePage, ScriptsYieldTheGivenValues) {
  const std::string tmpl = "let translator;\nvar sysVars;\nvar storage;";
  const std::string page =
      assemble_page(tmpl, "default", "\"k\": \"v\",\n", sys_vars_of({"murmel", "userName=</script>"}));
  EXPECT_EQ(page.find("</script"), std::string::npos);
  const JsResult got = evaluate_js(page, "[translator, sysVars, typeof storage]");
  ASSERT_TRUE(got.value) << got.exception;
  const ordered_json want =
      ordered_json::array({ordered_json{{"k", "v"}}, ordered_json{{"userName", "</script>"}}, "undefined"});
  EXPECT_EQ(ordered_json::parse(*got.value), want);
}

// The origin the page's connections are narrowed to: what the engine cannot read the way the
// web engine does gives none at all, so the policy stays closed rather than open to a guess.
TEST(ServiceOrigin, Table) {
  struct Row {
    std::optional<std::string> base;
    std::optional<std::string> want;
  };
  const std::string kDefault(kDefaultServiceOrigin);
  // clang-format off
  const Row rows[] = {
      {std::nullopt, kDefault},
      {"", kDefault},
      {"//", kDefault},
      {"https://generativelanguage.googleapis.com", kDefault},
      {"HTTPS://GenerativeLanguage.googleapis.com/", kDefault},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080//", "http://127.0.0.1:8080"},
      {"http://localhost:65535/proxy/v1?x#y", "http://localhost:65535"},
      {"https://proxy.example-1.org:8443/gemini", "https://proxy.example-1.org:8443"},
      {"http://example.com", std::nullopt},         // plain http beyond this machine
      {"http://127.0.0.2:80", std::nullopt},
      {"http://[::1]:8080", std::nullopt},           // no IPv6 literal in a policy
      {"ftp://127.0.0.1", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"127.0.0.1:8080", std::nullopt},
      {"https://", std::nullopt},
      {"https://:443", std::nullopt},
      {"https://user@evil.example", std::nullopt},
      {"https://good.example\\@evil.example", std::nullopt},
      {"https://%65vil.example", std::nullopt},
      {"https://good.example:0", std::nullopt},
      {"https://good.example:65536", std::nullopt},
      {"https://good.example:", std::nullopt},
      {"https://good.example:44a3", std::nullopt},
      {"https://go od.example", std::nullopt},
      {"https://go\nod.example", std::nullopt},
      {"https://g\xC3\xB6\xC3\xB6gle.example", std::nullopt},
      {"https://a.example; script-src *", std::nullopt},
      {"https://a.example'", std::nullopt},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(r.base.value_or("(none)"));
    EXPECT_EQ(service_origin(r.base), r.want);
  }
}

TEST(ServiceOrigin, PatternForTheWebEngine) {
  EXPECT_EQ(origin_pattern(kDefaultServiceOrigin), "https://generativelanguage.googleapis.com/*");
  EXPECT_EQ(origin_pattern("http://127.0.0.1:8080"), "http://127.0.0.1/*");
  EXPECT_EQ(origin_pattern("https://proxy.example:8443"), "https://proxy.example/*");
}

TEST(ServiceOrigin, LaunchVariableIsTheOneThePageReads) {
  EXPECT_EQ(launch_variable(parse_launch_arguments({"murmel", "dark"}), "apiBase"), std::nullopt);
  EXPECT_EQ(
      launch_variable(parse_launch_arguments({"murmel", "apiBase=http://a", "apibase=x", "apiBase=http://b/?k=v"}),
                      "apiBase"),
      "http://b/?k");
  EXPECT_EQ(launch_variable(parse_launch_arguments({"murmel", "apiBase="}), "apiBase"), "");
}

TEST(AssemblePage, ConnectionsGoToTheProgramsLibrariesAndTheServiceOriginOnly) {
  const std::string tmpl = "<meta content=\"img-src data:; connect-src 'none'; base-uri 'none'\">";
  EXPECT_EQ(assemble_page(tmpl, "t", "", "{}", "http://127.0.0.1:9"),
            "<meta content=\"img-src data:; connect-src murmel-library: http://127.0.0.1:9; base-uri 'none'\">");
  EXPECT_EQ(assemble_page(tmpl, "t", "", "{}"),
            "<meta content=\"img-src data:; connect-src murmel-library:; base-uri 'none'\">");
}

}  // namespace
