// Reading the service's answers: the event stream in every split of its bytes, what one event
// holds, and what an answer adds up to.
import assert from "node:assert/strict";
import { test } from "node:test";
import { isWellFormed, wellFormed } from "../../page/lib/text.mjs";

import { busyBeforeText, createAnswer, createEventSplitter, failureAction, failureAdvice, kMaxAnswerLength, readError, readEvent } from "../../page/lib/answer.mjs";

const enc = new TextEncoder();
const ev = (obj) => JSON.stringify(obj);
const part = (text, extra = {}) => ({ text, ...extra });
const chunk = (parts, finishReason) => ({
  candidates: [{ content: { role: "model", parts }, ...(finishReason ? { finishReason } : {}), index: 0 }],
});

// Whole-body outcomes; each body is also fed in every two-way split of its bytes.
const sse = (events, sep = "\r\n\r\n") => events.map((e) => "data: " + e + sep).join("");
const rows = [
  ["CRLF framing", sse([ev(chunk([part("Hal")])), ev(chunk([part("lo ✓")], "STOP"))]), { kind: "answer", text: "Hallo ✓" }],
  ["LF framing", sse([ev(chunk([part("a")])), ev(chunk([part("b")]))], "\n\n"), { kind: "answer", text: "ab" }],
  ["CR framing", sse([ev(chunk([part("ü")])), ev(chunk([part("ß")]))], "\r\r"), { kind: "answer", text: "üß" }],
  ["thought parts and signatures",
    sse([ev(chunk([part("plan", { thought: true }), part("x", { thoughtSignature: "c2ln" })])), ev(chunk([part("y")], "STOP"))]),
    { kind: "answer", text: "xy", thoughts: "plan", signature: "c2ln" }],
  // The last signature is the one kept; a thought summary grows over the events.
  ["signatures and thoughts over several events", sse([
    ev(chunk([part("Pl", { thought: true }), part("", { thoughtSignature: "b2xk" })])),
    ev(chunk([part("an", { thought: true }), part("Ja", { thoughtSignature: "bmV3" })])), ev(chunk([part(".")], "STOP"))]),
    { kind: "answer", text: "Ja.", thoughts: "Plan", signature: "bmV3" }],
  ["finish without content", sse([ev(chunk([part("t")])), ev({ candidates: [{ finishReason: "STOP" }] })]), { kind: "answer", text: "t" }],
  ["cut short", sse([ev(chunk([part("first words")])), ev({ candidates: [{ finishReason: "SAFETY" }] })]),
    { kind: "cut", text: "first words", reason: "SAFETY" }],
  ["recitation with no text", sse([ev({ candidates: [{ finishReason: "RECITATION", index: 0 }] })]),
    { kind: "cut", text: "", reason: "RECITATION" }],
  ["prompt blocked", sse([ev({ promptFeedback: { blockReason: "PROHIBITED_CONTENT" } })]),
    { kind: "declined", reason: "PROHIBITED_CONTENT" }],
  ["multi-line data", "data: {\"candidates\":\ndata: [{\"content\":{\"parts\":[{\"text\":\"m\"}]}}]}\n\n", { kind: "answer", text: "m" }],
  ["comments and other fields", ": keep-alive\r\nevent: message\r\nid: 1\r\n" + sse([ev(chunk([part("c")]))]), { kind: "answer", text: "c" }],
  ["bare error mid-stream",
    sse([ev(chunk([part("half")]))]) + '{\n  "error": {\n    "code": 503,\n    "message": "overloaded",\n    "status": "UNAVAILABLE"\n  }\n}\n',
    { kind: "failed", text: "half", error: { message: "overloaded", code: 503 } }],
  ["one-piece reply", ev(chunk([part("whole")], "STOP")), { kind: "answer", text: "whole" }],
  ["one-piece reply, pretty", JSON.stringify(chunk([part("p")], "MAX_TOKENS"), null, 2), { kind: "cut", text: "p", reason: "MAX_TOKENS" }],
  ["leftover at the end", sse([ev(chunk([part("a")]))]) + 'data: {"candidates":[', { kind: "failed", text: "a", error: { unreadable: true } }],
  ["data without its blank line", sse([ev(chunk([part("a")]))]) + "data: " + ev(chunk([part("b")])), { kind: "failed", text: "a", error: { unreadable: true } }],
  ["no event stream at all", "<html>Bad gateway</html>", { kind: "failed", text: "", error: { unreadable: true } }],
  ["parts that are no list", sse([ev({ candidates: [{ content: { parts: "x" } }] })]), { kind: "failed", text: "", error: { unreadable: true } }],
  ["a part that is no object", sse([ev(chunk([part("a")])), ev(chunk([part("b"), "c"]))]), { kind: "failed", text: "a", error: { unreadable: true } }],
  // The service's last event often holds no parts at all: it ends the answer and adds nothing.
  ["a role-only last event", sse([ev(chunk([part("Hi")])), ev({ candidates: [{ content: { role: "model" }, finishReason: "STOP", index: 0 }] })]),
    { kind: "answer", text: "Hi" }],
  ["content {} with grounding, citations and usage",
    sse([ev(chunk([part("Grounded.")])), ev({
      candidates: [{
        content: {}, finishReason: "STOP", index: 0,
        groundingMetadata: { webSearchQueries: ["q"], groundingChunks: [{ web: { uri: "https://example.org", title: "e" } }] },
        citationMetadata: { citationSources: [{ startIndex: 0, endIndex: 5 }] },
        safetyRatings: [{ category: "HARM_CATEGORY_HARASSMENT", probability: "NEGLIGIBLE" }], avgLogprobs: -0.2,
      }],
      usageMetadata: { promptTokenCount: 3, totalTokenCount: 5 },
    })]),
    { kind: "answer", text: "Grounded.", sources: { groundingMetadata: {
      webSearchQueries: ["q"], groundingChunks: [{ web: { uri: "https://example.org", title: "e" } }] } },
      usage: { usageMetadata: { promptTokenCount: 3, totalTokenCount: 5 } } }],
  // Each kind of metadata as the last event that had it gave it; a later event without it
  // leaves it.
  ["metadata, the last one wins", sse([
    ev({ candidates: [{ content: { parts: [part("a")] }, groundingMetadata: { webSearchQueries: ["old"] },
      urlContextMetadata: { urlMetadata: [] } }] }),
    ev({ candidates: [{ content: { parts: [part("b")] }, groundingMetadata: { webSearchQueries: ["new"] } }] }),
    ev({ candidates: [{ content: {}, finishReason: "MAX_TOKENS", groundingMetadata: "not an object" }] })]),
    { kind: "cut", text: "ab", reason: "MAX_TOKENS",
      sources: { groundingMetadata: { webSearchQueries: ["new"] }, urlContextMetadata: { urlMetadata: [] } } }],
  ["empty parts and a usage-only event", sse([ev(chunk([part("x")])), ev(chunk([])), ev({ usageMetadata: { totalTokenCount: 2 } })]),
    { kind: "answer", text: "x", usage: { usageMetadata: { totalTokenCount: 2 } } }],
  // The usage and the model of the last response that gave them.
  ["usage and model version", sse([
    ev({ ...chunk([part("a")]), usageMetadata: { totalTokenCount: 1 }, modelVersion: "gemini-2.5-flash" }),
    ev({ ...chunk([part("b")], "STOP"), usageMetadata: { promptTokenCount: 4, totalTokenCount: 9 }, modelVersion: 7 })]),
    { kind: "answer", text: "ab", usage: { usageMetadata: { promptTokenCount: 4, totalTokenCount: 9 }, modelVersion: "gemini-2.5-flash" } }],
  // No text at all is an empty answer, not an unreadable one; cut short, it keeps its reason.
  ["empty text", sse([ev(chunk([part("")], "STOP"))]), { kind: "empty" }],
  ["only inline data", sse([ev(chunk([{ inlineData: { mimeType: "image/png", data: "iVBORw0KGgo=" } }], "STOP"))]), { kind: "empty" }],
  ["only a function call and code", sse([ev(chunk([{ functionCall: { name: "f", args: {} } }, { executableCode: { language: "PYTHON", code: "1" } }]))]),
    { kind: "empty" }],
  ["only thoughts", sse([ev(chunk([part("plan", { thought: true })], "STOP"))]), { kind: "empty" }],
  ["a candidate with nothing", ev({ candidates: [{}] }), { kind: "empty" }],
  ["no candidates", ev({ candidates: [] }), { kind: "empty" }],
  ["empty body", "", { kind: "empty" }],
  ["max tokens with no text", sse([ev(chunk([part("t", { thought: true })], "MAX_TOKENS"))]), { kind: "cut", text: "", reason: "MAX_TOKENS", thoughts: "t" }],
  // The service may write text as JSON escapes: half of a pair, or a pair split between events.
  ["a pair split between two events", sse(['{"candidates":[{"content":{"parts":[{"text":"a\\ud83d"}]}}]}',
    '{"candidates":[{"content":{"parts":[{"text":"\\ude00b"}]}}]}']), { kind: "answer", text: "a\u{1F600}b" }],
  ["the stream ends between the halves", sse(['{"candidates":[{"content":{"parts":[{"text":"a\\ud83d"}]},"finishReason":"STOP"}]}']),
    { kind: "answer", text: "a\uFFFD" }],
  ["lone halves inside", sse(['{"candidates":[{"content":{"parts":[{"text":"\\ude00x\\ud83dy"},{"text":"\\udbff"}]}}]}',
    '{"candidates":[{"content":{"parts":[{"text":"z"}]}}]}']), { kind: "answer", text: "\uFFFDx\uFFFDy\uFFFDz" }],
];

