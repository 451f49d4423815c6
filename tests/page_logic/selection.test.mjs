// The selected text: its cap, the offer's words, the quotation sent, the marks of what was
// offered, and the action keys.
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  actionOfKey, askAboutSelection, capSelection, firstWords, kSelectionActions, kSelectionCap, offerFor, quoteText,
  selectionMark,
} from "../../page/lib/selection.mjs";

test("the cap counts characters and never splits a pair of halves", () => {
  const emoji = "\u{1F600}";
  const rows = [
    ["short", { text: "short", cut: false }],
    ["a".repeat(kSelectionCap), { text: "a".repeat(kSelectionCap), cut: false }],
    ["a".repeat(kSelectionCap + 1), { text: "a".repeat(kSelectionCap), cut: true }],
    // 20,000 emoji are 40,000 units: all kept; one more is cut whole.
    [emoji.repeat(kSelectionCap), { text: emoji.repeat(kSelectionCap), cut: false }],
    [emoji.repeat(kSelectionCap + 1), { text: emoji.repeat(kSelectionCap), cut: true }],
    ["a".repeat(kSelectionCap - 1) + emoji + "b", { text: "a".repeat(kSelectionCap - 1) + emoji, cut: true }],
  ];
  for (const [text, want] of rows) assert.deepEqual(capSelection(text), want, `${text.length} units`);
});

test("the offer shows the first words on one line", () => {
  const rows = [
    ["  two\n\twords  ", "two words"],
    ["exactly forty-eight characters make this line ok", "exactly forty-eight characters make this line ok"],
    ["The quick brown fox jumps over the lazy dog and keeps on running far away", "The quick brown fox jumps over the lazy dog and…"],
    ["x".repeat(60), `${"x".repeat(48)}…`],
    // An emoji counts once and is never split.
    ["\u{1F600}".repeat(50), `${"\u{1F600}".repeat(48)}…`],
  ];
  for (const [text, want] of rows) assert.equal(firstWords(text), want, text);
});

test("the selection is quoted before what is asked", () => {
  const rows = [
    [["one line", "What is it?"], "> one line\n\nWhat is it?"],
    [["first\n\nthird\r\nfourth\rfifth\n\n", "Why?"], "> first\n>\n> third\n> fourth\n> fifth\n\nWhy?"],
    // A line that is a quotation or a heading already stays inside the quotation.
    [["> quoted\n# title", "Explain this text."], "> > quoted\n> # title\n\nExplain this text."],
    [["only the text", "  \n"], "> only the text"],
  ];
  for (const [[selected, asked], want] of rows) assert.equal(askAboutSelection(selected, asked), want, selected);
  assert.equal(quoteText("a\nb"), "> a\n> b");
});

test("a selection is offered once, a blank one never", () => {
  const offered = new Set();
  assert.deepEqual(offerFor("Some words", offered), { text: "Some words", cut: false, words: "Some words" });
  assert.equal(offerFor("Some words", offered), null);
  // Another text, even one of the same length or the same text reversed, is new.
  assert.notEqual(offerFor("Some wordt", offered), null);
  assert.notEqual(offerFor("sdrow emoS", offered), null);
  for (const blank of ["", "  \n\t", undefined, 7]) assert.equal(offerFor(blank, offered), null, String(blank));
  const long = offerFor("b".repeat(kSelectionCap + 5), offered);
  assert.equal(long.cut, true);
  assert.equal(long.text.length, kSelectionCap);
  assert.notEqual(selectionMark("ab"), selectionMark("ba"));
});

test("the marks kept are bounded, the oldest forgotten first", () => {
  const offered = new Set();
  for (let i = 0; i < 200; i += 1) offerFor(`text ${i}`, offered);
  assert.equal(offerFor("text 0", offered), null);
  offerFor("one more", offered);
  offerFor("and another", offered);
  assert.equal(offered.size, 200);
  // "text 0" was seen again above but kept its place: it and "text 1" are the oldest, and go.
  assert.notEqual(offerFor("text 1", offered), null);
  assert.equal(offerFor("text 199", offered), null);
});

test("Alt with 1 to 4 are the four actions, by the key's place", () => {
  const rows = [
    [{ altKey: true, code: "Digit1", key: "1" }, "explain"],
    [{ altKey: true, code: "Digit2", key: "é" }, "translate"],
    [{ altKey: true, code: "Numpad3", key: "3" }, "summarise"],
    [{ altKey: true, code: "Digit4", key: "4" }, "fix"],
    [{ altKey: true, code: "Digit5", key: "5" }, null],
    [{ altKey: false, code: "Digit1", key: "1" }, null],
    [{ altKey: true, ctrlKey: true, code: "Digit1", key: "1" }, null],
    [{ altKey: true, shiftKey: true, code: "Digit1", key: "!" }, null],
  ];
  for (const [event, want] of rows) assert.equal(actionOfKey(event)?.name ?? null, want, JSON.stringify(event));
  assert.deepEqual(kSelectionActions.map((action) => action.name), ["explain", "translate", "summarise", "fix"]);
});
