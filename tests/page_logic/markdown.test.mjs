// Answers as Markdown: typographic quotes where a paragraph is ordinary, straight ones where it
// is crowded with quote marks (so the work stays linear), and links that name their address.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { resolve } from "node:path";
import { test } from "node:test";

import { answerRenderer, highlightInPieces, kHighlightPiece, kQuotesPerParagraph, quoteMarks } from "../../page/lib/markdown.mjs";

// The library build the page inlines, from the build's npm install.
const modules = process.env.MURMEL_NODE_MODULES;
if (!modules) throw new Error("MURMEL_NODE_MODULES must name the build's node_modules (run through ctest)");
const markdownit = createRequire(resolve(modules, "index.js"))("markdown-it/dist/markdown-it.min.js");
const md = answerRenderer(markdownit, () => "");

const paragraph = (html) => `<p>${html}</p>\n`;
const crowd = (n) => "'".repeat(n);

test("quotes are typographic up to the limit of a paragraph, straight above it", () => {
  const limit = kQuotesPerParagraph;
  const rows = [
    ["ordinary prose", `He said "hi" and it's 'fine' -- (c)`, paragraph("He said “hi” and it’s ‘fine’ – ©")],
    ["a paragraph exactly at the limit", `"a" `.repeat(limit / 2).trim(), paragraph(`“a” `.repeat(limit / 2).trim())],
    ["one quote mark more", `"a" `.repeat(limit / 2) + "'", paragraph(`&quot;a&quot; `.repeat(limit / 2) + "'")],
    // The other typographic replacements stay in a crowded paragraph; they cost no more.
    ["a crowded paragraph keeps its dashes", crowd(limit + 1) + " -- (c)", paragraph(crowd(limit + 1) + " – ©")],
    // The limit counts per paragraph: many ordinary ones keep their look however long the answer.
    ["many ordinary paragraphs", `It's "x".\n\n`.repeat(2000), paragraph("It’s “x”.").repeat(2000)],
    ["a crowded paragraph beside an ordinary one", `${crowd(limit + 1)}\n\n"b"`, paragraph(crowd(limit + 1)) + paragraph("“b”")],
    ["quotes in a list item", `- ${"'a' ".repeat(limit)}\n- "b"`,
      `<ul>\n<li>${"'a' ".repeat(limit).trim()}</li>\n<li>“b”</li>\n</ul>\n`],
  ];
  for (const [name, text, want] of rows) assert.equal(md.render(text), want, name);
});

// The shapes that froze the window, at full size: before the limit each took from seconds to
// minutes; a benchmark (bench/render_bench.mjs) measures the time, this checks what they show.
test("answers crowded with quote marks render as they are, straight", () => {
  const rows = [
    ["'a' x 150,000 (600 KB)", "'a' ".repeat(150000)],
    ["bare ' x 300,000", "'".repeat(300000)],
    ['"a" x 100,000', '"a" '.repeat(100000)],
    ["a mix of both", `it's "x" 'y' `.repeat(30000)],
  ];
  for (const [name, text] of rows) {
    const html = md.render(text);
    assert.equal(html, paragraph(text.trim().replaceAll('"', "&quot;")), name);
  }
});

test("quote marks are counted, both kinds and nothing else", () => {
  const rows = [["", 0], ["plain", 0], [`"'`, 2], ["‘’“”", 0], [`a"b'c"`, 3]];
  for (const [text, want] of rows) assert.equal(quoteMarks(text), want, text);
});

test("a link's title is its own address", () => {
  const rows = [
    ["[the docs](https://example.org/docs)", '<a href="https://example.org/docs" title="https://example.org/docs">the docs</a>'],
    // Neither the text nor the Markdown title can hide where the link goes.
    ['[https://bank.example](https://evil.example/x "https://bank.example")',
      '<a href="https://evil.example/x" title="https://evil.example/x">https://bank.example</a>'],
    ['[q](https://e.example/?a="b"&c)', '<a href="https://e.example/?a=%22b%22&amp;c" title="https://e.example/?a=%22b%22&amp;c">q</a>'],
    // markdown-it refuses some addresses outright: no link at all, nothing to hover.
    ["[x](javascript:alert(1))", "[x](javascript:alert(1))"],
  ];
  for (const [text, want] of rows) assert.equal(md.render(text), paragraph(want), text);
});

// What markup says as text: its tags dropped, its escapes read.
const textOf = (html) => html.replace(/<[^>]*>/g, "").replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"').replace(/&amp;/g, "&");

test("a long code block is highlighted in pieces, a line longer than a piece shown plain", () => {
  const line = (n, c = "a") => c.repeat(n - 1) + "\n";
  const rows = [
    // [name, code, the lengths highlight is asked for]
    ["a block up to a piece, whole", line(100).repeat(20), [2000]],
    ["exactly one piece", line(kHighlightPiece), [kHighlightPiece]],
    ["one line too long, plain", line(kHighlightPiece + 1), []],
    ["lines fill pieces, never split", line(1000).repeat(5), [2000, 2000, 1000]],
    ["a long line between ordinary ones", line(10) + line(100000, "<") + line(10, "&"), [10, 10]],
    ["no line end at all", "x".repeat(5000), []],
  ];
  for (const [name, code, asked] of rows) {
    const lengths = [];
    const markup = highlightInPieces(code, (piece) => {
      lengths.push(piece.length);
      return `<span class="hl">${piece.replace(/&/g, "&amp;").replace(/</g, "&lt;")}</span>`;
    });
    assert.deepEqual(lengths, asked, name);
    // Nothing highlighted: markdown-it escapes the code itself.
    if (asked.length === 0) assert.equal(markup, "", name);
    else assert.ok(textOf(markup) === code, name);
  }
  // Nothing highlighted (a language highlight.js does not know): markdown-it escapes it whole.
  assert.equal(highlightInPieces("a\n".repeat(5000), () => ""), "");
  const fence = answerRenderer(markdownit, () => "");
  assert.equal(fence.render("```zz\n<" + "a".repeat(5000) + "\n```"), `<pre><code class="language-zz">&lt;${"a".repeat(5000)}\n</code></pre>\n`);
});

test("a list item that starts with a task mark shows a checkbox in place of its bullet", () => {
  const box = (ticked) => `<input type="checkbox" class="taskBox" disabled${ticked ? " checked" : ""}>`;
  const rows = [
    ["open and done tasks", "- [ ] open\n- [x] done\n- [X] Done too",
     `<ul>\n<li class="taskItem">${box(false)}open</li>\n<li class="taskItem">${box(true)}done</li>\n<li class="taskItem">${box(true)}Done too</li>\n</ul>\n`],
    ["a task in a loose list keeps its paragraph", "1. [ ] first\n\n2. second",
     `<ol>\n<li class="taskItem">\n<p>${box(false)}first</p>\n</li>\n<li>\n<p>second</p>\n</li>\n</ol>\n`],
    ["a mark without a space after it is text", "- [x]done", "<ul>\n<li>[x]done</li>\n</ul>\n"],
    ["a mark outside a list is text", "[ ] not a task", paragraph("[ ] not a task")],
    ["a link at the start is no mark", "- [x](https://example.org) link",
     '<ul>\n<li><a href="https://example.org" title="https://example.org">x</a> link</li>\n</ul>\n'],
    ["a nested task", "- outer\n  - [ ] inner",
     `<ul>\n<li>outer\n<ul>\n<li class="taskItem">${box(false)}inner</li>\n</ul>\n</li>\n</ul>\n`],
  ];
  for (const [name, text, html] of rows) assert.equal(md.render(text), html, name);
});