function outcome(chunks, status = 200) {
  const splitter = createEventSplitter();
  const answer = createAnswer();
  for (const c of chunks) for (const e of splitter.push(c)) answer.add(e);
  const { events, leftover } = splitter.end();
  for (const e of events) answer.add(e);
  return answer.finish({ leftover, status });
}

test("a stream adds up to the same outcome however its bytes are split", () => {
  for (const [name, body, want] of rows) {
    const bytes = enc.encode(body);
    assert.deepEqual(outcome([bytes]), want, name);
    for (let at = 0; at <= bytes.length; at++) {
      assert.deepEqual(outcome([bytes.subarray(0, at), bytes.subarray(at)]), want, `${name}, split at ${at}`);
    }
  }
});

test("byte by byte, events come out as soon as their blank line arrives", () => {
  const body = enc.encode(sse([ev(chunk([part("é")])), ev(chunk([part("2")]))]));
  const splitter = createEventSplitter();
  const seen = [];
  for (let i = 0; i < body.length; i++) {
    for (const e of splitter.push(body.subarray(i, i + 1))) seen.push([i, JSON.parse(e).candidates[0].content.parts[0].text]);
  }
  const firstEnd = sse([ev(chunk([part("é")]))]).length;
  assert.deepEqual(seen.map(([, t]) => t), ["é", "2"]);
  assert.equal(seen[0][0], enc.encode(sse([ev(chunk([part("é")]))])).length - 1, `first event at its last byte (${firstEnd})`);
  assert.deepEqual(splitter.end(), { events: [], leftover: false });
});

