// An answer rendered in parts as it streams in: at every prefix of answers in the shapes models
// write, the kept final parts and the tail render as the one-piece render of that prefix does.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { resolve } from "node:path";
import { test } from "node:test";

import { answerRenderer } from "../../page/lib/markdown.mjs";
import { answerParts, finalPartEnd } from "../../page/lib/stream.mjs";

const modules = process.env.MURMEL_NODE_MODULES;
if (!modules) throw new Error("MURMEL_NODE_MODULES must name the build's node_modules (run through ctest)");
const markdownit = createRequire(resolve(modules, "index.js"))("markdown-it/dist/markdown-it.min.js");
// A highlighter whose output depends on the whole block, so a block cut in two shows.
const md = answerRenderer(markdownit, (code, language) => (language ? `<mark>${language}:${code.length}</mark>` : ""));

const fence = (language, ...lines) => ["```" + language, ...lines, "```"].join("\n");

const kShapes = {
  sections: [
    "## Setting it up",
    "",
    "The program reads **settings** from `config.toml`; see the [manual](https://example.org/m \"the manual\").",
    "It's \"simple\" -- mostly.",
    "",
    "- the first option",
    "- the second, *emphasised*",
    "",
    fence("python", "def load(path):", "", "    with open(path) as f:", "", "x = [1:]", "        return f.read()"),
    "",
    "1. one",
    "",
    "2. two, loose",
    "",
    "3",
    "",
    "> a quote",
    "> over two lines",
    "",
    "| a | b |",
    "|---|---|",
    "| 1 | 2 |",
    "",
    "***",
    "",
    "    indented code",
    "",
    "    more of it",
    "",
    "Title",
    "=====",
    "",
    "Text",
    "---",
    "",
    "The end.",
  ].join("\n"),
  // Fences inside lists and quotes, a list item that ends at a line on the margin, and a fence
  // on the margin after it whose blank lines must not end it.
  nested: [
    "- an item with code:",
    "",
    "  ```js",
    "  let a = 1;",
    "",
    "  let b = 2;",
    "  ```",
    "",
    "  and a second paragraph",
    "",
    "- another item",
    "  ```",
    "left",
    "```",
    "inside",
    "",
    "still inside",
    "```",
    "",
    "> ```",
    "> quoted code",
    ">",
    "> ```",
    "",
    "````markdown",
    "```",
    "",
    "inner",
    "```",
    "````",
    "",
    "~~~",
    "tilde",
    "",
    "~~~",
    "",
    "After.",
  ].join("\n"),
  // An answer cut short inside a fence: everything after its opening line is code.
  openFence: ["Here:", "", fence("bash", "echo a", "", "echo b").slice(0, -3), "", "# not a heading", "", "done"].join("\n"),
  // A definition at the end gives a link to text written long before it.
  references: ["See [the guide][g] first.", "", "## Then", "", "More text.", "", "[g]: https://example.org/guide", "", "Last."].join("\n"),
  carriageReturns: "First paragraph.\r\n\r\nSecond paragraph.\r\n\r\n```\r\ncode\r\n```\r\n",
};

// Feeds every prefix of text to one answerParts, as a stream would, and checks each frame.
function stream(text) {
  const parts = answerParts(md);
  let kept = [];
  let restarts = 0;
  let finalLength = 0;
  for (let n = 1; n <= text.length; n++) {
    const prefix = text.slice(0, n);
    const { restart, final, tail } = parts.next(prefix);
    if (restart) {
      kept = [];
      finalLength = 0;
      restarts++;
    }
    kept.push(md.render(final));
    finalLength += final.length;
    assert.equal(kept.join("") + md.render(tail), md.render(prefix), `at ${n} of ${JSON.stringify(text)}`);
    assert.equal(finalLength + tail.length, n);
  }
  return { restarts, finalLength };
}

test("every prefix renders in parts as in one piece", () => {
  // What is still rendered at every frame once all of each answer is there; nothing shown is
  // ever taken back unless the answer is rendered whole.
  const tailAtTheEnd = {
    sections: "Text\n---\n\nThe end.",  // the last line is not complete
    nested: "~~~\ntilde\n\n~~~\n\nAfter.",
    openFence: kShapes.openFence.slice("Here:\n\n".length),
  };
  for (const [name, text] of Object.entries(kShapes)) {
    const { restarts, finalLength } = stream(text);
    if (name in tailAtTheEnd) {
      assert.equal(restarts, 0, name);
      assert.equal(text.slice(finalLength), tailAtTheEnd[name], name);
    }
  }
});

// Documents of lines that start, continue and end blocks, in random order: a rule that takes a
// block as final too early shows here before it shows in any answer.
const kLines = ["- a", "1. b", "2) c", "2. c", "  d", "e", "", "", "```", "```js", "~~~", "> q", ">", "# h", "===",
  "---", "| x | y |", "|---|---|", "    code", "***", "* z", "+ w", "   f", "- ```", "  ```", "> ```", "-", "1.",
  " - n", "   - m", "\t- t", "\tg", "a | b", "<div>"];

test("every prefix of random documents renders in parts as in one piece", () => {
  let seed = 1;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return Math.floor((seed / 2147483648) * n);
  };
  for (let i = 0; i < 3000; i++) {
    const lines = Array.from({ length: 2 + random(9) }, () => kLines[random(kLines.length)]);
    stream(lines.join("\n") + (random(2) ? "\n" : ""));
  }
});

test("where the final part ends", () => {
  const rows = [
    ["a paragraph and the start of another", "One.\n\nTwo", 0],
    ["the next block's first line complete", "One.\n\nTwo\n", 6],
    ["a heading needs no blank line to end", "# One\nTwo\n\nThree\n", 11],
    ["nor does a paragraph that a list interrupts", "One\n- two\n", 4],
    ["an item's number still being written", "1. a\n\n2", 0],
    ["a number on a line of its own", "1. a\n\n2\n", 6],
    ["a list's next item", "- a\n\n- b\n\nc\n", 10],
    ["an indented line continues the item", "- a\n\n  b\n", 0],
    ["lines in an open fence", "```\na\n\nb\n\nc\n", 0],
    ["lines after a closed fence", "```\na\n\nb\n```\n\nc\n", 14],
    ["a reference definition", "a\n\n[x]: /u\n\nb\n", null],
    ["a reference definition inside code is code", "```\n[x]: /u\n```\n\nb\n", 17],
    ["a carriage return", "a\r\n\r\nb\r\n", null],
  ];
  for (const [name, text, want] of rows) assert.equal(finalPartEnd(md, text, 0), want, name);
  // From an offset on, the offsets stay the text's.
  assert.equal(finalPartEnd(md, "One.\n\nTwo.\n\nThree\n", 6), 12);
});

test("a reference definition renders the whole text from then on, links and all", () => {
  const parts = answerParts(md);
  assert.deepEqual(parts.next("See [g].\n\nMore\n"), { restart: false, final: "See [g].\n\n", tail: "More\n" });
  const text = "See [g].\n\nMore\n\n[g]: /guide\n";
  assert.deepEqual(parts.next(text), { restart: true, final: "", tail: text });
  assert.match(md.render(text), /<a href="\/guide" title="\/guide">g<\/a>/);
  // Whole for good, even where the text starts anew.
  assert.deepEqual(parts.next("Other.\n\nText\n"), { restart: true, final: "", tail: "Other.\n\nText\n" });
});
