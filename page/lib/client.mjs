// The model service without the page: its addresses, the request for an answer and what its
// model lists hold (its answers are read by answer.mjs).
import { isPlainObject } from "./json.mjs";
import { isSpeechModel } from "./speech.mjs";

export const kDefaultApiBase = "https://generativelanguage.googleapis.com";
// The models the settings view offers before the service has listed its own, the default first.
export const kBuiltInModels = [
  { value: "gemini-flash-latest", label: "Gemini Flash (latest)" },
  { value: "gemini-flash-lite-latest", label: "Gemini Flash-Lite (latest)" },
  { value: "gemini-pro-latest", label: "Gemini Pro (latest)" },
];
export const kDefaultModel = kBuiltInModels[0].value;
// What the service's chat models take in at least, for a model whose list entry is not known.
export const kDefaultInputLimit = 1048576;

// The base address the launch variable gives, without trailing slashes; the public service
// when it gives none.
export function serviceBase(given) {
  const base = typeof given === "string" ? given : "";
  return base ? base.replace(/\/+$/, "") : kDefaultApiBase;
}

// The stored key as it is sent: pasted keys often bring a blank or a line end along. "" when
// there is none.
export function requestKey(settings) {
  return typeof settings.apiKey === "string" ? settings.apiKey.trim() : "";
}

// The stored model, or the default one when none was chosen.
export function requestModel(settings) {
  return typeof settings.model === "string" && settings.model !== "" ? settings.model : kDefaultModel;
}

// The answer comes as server-sent events. The key goes in the service's header, never in the
// address, where every log and cache on the way would keep it.
export function answerUrl(base, model) {
  return base + "/v1beta/models/" + model + ":streamGenerateContent?alt=sse";
}

export function answerHeaders(key) {
  return { "Content-Type": "application/json", "x-goog-api-key": key };
}

// The service's size of a text: about four characters a token. Other parts (an image, a file)
// are counted as a few tiles of an image.
const kCharsPerToken = 4;
const kOtherPartTokens = 1000;
const kEntryTokens = 4;
// Room left in the model's input for the answer it writes.
const kAnswerRoom = 8192;

function entryTokens(entry) {
  let chars = 0;
  let others = 0;
  for (const part of isPlainObject(entry) && Array.isArray(entry.parts) ? entry.parts : []) {
    if (isPlainObject(part) && typeof part.text === "string") chars += part.text.length;
    else others++;
  }
  return Math.ceil(chars / kCharsPerToken) + others * kOtherPartTokens + kEntryTokens;
}

// The most inline data (pictures, PDFs: base64, as sent) the service takes in one request.
export const kLargestInlineBytes = 100 * 1000 * 1000;

function inlineBytes(entry) {
  let bytes = 0;
  for (const part of isPlainObject(entry) && Array.isArray(entry.parts) ? entry.parts : []) {
    if (isPlainObject(part) && isPlainObject(part.inlineData) && typeof part.inlineData.data === "string") bytes += part.inlineData.data.length;
  }
  return bytes;
}

// A history entry as the service takes it back: its role and its parts, as they were received
// (a thought's signature included); what the page keeps beside them (where an answer came
// from) is no part of the service's Content.
function sentEntry(entry) {
  if (!isPlainObject(entry)) return entry;
  const sent = {};
  if (entry.role !== undefined) sent.role = entry.role;
  if (entry.parts !== undefined) sent.parts = entry.parts;
  return sent;
}

// The request for the answer to the question (its parts: its pictures, then its text): the
// newest whole exchanges of history (entries in pairs from its start) whose estimated size fits
// the model's input limit with the question and the standing instructions, which go along when
// they hold more than blanks (sent as written), and whose pictures and PDFs fit the service's
// inline data with the question's (kLargestInlineBytes); and how many older exchanges were left
// out. The question always goes; the history itself is never changed.
export function answerRequest(history, questionParts, inputLimit, systemInstruction = "") {
  const asked = { role: "user", parts: questionParts };
  const instructions = typeof systemInstruction === "string" && systemInstruction.trim() !== ""
    ? { parts: [{ text: systemInstruction }] } : null;
  const limit = Number.isInteger(inputLimit) && inputLimit > 0 ? inputLimit : kDefaultInputLimit;
  const budget = limit - Math.min(kAnswerRoom, Math.floor(limit / 4));
  let used = entryTokens(asked) + (instructions ? entryTokens(instructions) : 0);
  let inline = inlineBytes(asked);
  let from = history.length;
  for (let start = (history.length - 1) & ~1; start >= 0; start -= 2) {
    const exchange = history.slice(start, start + 2);
    const cost = exchange.reduce((sum, entry) => sum + entryTokens(entry), 0);
    const bytes = exchange.reduce((sum, entry) => sum + inlineBytes(entry), 0);
    if (used + cost > budget || inline + bytes > kLargestInlineBytes) break;
    used += cost;
    inline += bytes;
    from = start;
  }
  const body = { contents: [...history.slice(from).map(sentEntry), asked] };
  if (instructions) body.systemInstruction = instructions;
  return { body, left: Math.ceil(from / 2) };
}

// The list asks for the service's largest page; its key goes in the header (modelsHeaders).
export function modelsUrl(base, pageToken) {
  let url = base + "/v1beta/models?pageSize=1000";
  if (pageToken) url += "&pageToken=" + encodeURIComponent(pageToken);
  return url;
}

export function modelsHeaders(key) {
  return { "x-goog-api-key": key };
}

// Models that generate content but do not chat in text: speech, images, video, music,
// embeddings, attributed answers, computer use and live audio.
const kNotForChat = /(?:^|[-_./])(?:tts|image|imagen|veo|embedding|aqa|lyria|computer-use|native-audio|live)(?:$|[-_./])/i;

// One page of the service's model list: { value, label, inputLimit } of each model that can
// chat (inputLimit null when the entry gives none), the names of those that speak (speech, for
// reading answers aloud), and the token of the next page ("" after the last). Entries of any
// other shape are passed over.
export function readModels(data) {
  const models = [];
  const speech = [];
  for (const model of isPlainObject(data) && Array.isArray(data.models) ? data.models : []) {
    if (!isPlainObject(model) || typeof model.name !== "string") continue;
    const methods = Array.isArray(model.supportedGenerationMethods) ? model.supportedGenerationMethods : [];
    if (!methods.includes("generateContent")) continue;
    const value = model.name.startsWith("models/") ? model.name.slice("models/".length) : model.name;
    if (isSpeechModel(value)) speech.push(value);
    if (value === "" || kNotForChat.test(value)) continue;
    const label = typeof model.displayName === "string" && model.displayName !== "" ? model.displayName : value;
    const limit = model.inputTokenLimit;
    models.push({ value, label, inputLimit: Number.isInteger(limit) && limit > 0 ? limit : null });
  }
  const next = isPlainObject(data) && typeof data.nextPageToken === "string" ? data.nextPageToken : "";
  return { models, speech, next };
}