test("an error stops the answer from taking more", () => {
  const answer = createAnswer();
  assert.equal(answer.add(ev(chunk([part("a")]))), true);
  assert.equal(answer.add(ev({ error: { code: 500, message: "boom", status: "INTERNAL" } })), false);
  assert.equal(answer.add(ev(chunk([part("b")]))), false);
  assert.deepEqual(answer.finish(), { kind: "failed", text: "a", error: { message: "boom", code: 500 } });
});

test("half of a pair is held back while its other half may still come", () => {
  const answer = createAnswer();
  answer.add('{"candidates":[{"content":{"parts":[{"text":"ok \\ud83d"}]}}]}');
  assert.equal(answer.text, "ok ");
  answer.add('{"candidates":[{"content":{"parts":[{"text":"\\ude00"}]}}]}');
  assert.equal(answer.text, "ok \u{1F600}");
  assert.ok(isWellFormed(answer.text));
});

// However the text arrives, an answer stops at the bound: the text before it is kept whole
// (never half of a pair) and add() says stop, so the stream is ended.
test("an answer stops growing at its bound", () => {
  const mib = "x".repeat(1024 * 1024);
  const cases = [
    ["five pieces of 1 MiB", [mib, mib, mib, mib, mib], kMaxAnswerLength, 5],
    ["one piece far over", ["y".repeat(kMaxAnswerLength * 2)], kMaxAnswerLength, 1],
    ["exactly at the bound, then more", ["z".repeat(kMaxAnswerLength), "", "z"], kMaxAnswerLength, 3],
    ["a pair across the bound", ["w".repeat(kMaxAnswerLength - 1) + "\u{1F600}"], kMaxAnswerLength - 1, 1],
  ];
  for (const [name, pieces, length, stopsAt] of cases) {
    const answer = createAnswer();
    const goesOn = pieces.map((text) => answer.add(ev(chunk([part(text)]))));
    assert.equal(goesOn.indexOf(false) + 1, stopsAt, name);
    assert.equal(answer.add(ev(chunk([part("more")]))), false, name);
    const result = answer.finish();
    assert.equal(result.kind, "tooLong", name);
    assert.equal(result.text.length, length, name);
    assert.ok(isWellFormed(result.text), name);
  }
});

