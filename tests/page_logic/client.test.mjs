// The model service's addresses, the request for an answer and the model lists as the page
// reads them.
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  answerHeaders, answerRequest, answerUrl, kDefaultApiBase, modelsHeaders, modelsUrl, readModels, requestKey, requestModel,
  serviceBase,
} from "../../page/lib/client.mjs";

const chat = (name, extra = {}) => ({ name: "models/" + name, supportedGenerationMethods: ["generateContent", "countTokens"], ...extra });

test("what a page of the model list holds", () => {
  const rows = [
    ["models that chat, named without models/, with their input limits", {
      models: [
        chat("gemini-2.5-flash", { displayName: "Gemini 2.5 Flash", inputTokenLimit: 1048576 }),
        { name: "tuned", supportedGenerationMethods: ["generateContent"], inputTokenLimit: "many" },
        chat("gemma-3-27b-it", { inputTokenLimit: 131072 }),
      ],
      nextPageToken: "p2",
    }, {
      models: [
        { value: "gemini-2.5-flash", label: "Gemini 2.5 Flash", inputLimit: 1048576 },
        { value: "tuned", label: "tuned", inputLimit: null },
        { value: "gemma-3-27b-it", label: "gemma-3-27b-it", inputLimit: 131072 },
      ],
      speech: [],
      next: "p2",
    }],
    // Speech, images, video, music, embeddings, attributed answers, computer use and live
    // audio generate content too, but do not chat.
    ["models that generate but do not chat", {
      models: [
        "gemini-2.5-flash-preview-tts", "gemini-2.5-flash-image", "gemini-2.0-flash-exp-image-generation", "imagen-4.0-generate-001",
        "veo-3.0-generate-preview", "gemini-embedding-001", "aqa", "lyria-realtime-exp", "gemini-2.5-computer-use-preview-10-2025",
        "gemini-2.5-flash-native-audio-preview-09-2025", "gemini-live-2.5-flash-preview", "gemini-2.0-flash-live-001",
      ].map((name) => chat(name)).concat([chat("gemini-flash-latest", { displayName: "Gemini Flash Latest" }), chat("olive-oil")]),
    }, { models: [{ value: "gemini-flash-latest", label: "Gemini Flash Latest", inputLimit: null }, { value: "olive-oil", label: "olive-oil", inputLimit: null }],
      // The speech models are named apart, for reading answers aloud.
      speech: ["gemini-2.5-flash-preview-tts"], next: "" }],
    ["models that cannot answer and entries of other shapes are passed over", {
      models: [
        { name: "models/embedding-001", supportedGenerationMethods: ["embedContent"] },
        { name: "models/no-methods" },
        { name: "models/", supportedGenerationMethods: ["generateContent"] },
        { name: 5, supportedGenerationMethods: ["generateContent"] },
        "models/plain-text",
        null,
        { name: "models/x", displayName: "", supportedGenerationMethods: ["generateContent"], inputTokenLimit: -5 },
      ],
      nextPageToken: 3,
    }, { models: [{ value: "x", label: "x", inputLimit: null }], speech: [], next: "" }],
    ["no list", { models: "none" }, { models: [], speech: [], next: "" }],
    ["no object", null, { models: [], speech: [], next: "" }],
  ];
  for (const [name, data, want] of rows) assert.deepEqual(readModels(data), want, name);
});

test("the service's addresses, and the key only in a header", () => {
  const bases = [
    [undefined, kDefaultApiBase],
    ["", kDefaultApiBase],
    [8080, kDefaultApiBase],
    ["http://127.0.0.1:8080//", "http://127.0.0.1:8080"],
  ];
  for (const [given, want] of bases) assert.equal(serviceBase(given), want, String(given));
  assert.equal(answerUrl("http://h", "gemini-pro-latest"), "http://h/v1beta/models/gemini-pro-latest:streamGenerateContent?alt=sse");
  assert.deepEqual(answerHeaders("k1"), { "Content-Type": "application/json", "x-goog-api-key": "k1" });
  assert.equal(modelsUrl("http://h", ""), "http://h/v1beta/models?pageSize=1000");
  assert.equal(modelsUrl("http://h", "next=1&key=x"), "http://h/v1beta/models?pageSize=1000&pageToken=next%3D1%26key%3Dx");
  assert.deepEqual(modelsHeaders("a b&c"), { "x-goog-api-key": "a b&c" });
});

