// Documents in questions: which files are taken, what their bytes must show, the parts they go
// as, reading them back from the history, and the history making room when it grows too large.
import assert from "node:assert/strict";
import { test } from "node:test";

import { declaredKind, documentParts, entryDocuments, goesAsPicture, kLargestPdfBytes, kLargestTextBytes, readDocument, typeName, withoutOldestAttachments } from "../../page/lib/documents.mjs";
import { entryText, replayExchanges } from "../../page/lib/conversation.mjs";
import { entryPictures, questionParts } from "../../page/lib/images.mjs";

const utf8 = (text) => new TextEncoder().encode(text);

test("which files go where, by name and type", () => {
  const rows = [
    // name, desktop type, goes as picture, declared kind, type named in a refusal
    ["shot.PNG", "", true, null, "PNG"],
    ["scan", "image/jpeg", true, "either", "image/jpeg"],
    ["report.pdf", "application/pdf", false, "pdf", "PDF"],
    ["notes.md", "", false, "text", "MD"],
    ["data.csv", "text/csv", false, "text", "CSV"],
    ["main.rs", "", false, "text", "RS"],
    ["Makefile", "", false, "either", null],
    [".bashrc", "", false, "either", null],
    ["letter.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", false, null, "DOCX"],
    ["archive.tar.gz", "", false, null, "GZ"],
    ["trailing.", "", false, "either", null],
  ];
  for (const [name, type, picture, kind, named] of rows) {
    assert.equal(goesAsPicture(name, type), picture, name);
    assert.equal(declaredKind(name), kind, name);
    assert.equal(typeName(name, type), named, name);
  }
});

test("a document's bytes must be what its name says", () => {
  const rows = [
    ["report.pdf", utf8("%PDF-1.7\n..."), { kind: "pdf" }],
    ["report.pdf", utf8("just text, named a PDF"), { refused: "notPdf" }],
    ["report.pdf", utf8("%PDF"), { refused: "notPdf" }],
    ["notes.txt", utf8("h\u00e9llo\n"), { kind: "text", text: "h\u00e9llo\n" }],
    ["notes.txt", new Uint8Array([0xef, 0xbb, 0xbf, 0x61]), { kind: "text", text: "a" }],
    ["notes.txt", new Uint8Array([0x61, 0xff, 0x62]), { refused: "notText" }],
    ["notes.txt", new Uint8Array([0x61, 0x00, 0x62]), { refused: "notText" }],
    ["notes.txt", utf8("%PDF-1.4 a PDF named text"), { kind: "text", text: "%PDF-1.4 a PDF named text" }],
    ["empty.txt", new Uint8Array(0), { kind: "text", text: "" }],
    ["README", utf8("# Read me"), { kind: "text", text: "# Read me" }],
    ["unnamed", utf8("%PDF-2.0"), { kind: "pdf" }],
    ["unnamed", new Uint8Array([0x7f, 0x45, 0x4c, 0x46, 0x02, 0x00]), { refused: "notText" }],
  ];
  for (const [name, bytes, want] of rows) assert.deepEqual(readDocument(name, bytes), want, name);
  // The limits are on the bytes; the largest taken passes, one more does not.
  const pdf = new Uint8Array(kLargestPdfBytes + 1);
  pdf.set(utf8("%PDF-"));
  assert.deepEqual(readDocument("big.pdf", pdf), { refused: "tooLarge", limit: kLargestPdfBytes });
  assert.deepEqual(readDocument("big.pdf", pdf.subarray(0, kLargestPdfBytes)), { kind: "pdf" });
  const text = new Uint8Array(kLargestTextBytes + 1).fill(0x61);
  assert.deepEqual(readDocument("big.txt", text), { refused: "tooLarge", limit: kLargestTextBytes });
  assert.equal(readDocument("big.txt", text.subarray(0, kLargestTextBytes)).kind, "text");
});

const pdf = { name: "report \"Q3\" <final>.pdf", size: 1234, kind: "pdf", data: "JVBERi0=" };
const notes = { name: "notes.md", size: 11, kind: "text", text: "# Notes\n\nhi" };
const cat = { mimeType: "image/png", data: "iVBORw0K" };