test("what one event holds", () => {
  const cases = [
    [chunk([part("a"), part("b")]), { text: "ab", thoughts: "", signature: null, finish: null, blocked: null, message: null, sources: {}, usage: {}, answer: true }],
    [chunk([part("plan", { thought: true }), part("x")]), { text: "x", thoughts: "plan", signature: null, finish: null, blocked: null, message: null, sources: {}, usage: {}, answer: true }],
    [{ candidates: [{ finishReason: "RECITATION" }] }, { text: "", thoughts: "", signature: null, finish: "RECITATION", blocked: null, message: null, sources: {}, usage: {}, answer: true }],
    [{ promptFeedback: { blockReason: "SAFETY" } }, { text: "", thoughts: "", signature: null, finish: null, blocked: "SAFETY", message: null, sources: {}, usage: {}, answer: false }],
    [{ error: { message: 7 } }, { error: { message: "" } }],
    [[chunk([part("a")])], { unreadable: true }],
    [null, { unreadable: true }],
  ];
  for (const [value, want] of cases) assert.deepEqual(readEvent(value), want, JSON.stringify(value));
});

// An error status is read from the same body: the service's error when it names one, the
// status when it names none, and candidates are an answer whatever the status.
test("what a body under an error status comes to", () => {
  const rows = [
    ["the service's error message", 400, '{"error":{"code":400,"message":"API key not valid","status":"INVALID_ARGUMENT"}}',
      { kind: "failed", text: "", error: { message: "API key not valid", code: 400 } }],
    ["pretty and labelled as a stream", 429, '{\n  "error": {\n    "code": 429,\n    "message": "quota"\n  }\n}\n',
      { kind: "failed", text: "", error: { message: "quota", code: 429 } }],
    ["an error message wins over a declined question", 400, '{"error":{"message":"bad"},"promptFeedback":{"blockReason":"SAFETY"}}',
      { kind: "failed", text: "", error: { message: "bad" } }],
    ["an empty error message gives the status", 403, '{"error":{"message":""}}', { kind: "failed", text: "", error: { status: 403 } }],
    ["no JSON gives the status", 502, "<html>Bad Gateway</html>", { kind: "failed", text: "", error: { status: 502 } }],
    ["an empty body gives the status", 500, "", { kind: "failed", text: "", error: { status: 500 } }],
    ["an answer with no text gives the status", 503, ev({ candidates: [{ content: { role: "model" }, finishReason: "STOP" }] }),
      { kind: "failed", text: "", error: { status: 503 } }],
    ["candidates win over an error status", 500, ev(chunk([part("still")])), { kind: "answer", text: "still" }],
    ["a declined question, whatever the status", 400, ev({ promptFeedback: { blockReason: "SAFETY" } }),
      { kind: "declined", reason: "SAFETY" }],
    ["an empty error message under status 200 cannot be read", 200, '{"error":{"message":""}}',
      { kind: "failed", text: "", error: { unreadable: true } }],
  ];
  for (const [name, status, body, want] of rows) assert.deepEqual(outcome([enc.encode(body)], status), want, name);
});

