// Writes the chat page into a C++ source as one text, with the page libraries inlined.
// usage: node build-page.mjs TEMPLATE NODE_MODULES OUT_CPP OUT_HTML
// A directive /*inline:PATH*/ in the template is replaced by the file PATH below NODE_MODULES.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const [templatePath, modules, outCpp, outHtml] = process.argv.slice(2);
const markers = ["class='default'", "let translator;", "var sysVars;", "var storage;"];
const fail = (why) => {
  console.error(`build-page: ${why}`);
  process.exit(1);
};

const template = readFileSync(templatePath, "utf8");
const page = template.replace(/\/\*inline:([^*]+)\*\//g, (_, path) => {
  const text = readFileSync(join(modules, path), "utf8");
  // Inlined text must not be able to end its element or be taken for a marker.
  for (const end of ["</script", "</style"]) {
    if (text.toLowerCase().includes(end)) fail(`${path} contains "${end}" and cannot be inlined`);
  }
  for (const m of markers) if (text.includes(m)) fail(`${path} contains the page marker "${m}"`);
  return text;
});

for (const m of markers) {
  const count = page.split(m).length - 1;
  if (count !== 1) fail(`${templatePath} must hold the marker "${m}" exactly once (found ${count})`);
}

const delimiter = "murmel_page";
if (page.includes(`)${delimiter}"`)) fail("the page contains the raw string delimiter");
writeFileSync(outHtml, page);
writeFileSync(
  outCpp,
  `// Generated from ${templatePath.split("/").pop()} by build-page.mjs; do not edit.\n` +
    `#include "page_template.hpp"\n\n` +
    `const std::string_view kPageTemplate = R"${delimiter}(${page})${delimiter}";\n`,
);
