// Rendering time of answers as Markdown, per shape and size, with the page's renderer (code
// highlighted by highlight.js as the page does) and, for comparison, the page before its
// limits: markdown-it's typographer on every paragraph and every code block highlighted whole.
// A benchmark, not a test: it prints a table and fails on nothing.
// usage: node bench/render_bench.mjs NODE_MODULES [--unlimited-up-to BYTES]
import { createRequire } from "node:module";
import { resolve } from "node:path";
import { pathToFileURL } from "node:url";

import { answerRenderer, kHighlightPiece, kQuotesPerParagraph } from "../page/lib/markdown.mjs";
import { katexTypesetter } from "../page/lib/math.mjs";

const args = process.argv.slice(2);
if (args.length < 1) {
  console.error("usage: node bench/render_bench.mjs NODE_MODULES [--unlimited-up-to BYTES]");
  process.exit(2);
}
const libraries = createRequire(resolve(args[0], "index.js"));
const markdownit = libraries("markdown-it/dist/markdown-it.min.js");
const hljs = libraries("@highlightjs/cdn-assets/highlight.min.js");
// The unlimited renderer grows with the square of the quote marks and of the runs highlight.js
// cannot place: beyond this size it is not run (a 600 KB answer took 36 s in the window).
const unlimitedUpTo = args[1] === "--unlimited-up-to" ? Number(args[2]) : 60000;

// As page/ui/highlight.mjs highlights.
const highlight = (code, language) => (language && hljs.getLanguage(language) ? hljs.highlight(code, { language }).value : "");
const katex = (await import(pathToFileURL(resolve(args[0], "katex/dist/katex.mjs")).href)).default;
const page = answerRenderer(markdownit, highlight, katexTypesetter(katex));
const unlimited = markdownit({ html: false, typographer: true, linkify: false, highlight });

const word80 = "abcdefghij".repeat(8);
const jsLines = "function f(a, b) { return a + b; } // sum\nconst v = [1, 2, 3].map((x) => x * 2);\n";
const prose = "The answer's first point is \"simple\": it's what the user asked -- nothing more. ";
const inline = "With $x_n = \\frac{a^2 + b^2}{2}$ it holds. ";
const display = "$$\n\\int_0^\\infty e^{-x^2}\\,dx = \\frac{\\sqrt{\\pi}}{2}\n$$\n\n";
const dollars = "It costs $5 or $10, and `$HOME` is $HOME/$USER on $PATH. ";
const shapes = [
  ["'a' repeated", (n) => "'a' ".repeat(n / 4)],
  ["bare '", (n) => "'".repeat(n)],
  ['"a" and \'b\' mixed', (n) => `"a" 'b' `.repeat(n / 8)],
  // The most a paragraph can cost: quote marks just below the limit, paragraph after paragraph.
  ["bare ', paragraphs at the limit", (n) => ("'".repeat(kQuotesPerParagraph) + "\n\n").repeat(n / (kQuotesPerParagraph + 2))],
  ["prose, one paragraph", (n) => prose.repeat(n / prose.length)],
  ["prose, paragraphs of 5 sentences", (n) => (prose.repeat(5) + "\n\n").repeat(n / (prose.length * 5 + 2))],
  // Long lines and long blocks: highlight.js grows with the square of a run it cannot place.
  ["code, one unbroken line (js)", (n) => "```js\n" + "a".repeat(n) + "\n```\n"],
  ["code, unbroken lines of 80 (cpp)", (n) => "```cpp\n" + (word80 + "\n").repeat(n / 81) + "```\n"],
  ["code, ordinary lines (js)", (n) => "```js\n" + jsLines.repeat(n / jsLines.length) + "```\n"],
  ["open code fence (js)", (n) => "```js\n" + jsLines.repeat(n / jsLines.length)],
  ["one paragraph, no break", (n) => "a".repeat(n)],
  ["reference definition and its uses", (n) => "[r]: https://example.org\n\n" + "see [r] ".repeat(n / 8)],
  // Formulas: typeset by KaTeX, which costs far more per character than Markdown does.
  ["prose with an inline formula a sentence", (n) => (prose + inline).repeat(n / (prose.length + inline.length))],
  ["display formulas between paragraphs", (n) => (prose + "\n\n" + display).repeat(n / (prose.length + 2 + display.length))],
  // Dollar signs that make no formula, and openers that are never closed: each is read once.
  ["prices and shell variables", (n) => dollars.repeat(n / dollars.length)],
  ["bare \\( and \\[, never closed", (n) => "\\( \\[ ".repeat(n / 6)],
];
const sizes = [12000, 60000, 120000, 600000];

// The best of a few runs (one when it takes over a second), in milliseconds.
function ms(md, text) {
  let best = Infinity;
  for (let run = 0; run < 3 && (run === 0 || best < 1000); run++) {
    const start = process.hrtime.bigint();
    md.render(text);
    best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e6);
  }
  return best;
}

console.log(`quote marks per paragraph kept typographic: ${kQuotesPerParagraph}`);
console.log(`code highlighted in pieces of at most ${kHighlightPiece} characters`);
console.log("| shape | bytes | page ms | page ms per 100 KB | unlimited ms |");
console.log("|---|---:|---:|---:|---:|");
for (const [name, make] of shapes) {
  for (const size of sizes) {
    const text = make(size);
    const mine = ms(page, text);
    const theirs = text.length <= unlimitedUpTo ? ms(unlimited, text).toFixed(1) : "not run";
    console.log(`| ${name} | ${text.length} | ${mine.toFixed(1)} | ${(mine / text.length * 1e5).toFixed(1)} | ${theirs} |`);
  }
}