// The service's errors as it writes them under 429 and 400, with their details.
const retryInfo = (retryDelay) => ({ "@type": "type.googleapis.com/google.rpc.RetryInfo", retryDelay });
const quotaFailure = (quotaId) => ({
  "@type": "type.googleapis.com/google.rpc.QuotaFailure",
  violations: [{ quotaMetric: "generativelanguage.googleapis.com/generate_content_free_tier_requests", quotaId, quotaValue: "10" }],
});
const help = { "@type": "type.googleapis.com/google.rpc.Help", links: [{ description: "quotas", url: "https://ai.google.dev" }] };
const exceeded = "You exceeded your current quota, please check your plan and billing details.";

test("what the service's error tells, and what can be done about it", () => {
  const rows = [
    ["a per-minute quota with its delay", 429,
      { code: 429, message: exceeded, status: "RESOURCE_EXHAUSTED", details: [quotaFailure("GenerateRequestsPerMinutePerProjectPerModel-FreeTier"), help, retryInfo("26s")] },
      { message: exceeded, code: 429, retrySeconds: 26 }, { retryIn: 26, daily: false, tooLong: false }],
    ["a delay in fractions is rounded up", 429, { code: 429, message: exceeded, details: [retryInfo("0.2s")] },
      { message: exceeded, code: 429, retrySeconds: 1 }, { retryIn: 1, daily: false, tooLong: false }],
    ["a message that says when wins over the delay", 429,
      { code: 429, message: "Quota exceeded. Please retry in 25.3s.", details: [retryInfo("25s")] },
      { message: "Quota exceeded. Please retry in 25.3s.", code: 429, retrySeconds: 25 }, { retryIn: null, daily: false, tooLong: false }],
    ["a daily quota resets tomorrow, whatever the delay", 429,
      { code: 429, message: exceeded, details: [quotaFailure("GenerateRequestsPerDayPerProjectPerModel-FreeTier"), retryInfo("22s")] },
      { message: exceeded, code: 429, retrySeconds: 22, daily: true }, { retryIn: null, daily: true, tooLong: false }],
    ["details of other shapes tell nothing", 429,
      { code: 429, message: exceeded, details: [null, "x", { "@type": 5 }, retryInfo("soon"), retryInfo(26), { "@type": "x/google.rpc.QuotaFailure", violations: "PerDay" }] },
      { message: exceeded, code: 429 }, { retryIn: null, daily: false, tooLong: false }],
    ["an input too long for the model", 400,
      { code: 400, message: "The input token count (1200000) exceeds the maximum number of tokens allowed (1048576).", status: "INVALID_ARGUMENT" },
      { message: "The input token count (1200000) exceeds the maximum number of tokens allowed (1048576).", code: 400 },
      { retryIn: null, daily: false, tooLong: true }],
    ["another bad request", 400, { code: 400, message: "API key not valid. Please pass a valid API key." },
      { message: "API key not valid. Please pass a valid API key.", code: 400 }, { retryIn: null, daily: false, tooLong: false }],
    ["too long, but no bad request", 500, { message: "Response too long" },
      { message: "Response too long" }, { retryIn: null, daily: false, tooLong: false }],
  ];
  for (const [name, status, error, read, advice] of rows) {
    assert.deepEqual(readError(error), read, name);
    assert.deepEqual(failureAdvice(read, status), advice, name);
  }
});

