// What a request asks beside the conversation: tools, thinking by model family, and never both
// thinking controls nor any sampling field.
import assert from "node:assert/strict";
import { test } from "node:test";

import { generationFields, thinkingConfig, thinkingControl } from "../../page/lib/generation.mjs";

test("each model family gets the thinking control it takes, and only that", () => {
  const rows = [
    ["gemini-3-flash-preview", "level"], ["gemini-3.1-pro", "level"], ["models/gemini-4-neon", "level"],
    ["gemini-flash-latest", "level"], ["gemini-pro-latest", "level"], ["gemini-2.5-flash", "budget"],
    ["gemini-2.5-pro", "budget"], ["gemini-2.5-flash-lite", "budget"], ["gemini-2.0-flash", null],
    ["gemini-1.5-pro", null], ["gemma-3-27b-it", null], ["", null], [undefined, null],
  ];
  for (const [model, control] of rows) assert.equal(thinkingControl(model), control, String(model));
});

test("a level goes as thinkingLevel or as a budget, never both", () => {
  const rows = [
    ["gemini-3-flash", "minimal", false, { thinkingLevel: "minimal" }],
    ["gemini-flash-latest", "high", true, { thinkingLevel: "high", includeThoughts: true }],
    ["gemini-2.5-flash", "minimal", false, { thinkingBudget: 0 }],
    ["gemini-2.5-pro", "minimal", false, { thinkingBudget: 128 }],
    ["gemini-2.5-pro", "high", false, { thinkingBudget: 32768 }],
    ["gemini-2.5-flash-lite", "medium", true, { thinkingBudget: 8192, includeThoughts: true }],
    ["gemini-3-pro", "", true, { includeThoughts: true }],
    ["gemini-3-pro", "", false, null],
    ["gemini-3-pro", "extreme", false, null],
    ["gemini-2.0-flash", "high", true, null],
  ];
  for (const [model, level, show, want] of rows) {
    const got = thinkingConfig(model, level, show);
    assert.deepEqual(got, want, `${model} ${level}`);
    assert.ok(!(got && "thinkingLevel" in got && "thinkingBudget" in got));
  }
});

test("tools: search when asked, links only when the question holds one; no sampling fields", () => {
  const rows = [
    [{ googleSearch: true }, [{ google_search: {} }]],
    [{ readLinks: true, question: "what does https://example.org/a say?" }, [{ url_context: {} }]],
    [{ readLinks: true, question: "no link here" }, undefined],
    [{ googleSearch: true, readLinks: true, question: "http://x.example" }, [{ google_search: {} }, { url_context: {} }]],
    [{ googleSearch: "yes" }, undefined],
  ];
  for (const [options, tools] of rows) {
    const fields = generationFields({ model: "gemini-2.0-flash", ...options });
    assert.deepEqual(fields.tools, tools, JSON.stringify(options));
  }
  const fields = generationFields({ model: "gemini-3-flash", thinking: "low", showThinking: true, googleSearch: true });
  assert.deepEqual(fields.generationConfig, { thinkingConfig: { thinkingLevel: "low", includeThoughts: true } });
  for (const sampling of ["temperature", "topP", "topK"]) assert.ok(!JSON.stringify(fields).includes(sampling));
});
