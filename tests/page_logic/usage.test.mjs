// What an answer cost, as the line under it shows it.
import assert from "node:assert/strict";
import { test } from "node:test";

import { usageFigures } from "../../page/lib/usage.mjs";

test("what an answer cost: the service's figures, or null where it gave none", () => {
  const rows = [
    ["all of them", { modelVersion: "gemini-2.5-flash", usageMetadata: {
      promptTokenCount: 8, candidatesTokenCount: 5, thoughtsTokenCount: 40, toolUsePromptTokenCount: 3,
      cachedContentTokenCount: 2, totalTokenCount: 56 } },
    { model: "gemini-2.5-flash", prompt: 8, answer: 5, thinking: 40, tools: 3, cached: 2, total: 56 }],
    ["no total: the sum of the parts (cached tokens are part of the prompt's)", { usageMetadata: {
      promptTokenCount: 8, candidatesTokenCount: 5, cachedContentTokenCount: 4 } },
    { model: null, prompt: 8, answer: 5, thinking: null, tools: null, cached: 4, total: 13 }],
    ["figures of another shape count as none", { usageMetadata: { promptTokenCount: -1, totalTokenCount: "9" } }, null],
    ["nothing", {}, null],
    ["no object", undefined, null],
  ];
  for (const [name, usage, want] of rows) assert.deepEqual(usageFigures(usage), want, name);
});
