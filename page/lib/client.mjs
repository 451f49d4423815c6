// The model service without the page: its addresses, and what its answers and model lists hold.
import { isPlainObject } from "./json.mjs";

export const kDefaultApiBase = "https://generativelanguage.googleapis.com";

// The base address the launch variable gives, without trailing slashes; the public service
// when it gives none.
export function serviceBase(given) {
  const base = typeof given === "string" ? given : "";
  return base ? base.replace(/\/+$/, "") : kDefaultApiBase;
}

// The model and the key go in as they were stored, as they always have.
export function answerUrl(base, model, key) {
  return base + "/v1beta/models/" + model + ":generateContent?key=" + key;
}

// The key of a model list goes in the service's header (modelsHeaders), not in the address,
// where every log and cache on the way would keep it.
export function modelsUrl(base, pageToken) {
  let url = base + "/v1beta/models";
  if (pageToken) url += "?pageToken=" + encodeURIComponent(pageToken);
  return url;
}

export function modelsHeaders(key) {
  return { "x-goog-api-key": key };
}

// What a response holds: { answer } with the text to show, or { failure } naming what went
// wrong: "unreadable", "error" (with the service's message), "declined" (with its reason) or
// "status" (with the HTTP status). A body without candidates is a failure whatever the status
// says; one with candidates is an answer whatever it says. response needs only ok and status.
export function readAnswer(response, body) {
  let data;
  try {
    data = JSON.parse(body);
  } catch (_) {
    data = undefined;
  }
  if (isPlainObject(data) && Array.isArray(data.candidates)) {
    const content = isPlainObject(data.candidates[0]) ? data.candidates[0].content : undefined;
    if (isPlainObject(content) && !Array.isArray(content.parts)) return { failure: "unreadable" };
    const part = isPlainObject(content) ? content.parts[0] : undefined;
    const text = isPlainObject(part) ? part.text : undefined;
    return { answer: typeof text === "string" ? text : "" };
  }
  const error = isPlainObject(data) && isPlainObject(data.error) ? data.error : undefined;
  if (error && typeof error.message === "string" && error.message !== "") {
    return { failure: "error", message: error.message };
  }
  const feedback = isPlainObject(data) && isPlainObject(data.promptFeedback) ? data.promptFeedback : undefined;
  if (feedback && typeof feedback.blockReason === "string") {
    return { failure: "declined", reason: feedback.blockReason };
  }
  if (!response.ok) return { failure: "status", status: response.status };
  return { failure: "unreadable" };
}

// One page of the service's model list: [value, label] of each model that can answer, and the
// token of the next page ("" after the last). Entries of any other shape are passed over.
export function readModels(data) {
  const models = [];
  for (const model of isPlainObject(data) && Array.isArray(data.models) ? data.models : []) {
    if (!isPlainObject(model) || typeof model.name !== "string") continue;
    const methods = Array.isArray(model.supportedGenerationMethods) ? model.supportedGenerationMethods : [];
    if (!methods.includes("generateContent")) continue;
    const value = model.name.startsWith("models/") ? model.name.slice("models/".length) : model.name;
    if (value === "") continue;
    const label = typeof model.displayName === "string" && model.displayName !== "" ? model.displayName : value;
    models.push([value, label]);
  }
  const next = isPlainObject(data) && typeof data.nextPageToken === "string" ? data.nextPageToken : "";
  return { models, next };
}