test("the key and the model a request takes from the settings", () => {
  const rows = [
    [{ apiKey: "  AIza-key\n", model: "gemini-pro-latest" }, "AIza-key", "gemini-pro-latest"],
    [{ apiKey: "a b" }, "a b", "gemini-flash-latest"],
    [{ apiKey: " \t\n", model: "" }, "", "gemini-flash-latest"],
    [{ apiKey: 42, model: 7 }, "", "gemini-flash-latest"],
    [{}, "", "gemini-flash-latest"],
  ];
  for (const [settings, key, model] of rows) {
    assert.deepEqual([requestKey(settings), requestModel(settings)], [key, model], JSON.stringify(settings));
  }
});

// A history of exchanges whose texts are chars characters each.
const exchangeOf = (n, chars) => [
  { role: "user", parts: [{ text: String(n).padEnd(chars, "q") }] },
  { role: "model", parts: [{ text: String(n).padEnd(chars, "a") }] },
];
const historyOf = (count, chars) => Array.from({ length: count }, (_, n) => exchangeOf(n, chars)).flat();

test("the newest exchanges that fit the model's input go with the question", () => {
  // Each exchange of 2 x 4,000 characters is about 2,008 tokens; 50,000 tokens leave 41,808
  // for the input once the answer has its room.
  const rows = [
    ["all fit", historyOf(3, 4000), 1048576, 0],
    ["the oldest stay behind", historyOf(30, 4000), 50000, 10],
    ["an unknown limit is the service's usual one", historyOf(3, 4000), undefined, 0],
    ["nothing fits but the question", historyOf(2, 4000), 2000, 2],
    ["a question stored without its answer is the newest exchange", [...historyOf(30, 4000), { role: "user", parts: [{ text: "x" }] }], 50000, 10],
    ["other parts count as well", [
      { role: "user", parts: [{ text: "look" }, { inlineData: { mimeType: "image/png", data: "A".repeat(400000) } }] },
      { role: "model", parts: [{ text: "a cat" }] },
    ], 1300, 1],
    ["an empty history", [], 50000, 0],
    // 40 MB of PDFs and pictures in each exchange: two fit the service's inline data, three do not.
    ["inline data counts toward what the service takes in one request", [1, 2, 3].flatMap((n) => [
      { role: "user", parts: [{ inlineData: { mimeType: "application/pdf", data: "A".repeat(35e6) } },
        { inlineData: { mimeType: "image/png", data: "B".repeat(5e6) } }, { text: `q${n}` }] },
      { role: "model", parts: [{ text: `a${n}` }] },
    ]), 1048576, 1],
  ];
  for (const [name, history, limit, left] of rows) {
    const before = JSON.stringify(history);
    const request = answerRequest(history, [{ text: "now?" }], limit);
    assert.equal(request.left, left, name);
    assert.deepEqual(request.body.contents, [...history.slice(2 * left), { role: "user", parts: [{ text: "now?" }] }], name);
    assert.equal(JSON.stringify(history), before, name);
  }
});

test("standing instructions go along unless blank, and count toward what fits", () => {
  const question = [{ inlineData: { mimeType: "image/png", data: "iVBO" } }, { text: "and this?" }];
  const rows = [
    ["", undefined, 0],
    [" \n\t", undefined, 0],
    ["Answer in German.", { parts: [{ text: "Answer in German." }] }, 0],
    // About 2,000 tokens of instructions leave room for one exchange fewer.
    ["x".repeat(8000), { parts: [{ text: "x".repeat(8000) }] }, 1],
  ];
  for (const [instructions, want, left] of rows) {
    const request = answerRequest(historyOf(20, 4000), question, 50000, instructions);
    assert.deepEqual(request.body.systemInstruction, want, instructions.slice(0, 20));
    assert.equal(request.left - answerRequest(historyOf(20, 4000), question, 50000).left, left, instructions.slice(0, 20));
    assert.deepEqual(request.body.contents.at(-1), { role: "user", parts: question });
  }
});

test("a stored answer goes back as its role and its parts alone, signatures included", () => {
  const parts = [{ text: "plan", thought: true, thoughtSignature: "c2ln" }, { text: "Hi", thoughtSignature: "c2lnMg==" }];
  const history = [
    { role: "user", parts: [{ text: "q" }] },
    { role: "model", parts, groundingMetadata: { groundingChunks: [] }, urlContextMetadata: { urlMetadata: [] }, thoughts: "plan" },
  ];
  const { body } = answerRequest(history, [{ text: "next" }], 1048576);
  assert.deepEqual(body.contents, [history[0], { role: "model", parts }, { role: "user", parts: [{ text: "next" }] }]);
  assert.equal(body.contents[1].parts, parts);
});
