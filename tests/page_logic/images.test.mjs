// Pictures in questions: which files are pictures by their bytes, the size they are sent at,
// the parts of a question, and the oldest pictures making room in a history grown too large.
import assert from "node:assert/strict";
import { test } from "node:test";

import { entryPictures, kLargestBytes, kLongestSide, kMostPixels, mustShrink, pictureSize, pictureType, questionParts, sentSize, withinPixelBudget } from "../../page/lib/images.mjs";
import { withoutOldestAttachments } from "../../page/lib/documents.mjs";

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

const be32 = (n) => [n >>> 24 & 255, n >>> 16 & 255, n >>> 8 & 255, n & 255];
const be16 = (n) => [n >> 8 & 255, n & 255];
const le24 = (n) => [n & 255, n >> 8 & 255, n >> 16 & 255];
const png = (w, h) => bytes([0x89], "PNG\r\n\x1a\n", be32(13), "IHDR", be32(w), be32(h), [8, 6, 0, 0, 0]);
// A JPEG as cameras write it: Exif (its size given) before the frame header.
const jpeg = (w, h, { exif = 16, frame = 0xc0 } = {}) => bytes([0xff, 0xd8, 0xff, 0xe1], be16(exif + 2), new Array(exif).fill(0xff),
  [0xff, 0xdb], be16(3), [0], [0xff, frame], be16(17), [8], be16(h), be16(w), [3]);
const webp = (chunk, data) => bytes("RIFF", [0, 0, 0, 0], "WEBP", chunk, [data.length, 0, 0, 0], data);
const ispe = (w, h) => [...bytes(be32(20), "ispe", [0, 0, 0, 0], be32(w), be32(h))];

test("a picture's size is read from its header alone", () => {
  const vp8l = (w, h) => { const bits = (w - 1) | (h - 1) << 14; return [0x2f, bits & 255, bits >>> 8 & 255, bits >>> 16 & 255, bits >>> 24 & 255, 0, 0, 0, 0, 0]; };
  const rows = [
    ["PNG", png(800, 600), "image/png", [800, 600]],
    ["PNG, the bomb", png(20000, 20000), "image/png", [20000, 20000]],
    ["PNG cut before IHDR ends", png(1, 1).subarray(0, 20), "image/png", null],
    ["JPEG after Exif", jpeg(4032, 3024), "image/jpeg", [4032, 3024]],
    ["JPEG, progressive frame", jpeg(640, 480, { frame: 0xc2 }), "image/jpeg", [640, 480]],
    ["JPEG, its frame past what was read", jpeg(10, 10, { exif: 60000 }).subarray(0, 30000), "image/jpeg", null],
    ["JPEG, a DHT is no frame", jpeg(10, 10, { frame: 0xc4 }), "image/jpeg", null],
    ["JPEG, no markers", bytes([0xff, 0xd8, 0xff, 0xe0, 0, 16, 1, 2, 3]), "image/jpeg", null],
    ["WebP lossy", webp("VP8 ", [0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a, ...[300, 200].flatMap((n) => [n & 255, n >> 8])]), "image/webp", [300, 200]],
    ["WebP lossless", webp("VP8L", vp8l(16384, 9000)), "image/webp", [16384, 9000]],
    ["WebP extended", webp("VP8X", [0x10, 0, 0, 0, ...le24(19999), ...le24(19999)]), "image/webp", [20000, 20000]],
    ["WebP, unknown chunk", webp("ALPH", new Array(10).fill(0)), "image/webp", null],
    ["HEIC: its largest picture", bytes([...ftyp("heic", "mif1")], "meta", ispe(320, 240), ispe(8000, 6000)), "image/heic", [8000, 6000]],
    ["HEIF without ispe", bytes([...ftyp("mif1")], "meta", new Array(40).fill(0)), "image/heif", null],
    ["no picture type", png(1, 1), null, null],
  ];
  for (const [name, given, type, want] of rows) {
    assert.deepEqual(pictureSize(given, type), want && { width: want[0], height: want[1] }, name);
  }
});

test("a picture is taken only within the pixel budget", () => {
  const rows = [
    [{ width: 8000, height: 6000 }, true],
    [{ width: kMostPixels, height: 1 }, true],
    [{ width: kMostPixels + 1, height: 1 }, false],
    [{ width: 20000, height: 20000 }, false],
    [{ width: 2 ** 32 - 1, height: 2 ** 32 - 1 }, false],
    [{ width: 0, height: 600 }, false],
    [null, false],
  ];
  for (const [size, want] of rows) assert.equal(withinPixelBudget(size), want, JSON.stringify(size));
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
    const made = withoutOldestAttachments(history, excess);
    assert.deepEqual(made, { history: want, dropped }, name);
    assert.ok(JSON.stringify(history).length - JSON.stringify(made.history).length >= Math.min(excess, 4000), name);
  }
  assert.equal(withoutOldestAttachments(history, 1000).history[1], history[1], "entries not changed are kept as they are");
});
