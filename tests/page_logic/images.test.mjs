// Pictures in questions: which files are pictures by their bytes, the size they are sent at,
// the parts of a question, and the oldest pictures making room in a history grown too large.
import assert from "node:assert/strict";
import { test } from "node:test";

import { entryPictures, kLargestBytes, kLongestSide, mustShrink, pictureType, questionParts, sentSize, withoutOldestPictures } from "../../page/lib/images.mjs";

const bytes = (...pieces) => new Uint8Array(pieces.flatMap((p) => (typeof p === "string" ? [...p].map((c) => c.charCodeAt(0)) : p)));
// An ISO media file's first box: its size, "ftyp", the major brand, a version, compatible brands.
const ftyp = (major, ...compatible) => bytes([0, 0, 0, 16 + 4 * compatible.length], "ftyp", major, [0, 0, 0, 0], ...compatible);

test("a picture is known by its first bytes", () => {
  const rows = [
    ["PNG", bytes([0x89], "PNG\r\n\x1a\n", [0, 0, 0, 13], "IHDR"), "image/png"],
    ["JPEG", bytes([0xff, 0xd8, 0xff, 0xe0, 0, 16], "JFIF\0"), "image/jpeg"],
    ["WebP", bytes("RIFF", [0x24, 0, 0, 0], "WEBPVP8 "), "image/webp"],
    ["HEIC", ftyp("heic", "mif1", "heic"), "image/heic"],
    ["HEIF", ftyp("mif1", "heic"), "image/heif"],
    ["HEIC behind a generic major brand", ftyp("iso8", "mp41", "heix"), "image/heic"],
    ["AVIF, though it lists mif1", ftyp("avif", "avif", "mif1", "miaf"), null],
    ["a brand past the box is not read", bytes([0, 0, 0, 16], "ftyp", "iso8", [0, 0, 0, 0], "heic"), null],
    ["GIF", bytes("GIF89a", [1, 0, 1, 0]), null],
    ["a PDF named .png", bytes("%PDF-1.7\n%\xe2\xe3"), null],
    ["a RIFF that is no WebP", bytes("RIFF", [0, 0, 0, 0], "WAVEfmt "), null],
    ["too short", bytes([0x89], "PN"), null],
    ["empty", bytes(), null],
  ];
  for (const [name, given, want] of rows) assert.equal(pictureType(given), want, name);
});

test("the size a picture is sent at, and when it must be made smaller", () => {
  const rows = [
    [[800, 600], [800, 600]],
    [[kLongestSide, 10], [kLongestSide, 10]],
    [[4000, 3000], [1568, 1176]],
    [[3000, 4000], [1176, 1568]],
    [[20000, 1], [1568, 1]],
  ];
  for (const [[w, h], [ww, wh]] of rows) assert.deepEqual(sentSize(w, h), { width: ww, height: wh }, `${w}x${h}`);
  assert.deepEqual([[1568, 1568, kLargestBytes], [1569, 10, 100], [100, 100, kLargestBytes + 1]].map(([w, h, b]) => mustShrink(w, h, b)),
    [false, true, true]);
});

test("a question carries its pictures before its text", () => {
  const cat = { mimeType: "image/png", data: "iVBORw0K" };
  const dog = { mimeType: "image/jpeg", data: "/9j/4AAQ" };
  const rows = [
    [[], "hi", [{ text: "hi" }]],
    [[], "", [{ text: "" }]],
    [[cat, dog], "which is which?", [{ inlineData: cat }, { inlineData: dog }, { text: "which is which?" }]],
    [[cat], "", [{ inlineData: cat }]],
  ];
  for (const [pictures, text, want] of rows) assert.deepEqual(questionParts(pictures, text), want, text);
  assert.deepEqual(entryPictures({ role: "user", parts: questionParts([cat, dog], "x") }), [cat, dog]);
});

test("the oldest pictures make room, and nothing else changes", () => {
  const picture = (n) => ({ inlineData: { mimeType: "image/jpeg", data: String(n).repeat(1000) } });
  const history = [
    { role: "user", parts: [picture(1), picture(2), { text: "first" }] },
    { role: "model", parts: [{ text: "a1" }] },
    { role: "user", parts: [picture(3)] },
    { role: "model", parts: [{ text: "a2" }] },
    { role: "user", parts: [picture(4), { text: "last" }] },
  ];
  const rows = [
    ["nothing to free", 0, 0, history],
    ["one picture frees its data", 1000, 1, [{ role: "user", parts: [picture(2), { text: "first" }] }, ...history.slice(1)]],
    ["a question of pictures alone keeps an empty text", 2200, 3, [
      { role: "user", parts: [{ text: "first" }] }, history[1], { role: "user", parts: [{ text: "" }] }, ...history.slice(3)]],
    ["more than all pictures hold", 1e9, 4, [
      { role: "user", parts: [{ text: "first" }] }, history[1], { role: "user", parts: [{ text: "" }] }, history[3],
      { role: "user", parts: [{ text: "last" }] }]],
  ];
  for (const [name, excess, dropped, want] of rows) {
    const made = withoutOldestPictures(history, excess);
    assert.deepEqual(made, { history: want, dropped }, name);
    assert.ok(JSON.stringify(history).length - JSON.stringify(made.history).length >= Math.min(excess, 4000), name);
  }
  assert.equal(withoutOldestPictures(history, 1000).history[1], history[1], "entries not changed are kept as they are");
});
