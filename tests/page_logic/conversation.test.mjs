// The stored state: mended on arrival, replayed as exchanges, edited by deleting a box, sent
// to the engine as a byte list.
import assert from "node:assert/strict";
import { test } from "node:test";

import { entryText, mendState, placeAfter, placeBefore, replayExchanges, unstoredPlace, wellFormedJson, withEntriesAt, withEntriesBack, withoutEntries } from "../../page/lib/conversation.mjs";

const user = (text) => ({ role: "user", parts: [{ text }] });
const model = (text) => ({ role: "model", parts: [{ text }] });
const fresh = { chatHistory: [], settings: { model: "gemini-flash-latest" } };

test("a stored state is mended only where the page needs it", () => {
  const rows = [
    ["nothing stored", undefined, fresh],
    ["a list", [1], fresh],
    ["a text", "state", fresh],
    ["unknown members stay", { chatHistory: [user("q")], settings: { apiKey: "k", extra: [1] }, later: true },
      { chatHistory: [user("q")], settings: { apiKey: "k", extra: [1] }, later: true }],
    ["no history and no settings", { settings: null, chatHistory: { 0: "x" } }, { settings: {}, chatHistory: [] }],
    ["settings that are a list", { chatHistory: [], settings: ["dark"] }, { chatHistory: [], settings: {} }],
  ];
  for (const [name, state, want] of rows) assert.deepEqual(mendState(state), want, name);
  const stored = { chatHistory: [], settings: {} };
  assert.equal(mendState(stored), stored, "a sound state is kept as the same object");
});

test("the text of an entry", () => {
  const rows = [
    [user("q"), "q"],
    [{ role: "user", parts: [{ text: "" }, { text: "second" }] }, ""],
    [{ role: "user", parts: [{ inlineData: { mimeType: "image/png", data: "x" } }, { text: "after the picture" }] }, "after the picture"],
    [{ role: "user", parts: [{ text: 7 }] }, ""],
    [{ role: "user", parts: [] }, ""],
    [{ role: "user", parts: "text" }, ""],
    [{ role: "user" }, ""],
    [null, ""],
  ];
  for (const [entry, want] of rows) assert.equal(entryText(entry), want, JSON.stringify(entry));
});

test("the exchanges a history replays", () => {
  const rows = [
    ["empty", [], []],
    ["answered exchanges", [user("q1"), model("a1"), user("q2"), model("a2")], [
      { question: "q1", pictures: [], documents: [], answer: "a1", questionAt: 0, answerAt: 1, sources: {}, thoughts: "", spoken: null },
      { question: "q2", pictures: [], documents: [], answer: "a2", questionAt: 2, answerAt: 3, sources: {}, thoughts: "", spoken: null },
    ]],
    ["a question without its answer shows an empty one", [user("q1"), model("a1"), user("q2")], [
      { question: "q1", pictures: [], documents: [], answer: "a1", questionAt: 0, answerAt: 1, sources: {}, thoughts: "", spoken: null },
      { question: "q2", pictures: [], documents: [], answer: "", questionAt: 2, answerAt: -1, sources: {}, thoughts: "", spoken: null },
    ]],
    ["an even place that holds no question shows nothing", [model("a0"), user("q1"), null, model("a2"), user("q3"), model("a3")], [
      { question: "q3", pictures: [], documents: [], answer: "a3", questionAt: 4, answerAt: 5, sources: {}, thoughts: "", spoken: null },
    ]],
    ["an answer of any shape is the empty text", [user("q"), { role: "model" }], [
      { question: "q", pictures: [], documents: [], answer: "", questionAt: 0, answerAt: 1, sources: {}, thoughts: "", spoken: null },
    ]],
    ["a question with pictures before its text", [{ role: "user", parts: [
      { inlineData: { mimeType: "image/png", data: "iVBO" } }, { inlineData: { mimeType: "image/jpeg" } },
      { inlineData: { mimeType: "image/webp", data: "UklG" } }, { text: "what is this?" }] }, model("a cat")], [
      { question: "what is this?", pictures: [{ mimeType: "image/png", data: "iVBO" }, { mimeType: "image/webp", data: "UklG" }], documents: [],
        answer: "a cat", questionAt: 0, answerAt: 1, sources: {}, thoughts: "", spoken: null },
    ]],
    // Where an answer came from is replayed as stored; members of another shape are left out.
    ["an answer's sources", [user("q"), { ...model("a"), groundingMetadata: { groundingChunks: [] }, urlContextMetadata: "x" }], [
      { question: "q", pictures: [], documents: [], answer: "a", questionAt: 0, answerAt: 1, sources: { groundingMetadata: { groundingChunks: [] } }, thoughts: "", spoken: null },
    ]],
  ];
  for (const [name, history, want] of rows) assert.deepEqual(replayExchanges(history), want, name);
});

