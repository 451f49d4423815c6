// The model service without the page: its addresses and what its model lists hold (its
// answers are read by answer.mjs).
import { isPlainObject } from "./json.mjs";

export const kDefaultApiBase = "https://generativelanguage.googleapis.com";

// The base address the launch variable gives, without trailing slashes; the public service
// when it gives none.
export function serviceBase(given) {
  const base = typeof given === "string" ? given : "";
  return base ? base.replace(/\/+$/, "") : kDefaultApiBase;
}

// The answer comes as server-sent events. The model and the key go in as they were stored,
// as they always have.
export function answerUrl(base, model, key) {
  return base + "/v1beta/models/" + model + ":streamGenerateContent?alt=sse&key=" + key;
}

// What a request for an answer carries: the conversation, and the standing instructions when
// they hold more than blanks (sent as written).
export function answerRequest(contents, systemInstruction) {
  const request = { contents };
  if (typeof systemInstruction === "string" && systemInstruction.trim() !== "") {
    request.systemInstruction = { parts: [{ text: systemInstruction }] };
  }
  return request;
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
