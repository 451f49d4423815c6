// build-page.mjs writing modules into one classic script, each in a scope of its own, and
// refusing what it cannot write.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative, resolve } from "node:path";
import { test } from "node:test";

const buildPage = new URL("../../page/build-page.mjs", import.meta.url).pathname;

// Builds a template that inlines the named files (all of them unless named), in their order,
// from the given files (name -> text), as the page's own (or, with kind "inline", as libraries).
function build(files, named = Object.keys(files), kind = "page") {
  const dir = mkdtempSync(join(tmpdir(), "build-page-"));
  try {
    const directives = named.map((name) => `/*${kind}:${name}*/`).join("\n");
    writeFileSync(join(dir, "chat.html"),
      `<html><meta content="connect-src 'none'"><body class='default'><script>let translator;\nvar sysVars;\nvar storage;\n${directives}\n</script></body></html>\n`);
    for (const [name, text] of Object.entries(files)) {
      mkdirSync(dirname(join(dir, name)), { recursive: true });
      writeFileSync(join(dir, name), text);
    }
    const run = spawnSync(process.execPath, [buildPage, join(dir, "chat.html"), dir, join(dir, "out.cpp"), join(dir, "out.html")],
      { encoding: "utf8" });
    const written = (name) => (run.status === 0 ? readFileSync(join(dir, name), "utf8") : "");
    return { status: run.status, stderr: run.stderr, html: written("out.html"), cpp: written("out.cpp") };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The seam each module's exports are handed to, when a test set it.
const seam = (path) => `if (typeof window.pageModuleExports === "function") window.pageModuleExports("${path}", pageModules["${path}"]);`;

test("modules become one script: each a function of its own, imports taken from the exports", () => {
  const { status, stderr, html } = build({
    "lib.mjs": 'export function twice(x) {\n  return 2 * x;\n}\nexport const kLimit = 800;\nexport async function later() {}\n',
    "main.mjs": 'import { kLimit, twice } from "./lib.mjs";\nlet shown = twice(kLimit);\nconst text = "export import";\n',
    "style.css": "/* export */ body { margin: 0; }\n",
  }, ["main.mjs", "style.css"]);
  assert.equal(status, 0, stderr);
  assert.equal(html, "<html><meta content=\"connect-src 'none'\"><body class='default'><script>let translator;\nvar sysVars;\nvar storage;\n" +
    '(function () {\n"use strict";\nconst pageModules = {};\n' +
    'pageModules["lib.mjs"] = (function () {\n' +
    "function twice(x) {\n  return 2 * x;\n}\nconst kLimit = 800;\nasync function later() {}\n" +
    "return { twice, kLimit, later };\n})();\n" + seam("lib.mjs") + "\n" +
    'pageModules["main.mjs"] = (function () {\n' +
    'const { kLimit, twice } = pageModules["lib.mjs"];\nlet shown = twice(kLimit);\nconst text = "export import";\n' +
    "return {  };\n})();\n" + seam("main.mjs") + "\n})();\n" +
    "/* export */ body { margin: 0; }\n</script></body></html>\n");
});

// Each module keeps its names: two may declare the same one, and neither reaches the page's
// global scope; a test that sets the seam gets every module's exports.
test("the modules' names stay their own, and the seam hands on their exports", () => {
  const { status, stderr, html } = build({
    "lib.mjs": 'const kept = "lib";\nexport function libKept() {\n  return kept;\n}\n',
    "main.mjs": 'import { libKept } from "./lib.mjs";\nconst kept = "main";\nexport const both = [libKept(), kept];\n',
  }, ["main.mjs"]);
  assert.equal(status, 0, stderr);
  const script = html.slice(html.indexOf("var storage;\n"), html.indexOf("</script>"));
  const window = { handed: [] };
  const run = new Function("window", `${script}\nreturn [typeof kept, typeof libKept, typeof pageModules];`);
  window.pageModuleExports = (path, exports) => window.handed.push([path, Object.keys(exports)]);
  assert.deepEqual(run(window), ["undefined", "undefined", "undefined"]);
  assert.deepEqual(window.handed, [["lib.mjs", ["libKept"]], ["main.mjs", ["both"]]]);
  const exposed = {};
  new Function("window", script)({ pageModuleExports: (path, exports) => Object.assign(exposed, exports) });
  assert.deepEqual(exposed.both, ["lib", "main"]);
});

test("what cannot be written into a classic script is refused", () => {
  const lib = 'export function a() {}\n';
  const rows = [
    ["a default export", { "m.mjs": "export default function a() {}\n" }, /only "import/],
    ["an export list", { "m.mjs": "function a() {}\nexport { a };\n" }, /only "import/],
    ["an export of a pattern", { "m.mjs": "export const { a } = {};\n" }, /an export must declare one name/],
    ["an import over two lines", { "lib.mjs": lib, "m.mjs": 'import {\n  a } from "./lib.mjs";\n' }, /only "import/],
    ["an import of everything", { "lib.mjs": lib, "m.mjs": 'import * as lib from "./lib.mjs";\n' }, /only "import/],
    ["a dynamic import", { "m.mjs": 'const lib = import("./lib.mjs");\n' }, /only "import/],
    ["an import of a file that is not there", { "m.mjs": 'import { a } from "./lib.mjs";\n' }, /lib\.mjs, which is not there/],
    ["an import of a name not exported", { "lib.mjs": "function a() {}\n", "m.mjs": 'import { a } from "./lib.mjs";\n' },
      /does not export "a"/],
    ["an exported let", { "m.mjs": "export let a = 1;\n" }, /an exported let would be copied/],
    ["the name of the modules", { "m.mjs": "const pageModules = 1;\n" }, /"pageModules" is the name of the page's modules/],
    ["a script file", { "m.js": "var a;\n" }, /only \.mjs and \.css/],
    ["text that ends the script", { "m.mjs": 'const a = "</script>";\n' }, /cannot be inlined/],
    ["a page marker", { "m.mjs": "var sysVars;\n" }, /page marker/],
  ];
  for (const [name, files, why] of rows) {
    const { status, stderr } = build(files, [Object.keys(files).at(-1)]);
    assert.equal(status, 1, name);
    assert.match(stderr, why, name);
  }
});

// The modules of the entry given, each after the ones it imports, once each, and nothing else.
test("modules are written in the order of their imports", () => {
  const files = {
    "main.mjs": 'import { a } from "./a.mjs";\nimport { b } from "./b.mjs";\nconst m = a + b;\n',
    "a.mjs": 'import { c } from "./sub/c.mjs";\nexport const a = c;\n',
    "b.mjs": 'import { c } from "./sub/c.mjs";\nimport { a } from "./a.mjs";\nexport const b = a + c;\n',
    "sub/c.mjs": "export const c = 1;\n",
    "unused.mjs": "export const u = 1;\n",
  };
  const { status, stderr, html } = build(files, ["main.mjs"]);
  assert.equal(status, 0, stderr);
  const order = [...html.matchAll(/^pageModules\["([^"]+)"\] = /gm)].map((m) => m[1]);
  assert.deepEqual(order, ["sub/c.mjs", "a.mjs", "b.mjs", "main.mjs"]);
  const second = build(files, ["main.mjs", "unused.mjs"]);
  assert.equal(second.status, 1);
  assert.match(second.stderr, /one entry module/);
});

test("modules that import each other in a cycle are refused", () => {
  const rows = [
    ["two modules", { "main.mjs": 'import { a } from "./a.mjs";\n', "a.mjs": 'import { m } from "./main.mjs";\nexport const a = 1;\n' },
      /cycle: main\.mjs -> a\.mjs -> main\.mjs/],
    ["a longer cycle below the entry", {
      "main.mjs": 'import { a } from "./a.mjs";\n',
      "a.mjs": 'import { b } from "./b.mjs";\nexport const a = 1;\n',
      "b.mjs": 'import { c } from "./c.mjs";\nexport const b = 1;\n',
      "c.mjs": 'import { a } from "./a.mjs";\nexport const c = 1;\n',
    }, /c\.mjs:1: the page's modules import each other in a cycle: a\.mjs -> b\.mjs -> c\.mjs -> a\.mjs/],
    ["a module that imports itself", { "main.mjs": 'import { m } from "./main.mjs";\nexport const m = 1;\n' }, /cycle: main\.mjs -> main\.mjs/],
  ];
  for (const [name, files, why] of rows) {
    const { status, stderr } = build(files, ["main.mjs"]);
    assert.equal(status, 1, name);
    assert.match(stderr, why, name);
  }
});

// The engine's constants come from the page's own tables.
test("the shared header holds the page's markers, message and setting names and service origin", async () => {
  const dir = mkdtempSync(join(tmpdir(), "build-page-"));
  try {
    const run = spawnSync(process.execPath, [buildPage, "--constants", join(dir, "c.hpp")], { encoding: "utf8" });
    assert.equal(run.status, 0, run.stderr);
    const header = readFileSync(join(dir, "c.hpp"), "utf8");
    const { kPageMessages } = await import("../../page/lib/messages.mjs");
    const { kDefaultApiBase } = await import("../../page/lib/client.mjs");
    const names = [...header.matchAll(/k\w+MessageName = "(\w+)";/g)].map((m) => m[1]);
    assert.deepEqual(names, Object.values(kPageMessages));
    const { kSettings } = await import("../../page/lib/settings.mjs");
    const settings = [...header.matchAll(/k\w+SettingName = "(\w+)";/g)].map((m) => m[1]);
    assert.deepEqual(settings, kSettings.map((setting) => setting.key));
    assert.match(header, new RegExp(`kDefaultServiceOrigin = "${kDefaultApiBase}";`));
    assert.match(header, /kSysVarsMarker = "var sysVars;";/);
    assert.match(header, /kServedStateName = "state";/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test("a library's style sheet gets its fonts written in, and may name no other address", () => {
  const face = (name) => `@font-face{font-family:A;src:url(fonts/${name}.woff2) format("woff2"),url(fonts/${name}.woff) format("woff")}`;
  const { status, stderr, html } = build({ "lib.css": face("A") + ".a{color:red}", "fonts/A.woff2": "font" }, ["lib.css"], "inline");
  assert.equal(status, 0, stderr);
  assert.ok(html.includes('@font-face{font-family:A;src:url(data:font/woff2;base64,Zm9udA==) format("woff2")}.a{color:red}'), html);

  const rows = [
    ["a font without its woff2 form", { "lib.css": '@font-face{src:url(fonts/A.ttf) format("truetype")}' }, /without a woff2 form/],
    ["an image", { "lib.css": ".a{background:url(https://example.com/x.png)}" }, /names an address/],
    ["a quoted address", { "lib.css": '.a{background:url( "x.png")}' }, /names an address/],
  ];
  for (const [name, files, why] of rows) {
    const { status: refused, stderr: said } = build(files, ["lib.css"], "inline");
    assert.equal(refused, 1, name);
    assert.match(said, why, name);
  }
});

// Each folder is one layer: lib imports only lib; ui imports lib and ui; app may import all.
test("no page module imports from a layer above its own", () => {
  const pageDir = new URL("../../page/", import.meta.url).pathname;
  const allowed = { lib: ["lib"], ui: ["lib", "ui"], app: ["lib", "ui", "app"] };
  for (const [layer, reaches] of Object.entries(allowed)) {
    for (const name of readdirSync(join(pageDir, layer)).filter((n) => n.endsWith(".mjs"))) {
      const text = readFileSync(join(pageDir, layer, name), "utf8");
      for (const [, from] of text.matchAll(/^import \{[^}]*\} from "([^"]+)";$/gm)) {
        const target = relative(pageDir, resolve(pageDir, layer, from)).split("/")[0];
        assert.ok(reaches.includes(target), `${layer}/${name} imports ${from}`);
      }
    }
  }
});

test("a served library goes into the program, the page naming it with its digest", () => {
  const text = "window.lib = 'ü';\n";
  const { status, stderr, html, cpp } = build({ "lib/x.min.js": text }, ["x.js=lib/x.min.js"], "served");
  assert.equal(status, 0, stderr);
  const digest = createHash("sha256").update(text).digest("hex");
  assert.ok(html.includes(`\nx.js (sha256 ${digest})\n`) && !html.includes("window.lib"), html);
  // Its length in bytes, so the program need not count the text.
  assert.ok(cpp.includes(`{"x.js", "text/javascript", {R"murmel_page(${text})murmel_page", ${Buffer.byteLength(text)}}}`), cpp);
  for (const [named, why] of [[["x.js"], /written NAME=PATH/], [["x.js=lib/x.min.js", "x.js=lib/x.min.js"], /served twice/]]) {
    const refused = build({ "lib/x.min.js": text }, named, "served");
    assert.notEqual(refused.status, 0);
    assert.match(refused.stderr, why);
  }
});
