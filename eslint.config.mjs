// ESLint's configuration of the page's modules, the page's build and the node tests of its logic
// (run by CTest as page_lint). ESLint and its rule sets are installed with the page's libraries
// (package-lock.json) into the build tree, named by MURMEL_NODE_MODULES (build/npm/node_modules
// when unset), not beside this file.
import { createRequire } from "node:module";
import { join } from "node:path";

const modules = process.env.MURMEL_NODE_MODULES ?? new URL("build/npm/node_modules", import.meta.url).pathname;
const require = createRequire(join(modules, "eslint.config.mjs"));
const js = require("@eslint/js");
const globals = require("globals");

export default [
  js.configs.recommended,
  {
    languageOptions: { ecmaVersion: 2022, sourceType: "module" },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      // A parameter that names what a hook or a handler is given documents it.
      "no-unused-vars": ["error", { args: "none", caughtErrors: "none" }],
      "eqeqeq": ["error", "always"],
      "prefer-const": "error",
      "no-var": "error",
      // The page keeps the names its contract gives (uuID among them); members may be spelt
      // as the service spells them.
      "camelcase": ["error", { properties: "never" }],
      "object-shorthand": "error",
      "prefer-arrow-callback": "error",
      "no-useless-concat": "error",
      "no-throw-literal": "error",
      "no-return-assign": "error",
    },
  },
  // Each module's names are its own; one that hides another of the module's is a slip. (The
  // tests give each case's table the same name.)
  {
    files: ["page/**/*.mjs"],
    rules: { "no-shadow": "error" },
  },
  // The pure logic runs in node (its tests) and in the page alike: it may use neither's own
  // globals, only what both have.
  {
    files: ["page/lib/**/*.mjs"],
    languageOptions: { globals: globals["shared-node-browser"] },
  },
  // What draws and what holds the conversation run in the page, beside what the engine writes
  // into it (chat.html) and the one library inlined before them.
  {
    files: ["page/ui/**/*.mjs", "page/app/**/*.mjs"],
    languageOptions: {
      globals: {
        ...globals.browser,
        storage: "writable",
        sysVars: "readonly",
        translator: "readonly",
        markdownit: "readonly",
      },
    },
  },
  {
    files: ["page/build-page.mjs", "tests/page_logic/**/*.mjs", "bench/**/*.mjs", "eslint.config.mjs"],
    languageOptions: { globals: globals.node },
  },
];
