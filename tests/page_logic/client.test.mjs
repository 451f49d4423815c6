// The model service's addresses and model lists as the page reads them.
import assert from "node:assert/strict";
import { test } from "node:test";

import { answerUrl, kDefaultApiBase, modelsHeaders, modelsUrl, readModels, serviceBase } from "../../page/lib/client.mjs";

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
  assert.equal(answerUrl("http://h", "gemini-pro-latest", "k1"), "http://h/v1beta/models/gemini-pro-latest:streamGenerateContent?alt=sse&key=k1");
  // The list's key travels in a header only, as typed.
  assert.equal(modelsUrl("http://h", ""), "http://h/v1beta/models");
  assert.equal(modelsUrl("http://h", "next=1&key=x"), "http://h/v1beta/models?pageToken=next%3D1%26key%3Dx");
  assert.deepEqual(modelsHeaders("a b&c"), { "x-goog-api-key": "a b&c" });
});
