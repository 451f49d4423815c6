// What an answer cost in money: which price a model's answer takes, and the sum it comes to.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { addUsage, answerCost, kModelPrices, kNoUsage, kPriceSource, moneyText, priceOf } from "../../page/lib/prices.mjs";

const at = (iso) => Date.parse(iso);
const kAutumn = at("2026-10-07T12:00:00Z");

test("which row of prices a model's answer takes: the longest prefix, as of the answer's date", () => {
  const rows = [
    ["the model itself", "gemini-3.5-flash", kAutumn, { input: 1.5, output: 9 }],
    ["a version of it", "gemini-3.5-flash-002", kAutumn, { input: 1.5, output: 9 }],
    ["the longer prefix wins over the shorter", "gemini-3.5-flash-lite", kAutumn, { input: 0.3, output: 2.5 }],
    ["and for its versions", "gemini-3.5-flash-lite-preview-09-2026", kAutumn, { input: 0.3, output: 2.5 }],
    ["a prefix ends at a dash", "gemini-3.5-flashy", kAutumn, null],
    ["the tiered model", "gemini-3.1-pro-preview", kAutumn, { input: 2, output: 12 }],
    ["an alias is not a model", "gemini-flash-latest", kAutumn, null],
    ["a model without prices", "gemini-2.5-flash", kAutumn, null],
    ["a prefix only at the start", "tuned-gemini-3.5-flash", kAutumn, null],
    ["no model", null, kAutumn, null],
    ["the old price, to the last moment of its last day", "gemini-3.8-flash", at("2026-12-31T23:59:59.999Z"), { input: 0.75, output: 3.75 }],
    ["the new one from the first moment of its day", "gemini-3.8-flash", at("2027-01-01T00:00:00Z"), { input: 1.5, output: 7.5 }],
    ["and after", "gemini-3.8-flash-001", at("2031-05-01T00:00:00Z"), { input: 1.5, output: 7.5 }],
  ];
  for (const [name, model, when, want] of rows) {
    const row = priceOf(model, when);
    assert.deepEqual(row && { input: row.input, output: row.output }, want, name);
  }
});

// Figures as usageFigures gives them, with what a row does not name left out.
const figures = (model, counts) => ({
  model, prompt: null, answer: null, thinking: null, tools: null, cached: null, total: null, ...counts,
});

test("what an answer cost: input and tools at the input price, answer and thinking at the output's", () => {
  const rows = [
    ["prompt and answer", figures("gemini-3.5-flash", { prompt: 1000, answer: 100 }), 1000 * 1.5e-6 + 100 * 9e-6],
    ["thinking is output", figures("gemini-3.5-flash", { prompt: 1000, answer: 100, thinking: 400 }), 1000 * 1.5e-6 + 500 * 9e-6],
    ["tools' tokens are input", figures("gemini-3.5-flash-lite", { prompt: 1000, answer: 100, tools: 300 }), 1300 * 0.3e-6 + 100 * 2.5e-6],
    ["cached tokens are part of the prompt, at its price", figures("gemini-3.5-flash", { prompt: 1000, answer: 100, cached: 800 }), 1000 * 1.5e-6 + 100 * 9e-6],
    ["no answer counted: the prompt alone", figures("gemini-3.5-flash", { prompt: 1000 }), 1000 * 1.5e-6],
    ["a prompt of 200,000 tokens is the lower tier", figures("gemini-3.1-pro-preview", { prompt: 200000, answer: 1000 }), 200000 * 2e-6 + 1000 * 12e-6],
    ["one more and both prices are the higher tier", figures("gemini-3.1-pro-preview", { prompt: 200001, answer: 1000 }), 200001 * 4e-6 + 1000 * 18e-6],
    ["tools count towards the tier", figures("gemini-3.1-pro-preview", { prompt: 199999, tools: 2, answer: 1000 }), 200001 * 4e-6 + 1000 * 18e-6],
    ["a model with one tier keeps it", figures("gemini-3.5-flash", { prompt: 300000, answer: 10 }), 300000 * 1.5e-6 + 10 * 9e-6],
    ["an unpriced model", figures("gemini-2.5-flash", { prompt: 1000, answer: 100 }), null],
    ["no model named", figures(null, { prompt: 1000, answer: 100 }), null],
    ["no count of the prompt", figures("gemini-3.5-flash", { answer: 100 }), null],
    ["no figures", null, null],
  ];
  for (const [name, given, want] of rows) {
    const got = answerCost(given, kAutumn);
    if (want === null) assert.equal(got, null, name);
    else assert.ok(Math.abs(got - want) < 1e-12, `${name}: ${got} for ${want}`);
  }
  const answer = figures("gemini-3.8-flash", { prompt: 1000000, answer: 1000000 });
  assert.equal(answerCost(answer, at("2026-12-31T12:00:00Z")), 4.5, "the answer's date chooses the price");
  assert.equal(answerCost(answer, at("2027-01-01T12:00:00Z")), 9);
});

test("a cost as the line shows it: two significant digits, or less than the least it shows", () => {
  const rows = [
    [0.00123, "en", { about: "$0.0012" }],
    [0.0047, "en", { about: "$0.0047" }],
    [0.01999, "en", { about: "$0.02" }],
    [1.26, "en", { about: "$1.3" }],
    [123.4, "en", { about: "$120" }],
    [0.0001, "en", { about: "$0.0001" }],
    [0.0000999, "en", { under: "$0.0001" }],
    [0, "en", { under: "$0.0001" }],
    [0.00123, "not a language tag", { about: "$0.0012" }],
  ];
  for (const [usd, lang, want] of rows) assert.deepEqual(moneyText(usd, lang), want, `${usd} in ${lang}`);
  // The page's language writes the number and places the sign its own way.
  assert.match(moneyText(0.00123, "de").about, /^0,0012\s\$$/u);
});

test("the conversation's total counts the answers that were priced and those that were not", () => {
  const priced = figures("gemini-3.5-flash", { prompt: 10, answer: 5, total: 15 });
  const unpriced = figures("gemini-2.5-flash", { prompt: 8, answer: 5, total: 13 });
  let total = addUsage(kNoUsage, priced, 0.25);
  total = addUsage(total, null, null);
  assert.deepEqual(total, { tokens: 15, usd: 0.25, priced: 1, unpriced: 0 }, "an answer without figures adds nothing");
  total = addUsage(total, unpriced, null);
  total = addUsage(total, priced, 0.5);
  assert.deepEqual(total, { tokens: 43, usd: 0.75, priced: 2, unpriced: 1 });
  assert.deepEqual(kNoUsage, { tokens: 0, usd: 0, priced: 0, unpriced: 0 }, "the start is never changed");
});

test("the README says where the prices come from, when they were taken, and for which models", () => {
  const readme = readFileSync(new URL("../../README.md", import.meta.url), "utf8");
  assert.ok(readme.includes(kPriceSource.url), "the source");
  assert.ok(readme.includes(`transcribed on ${kPriceSource.transcribed}`), "the date of the transcription");
  for (const { prefix } of kModelPrices) assert.ok(readme.includes(`| \`${prefix}\` |`), prefix);
});
