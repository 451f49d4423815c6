// The model service's answers and model lists as the page reads them.
import assert from "node:assert/strict";
import { test } from "node:test";

import { answerUrl, kDefaultApiBase, modelsHeaders, modelsUrl, readAnswer, readModels, serviceBase } from "../../page/lib/client.mjs";

const ok = { ok: true, status: 200 };
const status = (code) => ({ ok: false, status: code });
const answer = (text) => JSON.stringify({ candidates: [{ content: { parts: [{ text }] } }] });

test("what a response holds", () => {
  const rows = [
    ["an answer", ok, answer("hello"), { answer: "hello" }],
    ["only the first part is the answer", ok,
      JSON.stringify({ candidates: [{ content: { parts: [{ text: "a" }, { text: "b" }] } }] }), { answer: "a" }],
    ["candidates win over an error status", status(500), answer("still"), { answer: "still" }],
    ["no candidate is an empty answer", ok, '{"candidates":[]}', { answer: "" }],
    ["a candidate without content is an empty answer", ok, '{"candidates":[{"finishReason":"SAFETY"}]}', { answer: "" }],
    ["no parts is an empty answer", ok, '{"candidates":[{"content":{"parts":[]}}]}', { answer: "" }],
    ["a part that is no text is an empty answer", ok, '{"candidates":[{"content":{"parts":[{"text":7}]}}]}', { answer: "" }],
    ["parts that are no list cannot be read", ok, '{"candidates":[{"content":{"parts":{"text":"x"}}}]}',
      { failure: "unreadable" }],
    ["the service's error message", status(400), '{"error":{"code":400,"message":"API key not valid"}}',
      { failure: "error", message: "API key not valid" }],
    ["an error message wins over a declined question", status(400),
      '{"error":{"message":"bad"},"promptFeedback":{"blockReason":"SAFETY"}}', { failure: "error", message: "bad" }],
    ["an empty error message gives the status", status(403), '{"error":{"message":""}}', { failure: "status", status: 403 }],
    ["a declined question, whatever the status", ok, '{"promptFeedback":{"blockReason":"SAFETY"}}',
      { failure: "declined", reason: "SAFETY" }],
    ["candidates that are no list do not count", ok, '{"candidates":{"0":{}}}', { failure: "unreadable" }],
    ["no JSON with an error status", status(502), "<html>Bad Gateway</html>", { failure: "status", status: 502 }],
    ["no JSON with status 200", ok, "", { failure: "unreadable" }],
    ["JSON that is no object", ok, '["candidates"]', { failure: "unreadable" }],
  ];
  for (const [name, response, body, want] of rows) assert.deepEqual(readAnswer(response, body), want, name);
});

test("what a page of the model list holds", () => {
  const rows = [
    ["models that answer, named without models/", {
      models: [
        { name: "models/gemini-exp-1206", displayName: "Gemini Experimental", supportedGenerationMethods: ["generateContent"] },
        { name: "tuned", supportedGenerationMethods: ["countTokens", "generateContent"] },
      ],
      nextPageToken: "p2",
    }, { models: [["gemini-exp-1206", "Gemini Experimental"], ["tuned", "tuned"]], next: "p2" }],
    ["models that cannot answer and entries of other shapes are passed over", {
      models: [
        { name: "models/embedding-001", supportedGenerationMethods: ["embedContent"] },
        { name: "models/no-methods" },
        { name: "models/", supportedGenerationMethods: ["generateContent"] },
        { name: 5, supportedGenerationMethods: ["generateContent"] },
        "models/plain-text",
        null,
        { name: "models/x", displayName: "", supportedGenerationMethods: ["generateContent"] },
      ],
      nextPageToken: 3,
    }, { models: [["x", "x"]], next: "" }],
    ["no list", { models: "none" }, { models: [], next: "" }],
    ["no object", null, { models: [], next: "" }],
  ];
  for (const [name, data, want] of rows) assert.deepEqual(readModels(data), want, name);
});

test("the service's addresses", () => {
  const bases = [
    [undefined, kDefaultApiBase],
    ["", kDefaultApiBase],
    [8080, kDefaultApiBase],
    ["http://127.0.0.1:8080//", "http://127.0.0.1:8080"],
  ];
  for (const [given, want] of bases) assert.equal(serviceBase(given), want, String(given));
  assert.equal(answerUrl("http://h", "gemini-pro-latest", "k1"), "http://h/v1beta/models/gemini-pro-latest:generateContent?key=k1");
  // The list's key travels in a header only, as typed.
  assert.equal(modelsUrl("http://h", ""), "http://h/v1beta/models");
  assert.equal(modelsUrl("http://h", "next=1&key=x"), "http://h/v1beta/models?pageToken=next%3D1%26key%3Dx");
  assert.deepEqual(modelsHeaders("a b&c"), { "x-goog-api-key": "a b&c" });
});