test("deleting an exchange takes its entries out and moves the later ones up", () => {
  const history = [user("q0"), model("a0"), user("q1"), model("a1"), user("q2"), model("a2")];
  const rows = [
    ["the middle exchange", [2, 3], [0, 1, 4, 5], [3, 2]],
    ["given last first", [3, 2], [0, 1, 4, 5], [3, 2]],
    ["a question without an answer", [4, -1], [0, 1, 2, 3, 5], [4]],
    ["places the history no longer holds (cleared meanwhile)", [6, 7], [0, 1, 2, 3, 4, 5], []],
    ["one place given twice", [1, 1], [0, 2, 3, 4, 5], [1]],
    ["a box that was never stored", [-1, -1], [0, 1, 2, 3, 4, 5], []],
  ];
  for (const [name, places, keptAt, removedWant] of rows) {
    const { history: kept, removed } = withoutEntries(history, places);
    assert.deepEqual(kept, keptAt.map((at) => history[at]), name);
    assert.deepEqual(removed, removedWant, name);
  }
  assert.equal(history.length, 6, "the history given is left as it was");

  const moves = [
    [0, [3, 2], 0],
    [4, [3, 2], 2],
    [5, [3, 2], 3],
    [5, [4], 4],
    [3, [4], 3],
    [9, [], 9],
  ];
  for (const [place, removed, want] of moves) assert.equal(placeAfter(place, removed), want, `${place} after ${removed}`);
});

test("an undone deletion puts the entries back where they were and every other one with them", () => {
  const history = [user("q0"), model("a0"), user("q1"), model("a1"), user("q2"), model("a2")];
  for (const places of [[0, 1], [2, 3], [5, 4], [4, -1], [3], []]) {
    const { history: kept, removed } = withoutEntries(history, places);
    const restored = removed.map((place) => ({ place, entry: history[place] }));
    assert.deepEqual(withEntriesBack(kept, restored), history, `${places}`);
    for (let place = 0; place < history.length; place++) {
      if (!removed.includes(place)) assert.equal(placeBefore(placeAfter(place, removed), removed), place, `${place} around ${places}`);
    }
  }
  // An exchange asked for after the deletion stays behind the ones put back.
  const { history: kept, removed } = withoutEntries(history, [2, 3]);
  const later = [...kept, user("q3"), model("a3")];
  assert.deepEqual(withEntriesBack(later, removed.map((place) => ({ place, entry: history[place] }))),
    [...history, user("q3"), model("a3")]);
  assert.equal(placeBefore(4, removed), 6);
});

test("the saved text is the state's JSON, with every lone surrogate as U+FFFD", () => {
  const rows = [
    [{}, "{}"],
    [{ a: "ü😀" }, '{"a":"ü😀"}'],
    // A lone surrogate (half of an emoji) is saved as U+FFFD, as the next start reads it.
    [{ a: "\ud800" }, '{"a":"\uFFFD"}'],
    [{ a: ["x\ud83d", "\ude00"] }, '{"a":["x\uFFFD","\uFFFD"]}'],
    // Text that only reads like an escape stays as it is.
    [{ a: "\\ud83d" }, '{"a":"\\\\ud83d"}'],
  ];
  for (const [state, want] of rows) assert.equal(wellFormedJson(state), want, JSON.stringify(state));
  const state = { chatHistory: [user("grüße"), model("`code`")], settings: { apiKey: "k" } };
  assert.deepEqual(JSON.parse(wellFormedJson(state)), state);
});

test("an exchange answered anew takes its place, and the later ones move by the difference", () => {
  const history = [user("q0"), model("a0"), user("q1"), model("a1"), user("q2")];
  const again = [user("q1"), model("b1")];
  const rows = [
    ["an answer replaced", 2, 2, again, [user("q0"), model("a0"), user("q1"), model("b1"), user("q2")], [[0, 0], [1, 1], [4, 4]]],
    ["a question without its answer gets one", 4, 1, [user("q2"), model("b2")], [...history.slice(0, 4), user("q2"), model("b2")], [[0, 0], [3, 3]]],
    ["an exchange without a place goes in before a later one", 2, 0, [user("q"), model("b")],
      [user("q0"), model("a0"), user("q"), model("b"), user("q1"), model("a1"), user("q2")], [[1, 1], [2, 4], [4, 6]]],
    ["or at the end", 5, 0, [user("q"), model("b")], [...history, user("q"), model("b")], [[4, 4]]],
  ];
  for (const [name, at, count, entries, want, moves] of rows) {
    const { history: edited, moved } = withEntriesAt(history, at, count, entries);
    assert.deepEqual(edited, want, name);
    for (const [from, to] of moves) assert.equal(moved(from), to, `${name}: ${from}`);
  }
  assert.equal(history.length, 5, "the history given is left as it was");

  const places = [
    [[], 6, 6],
    [[-1, -1], 6, 6],
    [[-1, 4, 2], 6, 2],
  ];
  for (const [later, length, want] of places) assert.equal(unstoredPlace(later, length), want, JSON.stringify(later));
});
