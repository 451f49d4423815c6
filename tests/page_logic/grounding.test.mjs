// Reading what a grounded answer comes with: sources, citation marks at byte offsets of the
// UTF-8 text, the links the service could not read; and hostile or broken metadata.
import assert from "node:assert/strict";
import { test } from "node:test";

import { citedAnswer, holdsLinks, indexOfByte, openableAddress, readGrounding, unreadLinks } from "../../page/lib/grounding.mjs";

const bytes = (text) => new TextEncoder().encode(text).length;
const web = (uri, title = "T") => ({ web: { uri, title } });
const support = (startIndex, endIndex, groundingChunkIndices) => ({ segment: { startIndex, endIndex }, groundingChunkIndices });

test("byte offsets of the UTF-8 text become string indices", () => {
  const rows = [
    ["abc", 2, 2], ["Grüße", 2, 2], ["Grüße", 3, 3], ["Grüße", bytes("Grü"), 3], ["a😀b", 5, 3], ["a😀b", 2, 3],
    ["日本語", 6, 2], ["x", 99, 1], ["", 0, 0],
  ];
  for (const [text, offset, index] of rows) assert.equal(indexOfByte(text, offset), index, `${text} @${offset}`);
});

test("citation marks stand after each supported segment, numbered in citing order", () => {
  const first = "Köln liegt am Rhein.";
  const second = " Die Domplatte ist groß 😀.";
  const text = first + second + " Ende";
  const grounding = readGrounding({
    groundingChunks: [web("https://b.example/"), web("https://a.example/k(1)", "Köln")],
    groundingSupports: [support(0, bytes(first), [1]), support(bytes(first), bytes(first + second), [0, 1])],
  });
  const { text: marked, cited } = citedAnswer(text, grounding);
  assert.equal(marked, first + "[[1]](https://a.example/k%281%29)" + second + "[[2]](https://b.example/)[[1]](https://a.example/k%281%29) Ende");
  assert.deepEqual(cited.map((c) => [c.n, c.title]), [[1, "Köln"], [2, "T"]]);
});

test("a mark never splits a word or lands in code, and one past the end goes at the end", () => {
  const text = "Wort `code x` und\n```\nblock\n```\nzu";
  const rows = [
    [bytes("Wo"), "Wort[[1]](https://s.example/) `code x`"],
    [bytes("Wort `co"), "`code x`[[1]](https://s.example/) und"],
    [bytes("Wort `code x` und\n``"), "```\n[[1]](https://s.example/)zu"],
    [9999, "zu[[1]](https://s.example/)"],
  ];
  for (const [end, expected] of rows) {
    const grounding = readGrounding({ groundingChunks: [web("https://s.example")], groundingSupports: [support(0, end, [0])] });
    assert.ok(citedAnswer(text, grounding).text.includes(expected), `${end}: ${citedAnswer(text, grounding).text}`);
  }
});

test("hostile, partial and out-of-range metadata shows what can be shown", () => {
  const grounding = readGrounding({
    groundingChunks: [web("javascript:alert(1)"), web("data:text/html,x"), "chunk", {}, web("https://ok.example/", ""), web("http://plain.example")],
    groundingSupports: [support(0, 3, [0, 1, 9, -1, 2.5]), support(5, 2, [4]), { segment: "x" }, support(0, 4, [4, 4, 5]), null],
    searchEntryPoint: { renderedContent: "<div onclick=x><script>alert(1)</script></div>" },
    webSearchQueries: ["q", 7],
  });
  assert.deepEqual(grounding.sources, [null, null, null, null, { title: "ok.example", uri: "https://ok.example/" },
    { title: "T", uri: "http://plain.example/" }]);
  assert.deepEqual(grounding.supports, [{ start: 0, end: 4, sources: [4, 5] }]);
  assert.equal(grounding.suggestions, "<div onclick=x><script>alert(1)</script></div>");
  assert.deepEqual(grounding.queries, ["q"]);
  for (const nothing of [undefined, null, "x", [], {}, { groundingChunks: "x" }]) assert.equal(readGrounding(nothing), null);
  assert.deepEqual(citedAnswer("text", null), { text: "text", cited: [] });
  for (const bad of ["javascript:x", "file:///etc/passwd", "https//x", 7, "https://" + "x".repeat(9000)]) {
    assert.equal(openableAddress(bad), null, String(bad).slice(0, 30));
  }
});

test("the links the service could not read, with their reasons", () => {
  const read = unreadLinks({
    urlMetadata: [
      { retrievedUrl: "https://ok.example", urlRetrievalStatus: "URL_RETRIEVAL_STATUS_SUCCESS" },
      { retrievedUrl: "https://paid.example", urlRetrievalStatus: "URL_RETRIEVAL_STATUS_PAYWALL" },
      { retrievedUrl: "javascript:x", urlRetrievalStatus: "URL_RETRIEVAL_STATUS_UNSAFE" },
      { retrievedUrl: 3, urlRetrievalStatus: "URL_RETRIEVAL_STATUS_ERROR" },
      "x",
    ],
  });
  assert.deepEqual(read, [{ url: "https://paid.example", status: "URL_RETRIEVAL_STATUS_PAYWALL" },
    { url: "javascript:x", status: "URL_RETRIEVAL_STATUS_UNSAFE" }]);
  assert.deepEqual(unreadLinks(undefined), []);
  assert.equal(holdsLinks("see https://example.org/a?b"), true);
  assert.equal(holdsLinks("see example.org or ftp://x"), false);
});