test("a question carries pictures, then documents, then its text, and reads back the same", () => {
  const parts = questionParts([cat], "what changed?", [...documentParts(pdf), ...documentParts(notes)]);
  assert.deepEqual(parts, [
    { inlineData: cat },
    { text: "<document name=\"report &quot;Q3&quot; &lt;final&gt;.pdf\" size=\"1234\" type=\"application/pdf\"/>" },
    { inlineData: { mimeType: "application/pdf", data: "JVBERi0=" } },
    { text: "<document name=\"notes.md\" size=\"11\">\n# Notes\n\nhi\n</document>" },
    { text: "what changed?" },
  ]);
  const entry = { role: "user", parts };
  assert.deepEqual(entryDocuments(entry), [
    { name: pdf.name, size: 1234, type: "application/pdf", kept: true },
    { name: "notes.md", size: 11, type: "", kept: true },
  ]);
  assert.deepEqual(entryPictures(entry), [cat], "a PDF's bytes are no picture");
  assert.equal(entryText(entry), "what changed?");
  // Documents alone: no text part, and the question reads as empty, not as a document.
  const alone = { role: "user", parts: questionParts([], "", documentParts(notes)) };
  assert.equal(alone.parts.length, 1);
  assert.equal(entryText(alone), "");
  const [shown] = replayExchanges([alone, { role: "model", parts: [{ text: "ok" }] }]);
  assert.deepEqual([shown.question, shown.documents.map((d) => d.name), shown.answer], ["", ["notes.md"], "ok"]);
  // A question that only looks like one keeps its text: the tag must open the part and close it.
  for (const text of ["<document name=\"x\" size=\"1\">\nno end", "see <document name=\"x\" size=\"1\"/>"]) {
    assert.equal(entryText({ parts: [{ text }] }), text);
    assert.deepEqual(entryDocuments({ parts: [{ text }] }), []);
  }
});

test("the oldest documents make room as their names, pictures go whole", () => {
  const big = (n) => ({ ...notes, name: `n${n}.txt`, text: String(n).repeat(1000) });
  const history = [
    { role: "user", parts: questionParts([], "first", [...documentParts({ ...pdf, data: "A".repeat(2000) }), ...documentParts(big(1))]) },
    { role: "model", parts: [{ text: "a1" }] },
    { role: "user", parts: questionParts([{ mimeType: "image/jpeg", data: "B".repeat(1000) }], "", documentParts(big(2))) },
    { role: "model", parts: [{ text: "a2" }] },
  ];
  const size = (h) => JSON.stringify(h).length;
  const rows = [
    // excess, dropped, documents of each question afterwards (kept or not)
    [0, 0, [[true, true], [true]]],
    [1500, 1, [[false, true], [true]]],
    [2500, 2, [[false, false], [true]]],
    [1e9, 4, [[false, false], [false]]],
  ];
  for (const [excess, dropped, kept] of rows) {
    const made = withoutOldestAttachments(history, excess);
    assert.equal(made.dropped, dropped, String(excess));
    assert.deepEqual([made.history[0], made.history[2]].map((e) => entryDocuments(e).map((d) => d.kept)), kept, String(excess));
    assert.ok(size(history) - size(made.history) >= Math.min(excess, 3900), String(excess));
    // The names stay, and the question's text.
    assert.deepEqual(entryDocuments(made.history[0]).map((d) => d.name), [pdf.name, "n1.txt"]);
    assert.equal(entryText(made.history[0]), "first");
  }
  const all = withoutOldestAttachments(history, 1e9).history;
  assert.deepEqual(entryPictures(all[2]), []);
  assert.deepEqual(all[0].parts.map((p) => Object.keys(p)), [["text"], ["text"], ["text"]], "no PDF bytes are left");
  assert.equal(withoutOldestAttachments(history, 1500).history[2], history[2], "entries not changed are kept as they are");
  // A document already left out is not counted again.
  assert.deepEqual(withoutOldestAttachments(all, 1e9).dropped, 0);
});
