// Writes the chat page into a C++ source as one text, with the page libraries and the page's
// own files inlined.
// usage: node build-page.mjs TEMPLATE NODE_MODULES OUT_CPP OUT_HTML
//
// In the template, /*inline:PATH*/ is replaced by the file PATH below NODE_MODULES as it stands
// (a style sheet with the fonts it names written into it, see inlineStyle), and /*page:PATH*/ by the file PATH beside the template: a .css file as it stands, a .mjs file
// as part of a classic script. The page has no module loader (it is one document, loaded from a
// string), so the modules of a page share its global scope and run in the order the template
// names them; node imports the same files unchanged, which is how their logic is tested without
// a page. Inlining a module drops:
//   - each line `import { a, b } from "./x.mjs";` (x.mjs must be inlined in the same page and
//     export a and b; modules may import each other, as function declarations are hoisted);
//   - the `export ` in front of a line's `function`, `async function`, `const`, `let` or `class`.
// Any other import or export is refused, and so is a name that two modules declare at the
// start of a line (they would share one scope).
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";

const [templatePath, modules, outCpp, outHtml] = process.argv.slice(2);
const markers = ["class='default'", "let translator;", "var sysVars;", "var storage;", "connect-src 'none'"];
const fail = (why) => {
  console.error(`build-page: ${why}`);
  process.exit(1);
};

const kImport = /^import \{([^}]*)\} from "(\.\.?\/[^"]+\.mjs)";$/;
const kExport = /^export (?=(?:async )?(?:function|const|let|class)\b)/;
const kDeclared = /^(?:export )?(?:async )?(?:function\*?|const|let|var|class)\s+([\w$]+)/;
const kOtherModuleSyntax = /^\s*(?:import|export)\b|\bimport\s*\(|\bimport\.meta\b/;

// A module as the lines of a classic script, with what it imports, exports and declares.
function readModule(path) {
  const module = { path, imports: [], exports: new Set(), declared: [], lines: [] };
  readFileSync(path, "utf8").split("\n").forEach((line, n) => {
    const where = `${relative(process.cwd(), path)}:${n + 1}`;
    const imported = kImport.exec(line);
    if (imported) {
      const names = imported[1].split(",").map((name) => name.trim()).filter((name) => name !== "");
      module.imports.push({ where, from: resolve(dirname(path), imported[2]), names });
      return;
    }
    const declared = kDeclared.exec(line);
    if (declared) module.declared.push({ where, name: declared[1] });
    if (kExport.test(line)) {
      if (!declared) fail(`${where}: an export must declare one name`);
      module.exports.add(declared[1]);
      line = line.replace(kExport, "");
    }
    if (kOtherModuleSyntax.test(line)) fail(`${where}: only "import { ... } from "./x.mjs";" and "export " before a declaration can be inlined`);
    module.lines.push(line);
  });
  return module;
}

function checkModules(pageModules) {
  const declaredBy = new Map();
  for (const module of pageModules.values()) {
    for (const { where, name } of module.declared) {
      if (declaredBy.has(name)) fail(`${where}: "${name}" is declared in ${declaredBy.get(name)} too`);
      declaredBy.set(name, where);
    }
    for (const { where, from, names } of module.imports) {
      const source = pageModules.get(from);
      if (!source) fail(`${where}: imports ${relative(process.cwd(), from)}, which the page does not inline`);
      for (const name of names) {
        if (!source.exports.has(name)) fail(`${where}: ${relative(process.cwd(), from)} does not export "${name}"`);
      }
    }
  }
}

// Inlined text must not be able to end its element or be taken for a marker.
function checkInlined(path, text) {
  for (const end of ["</script", "</style"]) {
    if (text.toLowerCase().includes(end)) fail(`${path} contains "${end}" and cannot be inlined`);
  }
  for (const m of markers) if (text.includes(m)) fail(`${path} contains the page marker "${m}"`);
  return text;
}

// A library's style sheet with each font of its @font-face rules written in as a data: URL, in
// the one format the web engine needs (woff2), so the page loads no file. Any other address in
// it is refused.
function inlineStyle(path, text) {
  const styled = text.replace(/@font-face\s*\{[^}]*\}/g, (rule) => rule.replace(/src:[^;}]*/, (list) => {
    const woff2 = /url\(\s*["']?([^"')]+\.woff2)["']?\s*\)\s*format\(\s*["']woff2["']\s*\)/.exec(list);
    if (!woff2) fail(`${path}: a font without a woff2 form: ${list}`);
    const data = readFileSync(join(dirname(path), woff2[1])).toString("base64");
    return `src:url(data:font/woff2;base64,${data}) format("woff2")`;
  }));
  if (/url\(\s*["']?(?!data:)/.test(styled)) fail(`${path} names an address, which the page cannot load`);
  return styled;
}

function inlineLibrary(path) {
  const full = join(modules, path);
  const text = readFileSync(full, "utf8");
  return checkInlined(path, full.endsWith(".css") ? inlineStyle(full, text) : text);
}

const template = readFileSync(templatePath, "utf8");
const pageDir = dirname(resolve(templatePath));
const kPageDirective = /\/\*page:([^*]+)\*\//g;

const pageModules = new Map();
for (const [, path] of template.matchAll(kPageDirective)) {
  const full = resolve(pageDir, path);
  if (full.endsWith(".mjs")) {
    if (pageModules.has(full)) fail(`${templatePath} inlines ${path} twice`);
    pageModules.set(full, readModule(full));
  } else if (!full.endsWith(".css")) {
    fail(`${path}: only .mjs and .css files of the page can be inlined`);
  }
}
checkModules(pageModules);

// One pass over the template, so that no inlined text is ever searched for a directive.
const page = template.replace(/\/\*(inline|page):([^*]+)\*\//g, (_, kind, path) => {
  if (kind === "inline") return inlineLibrary(path);
  const full = resolve(pageDir, path);
  const text = pageModules.has(full) ? pageModules.get(full).lines.join("\n") : readFileSync(full, "utf8");
  return checkInlined(path, text.replace(/\n$/, ""));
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
