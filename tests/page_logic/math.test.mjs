// Formulas in answers: which dollar signs and brackets make one, that one which does not parse
// is shown as written, that KaTeX is held to what an answer may do, and that answers with
// formulas still render in parts as in one piece while they stream in.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { test } from "node:test";

import { answerRenderer } from "../../page/lib/markdown.mjs";
import { katexTypesetter } from "../../page/lib/math.mjs";
import { answerParts } from "../../page/lib/stream.mjs";

const modules = process.env.MURMEL_NODE_MODULES;
if (!modules) throw new Error("MURMEL_NODE_MODULES must name the build's node_modules (run through ctest)");
const markdownit = createRequire(resolve(modules, "index.js"))("markdown-it/dist/markdown-it.min.js");
const katex = (await import(pathToFileURL(resolve(modules, "katex/dist/katex.mjs")).href)).default;

// A typesetter that shows what it was given; "bad" does not parse.
const typeset = (tex, display) => (tex.includes("bad") ? null : `<${display ? "D" : "I"}>${tex}</${display ? "D" : "I"}>`);
const md = answerRenderer(markdownit, () => "", typeset);
const p = (html) => `<p>${html}</p>\n`;

test("what makes a formula and what stays text", () => {
  const rows = [
    ["prices", "it costs $5 or $10", p("it costs $5 or $10")],
    ["a price range", "$5-$10 and $5,$6", p("$5-$10 and $5,$6")],
    ["a price and a formula", "for $5 you get $x^2$", p("for $5 you get <I>x^2</I>")],
    ["shell variables", "set $HOME/$USER, then $PATH", p("set $HOME/$USER, then $PATH")],
    ["shell variables in code", "`echo $HOME` and\n\n```sh\necho $a$b\n```", p("<code>echo $HOME</code> and") +
      '<pre><code class="language-sh">echo $a$b\n</code></pre>\n'],
    ["inline, followed by punctuation", "so $a+b$, and $c$.", p("so <I>a+b</I>, and <I>c</I>.")],
    ["a dollar followed by a blank opens nothing", "$ x$ and $y $", p("$ x$ and $y $")],
    ["a closing dollar before a letter closes nothing", "$n$th", p("$n$th")],
    ["an escaped dollar", "\\$5 and $a\\$b$", p("$5 and <I>a\\$b</I>")],
    ["a backtick between", "$a `b$` c", p("$a <code>b$</code> c")],
    ["brackets", "\\(x\\) and \\[y\\]", p("<I>x</I> and <D>y</D>")],
    ["empty brackets stay", "\\(\\) and \\( \\)", p("() and ( )")],
    ["display within a line", "$$a$$ is more than $$b$$", p("<D>a</D> is more than <D>b</D>")],
    ["a display block with lines a list would take", "$$\nx = a\n- b\n1. c\n$$\nafter",
      '<div class="mathBlock"><D>\nx = a\n- b\n1. c\n</D></div>\n' + p("after")],
    ["a bracket block, closed at the end of a line", "\\[\n\\sum x \\]", '<div class="mathBlock"><D>\n\\sum x </D></div>\n'],
    ["a block in a list item", "- one\n\n  $$\n  y\n  $$", "<ul>\n<li>\n<p>one</p>\n<div class=\"mathBlock\"><D>\n  y\n</D></div>\n</li>\n</ul>\n"],
    ["a formula that does not parse stays as written", "so $bad^$ and\n\n$$\nbad\n$$",
      p("so $bad^$ and") + '<p class="mathSource">$$\nbad\n$$</p>\n'],
    ["a block without its end shows the rest as written", "$$\na\n\n*b*", '<p class="mathSource">$$\na\n\n*b*</p>\n'],
    ["markup in a formula is text", "$<img src=x>$", p("<I><img src=x></I>")],
  ];
  for (const [name, text, want] of rows) assert.equal(md.render(text), want, name);
});

test("KaTeX typesets, and refuses what an answer may not do", () => {
  const katexMd = answerRenderer(markdownit, () => "", katexTypesetter(katex));
  const html = katexMd.render("$e^{i\\pi}$ and\n\n$$\\frac{1}{2}$$");
  assert.match(html, /^<p><span class="katex">.*<\/span> and<\/p>\n<div class="mathBlock"><span class="katex-display">/s);
  assert.match(html, /<annotation encoding="application\/x-tex">e\^\{i\\pi\}<\/annotation>/);

  const rows = [
    ["a link", "$\\href{javascript:alert(1)}{x}$", (out) => !/<a\b|href=/.test(out)],
    ["a class of the answer's choosing", "$\\htmlClass{btn}{x}$", (out) => !out.includes('class="btn"')],
    ["an image", "$\\includegraphics{http://example.com/x.png}$", (out) => !/<img\b|src=/.test(out)],
    ["a rule as large as it likes", "$\\rule{9999em}{9999em}$", (out) => !out.includes("9999em;") && out.includes("border-top-width:20em")],
    ["macros that expand without end stay as written", "$\\def\\a{\\a\\a}\\a$", (out) => out === p("$\\def\\a{\\a\\a}\\a$")],
    ["a formula KaTeX cannot read stays as written", "$\\frac{1}{$", (out) => out === p("$\\frac{1}{$")],
  ];
  for (const [name, text, holds] of rows) assert.ok(holds(katexMd.render(text)), name);
});

test("answers with formulas render in parts as in one piece at every prefix", () => {
  const lines = ["$$", "$$ x", "x $$", "\\[", "\\]", "y \\]", "$a$ b", "$$a$$", "- $c$", "  $$", "a", "", "",
    "- b", "1. c", "> q", "```", "# h", "$5 or $6", "\\(z\\)"];
  let seed = 7;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return Math.floor((seed / 2147483648) * n);
  };
  for (let i = 0; i < 2000; i++) {
    const text = Array.from({ length: 2 + random(9) }, () => lines[random(lines.length)]).join("\n");
    const parts = answerParts(md);
    const kept = [];
    for (let n = 0; n <= text.length; n++) {
      const { restart, final, tail } = parts.next(text.slice(0, n));
      if (restart) kept.length = 0;
      kept.push(md.render(final));
      assert.equal(kept.join("") + md.render(tail), md.render(text.slice(0, n)), `at ${n} of ${JSON.stringify(text)}`);
    }
  }
});
