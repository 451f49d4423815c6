// The question field: which keypress sends, what Up brings back, and how tall the field grows.
import assert from "node:assert/strict";
import { test } from "node:test";

import { fieldHeight, lastQuestion, sendsQuestion } from "../../page/lib/question.mjs";

test("only Enter on its own, outside a composition, sends", () => {
  const rows = [
    [{ key: "Enter" }, false, true],
    [{ key: "Enter", shiftKey: true }, false, false],
    [{ key: "Enter", isComposing: true }, false, false],
    [{ key: "Enter" }, true, false],
    [{ key: "a" }, false, false],
    [{ key: "Return" }, false, false],
  ];
  for (const [event, composing, want] of rows) assert.equal(sendsQuestion(event, composing), want, JSON.stringify([event, composing]));
});

test("Up brings back the newest question the history shows", () => {
  const user = (text) => ({ role: "user", parts: [{ text }] });
  const model = (text) => ({ role: "model", parts: [{ text }] });
  const rows = [
    [[], ""],
    [[user("a"), model("b"), user("two\nlines"), model("c")], "two\nlines"],
    [[user("a"), model("b"), user("unanswered")], "unanswered"],
    [[user("a"), model("b"), model("odd"), user("not shown")], "a"],
    [[user("a"), model("b"), { role: "user", parts: [{ text: 7 }] }, model("c")], ""],
  ];
  for (const [history, want] of rows) assert.equal(lastQuestion(history), want, JSON.stringify(history));
});

test("the field grows line by line up to its last line, then scrolls", () => {
  const rows = [
    [35, { height: 35, scrolls: false }],
    [50, { height: 50, scrolls: false }],
    [110, { height: 110, scrolls: false }],
    [111, { height: 110, scrolls: true }],
    [500, { height: 110, scrolls: true }],
  ];
  for (const [content, want] of rows) assert.deepEqual(fieldHeight(content, 15, 20, 6), want, String(content));
});