test("which failures are asked again: a busy service before any text", () => {
  const failedWith = (error, text = "") => ({ kind: "failed", text, error });
  const rows = [
    [failedWith({ status: 503 }), 503, true],
    [failedWith({ message: "The model is overloaded.", code: 503 }), 503, true],
    [failedWith({ message: "Internal error", code: 500 }), 500, true],
    [failedWith({ status: 502 }), 502, true],
    [failedWith({ status: 504 }), 504, true],
    // An error event in a stream that began fine, before any text.
    [failedWith({ message: "overloaded", code: 503 }), 200, true],
    [failedWith({ message: "overloaded", code: 503 }, "half"), 200, false],
    [failedWith({ status: 501 }), 501, false],
    [failedWith({ message: exceeded, code: 429 }), 429, false],
    [failedWith({ unreadable: true }), 200, false],
    [{ kind: "answer", text: "x" }, 503, false],
    [{ kind: "empty" }, 200, false],
  ];
  for (const [outcome, status, want] of rows) assert.equal(busyBeforeText(outcome, status), want, JSON.stringify([outcome, status]));
});

test("lone surrogates become U+FFFD, pairs stay", () => {
  const rows = [
    ["plain", "plain"],
    ["\ud83d\ude00", "\ud83d\ude00"],
    ["a\ud83d", "a\ufffd"],
    ["\ude00b", "\ufffdb"],
    ["\ude00\ud83d", "\ufffd\ufffd"],
    ["\ud83d\ud83d\ude00", "\ufffd\ud83d\ude00"],
    ["", ""],
  ];
  for (const [text, want] of rows) {
    assert.equal(wellFormed(text), want, JSON.stringify(text));
    assert.equal(isWellFormed(text), text === want, JSON.stringify(text));
  }
});

test("a failed answer offers the settings for a refused key and Retry for the rest", () => {
  const failed = (error) => ({ kind: "failed", text: "", error });
  const rows = [
    ["an answer", { kind: "answer", text: "x" }, 200, false, null],
    ["stopped by the person", { kind: "cut", text: "part" }, 200, true, null],
    ["a key the service calls not valid", failed({ message: "API key not valid. Please pass a valid API key.", code: 400 }), 400, false, "settings"],
    ["a key without the rights", failed({ message: "Permission denied", code: 403 }), 403, false, "settings"],
    ["an unauthenticated status without a body", failed({ status: 401 }), 401, false, "settings"],
    ["another bad request", failed({ message: "Invalid JSON payload received.", code: 400 }), 400, false, "retry"],
    ["a quota", failed({ message: "Resource has been exhausted", code: 429 }), 429, false, "retry"],
    ["no connection", { kind: "failed", text: "" }, undefined, false, "retry"],
    ["a refusal", { kind: "declined", reason: "SAFETY" }, 200, false, "retry"],
    ["an empty answer", { kind: "empty" }, 200, false, "retry"],
    ["cut short by the service", { kind: "cut", text: "a", reason: "MAX_TOKENS" }, 200, false, "retry"],
  ];
  for (const [name, outcome, status, stopped, action] of rows) assert.equal(failureAction(outcome, status, stopped), action, name);
});

test("refusals keep what arrived and carry the service's own words", () => {
  const body = (events) => {
    const answer = createAnswer();
    for (const e of events) answer.add(JSON.stringify(e));
    return answer.finish();
  };
  assert.deepEqual(body([chunk([part("Her number")]), { candidates: [{ finishReason: "SPII", finishMessage: " Withheld. " }] }]),
    { kind: "cut", text: "Her number", reason: "SPII", message: "Withheld." });
  assert.deepEqual(body([{ promptFeedback: { blockReason: "BLOCKLIST", blockReasonMessage: "Blocked terms." } }]),
    { kind: "declined", reason: "BLOCKLIST", message: "Blocked terms." });
  assert.deepEqual(body([{ candidates: [{ finishReason: "SAFETY", finishMessage: 7 }] }]), { kind: "cut", text: "", reason: "SAFETY" });
});
