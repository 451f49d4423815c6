// What a request asks of the model beside the conversation: the service's own tools (Google
// Search, reading the question's links) and how much it thinks.
import { holdsLinks } from "./grounding.mjs";

export const kThinkingLevels = ["minimal", "low", "medium", "high"];

// Which thinking control a model takes: "level" (Gemini 3 and later, and the service's
// -latest aliases, which name a current model), "budget" (Gemini 2.5, which takes only a
// token budget) or null (older models, Gemma and anything else, which take neither).
export function thinkingControl(model) {
  const name = typeof model === "string" ? model.replace(/^models\//, "") : "";
  if (/^gemini-(?:flash|flash-lite|pro)-latest$/.test(name)) return "level";
  const version = /^gemini-(\d+(?:\.\d+)?)-/.exec(name);
  if (!version) return null;
  const number = Number(version[1]);
  if (number >= 3) return "level";
  return number === 2.5 ? "budget" : null;
}

// Gemini 2.5's budgets for the levels: Flash and Flash-Lite can leave thinking out (0), Pro
// thinks at least 128 tokens and at most 32,768; the others at most 24,576.
function thinkingBudget(model, level) {
  const pro = /-pro\b/.test(model);
  const budgets = { minimal: pro ? 128 : 0, low: 1024, medium: 8192, high: pro ? 32768 : 24576 };
  return budgets[level];
}

// generationConfig.thinkingConfig for the model, the chosen level ("" for the service's own
// default) and whether the thought summary is shown; null when there is nothing to ask. A
// level goes as thinkingLevel or as thinkingBudget, never both (the service refuses that).
export function thinkingConfig(model, level, showThinking) {
  const control = thinkingControl(model);
  if (control === null) return null;
  const config = {};
  if (kThinkingLevels.includes(level)) {
    if (control === "level") config.thinkingLevel = level;
    else config.thinkingBudget = thinkingBudget(model, level);
  }
  if (showThinking === true) config.includeThoughts = true;
  return Object.keys(config).length > 0 ? config : null;
}

// The tools of a request: Google Search when the person asked for it, and reading links when
// that is on and the question holds an http(s) address. [] when neither.
export function requestTools({ googleSearch = false, readLinks = false, question = "" } = {}) {
  const tools = [];
  if (googleSearch === true) tools.push({ google_search: {} });
  if (readLinks === true && holdsLinks(question)) tools.push({ url_context: {} });
  return tools;
}

// The fields a request body gains from them: { tools, generationConfig } as far as they ask
// anything. No sampling field (temperature, topP, topK) is ever sent: current models are tuned
// for the service's own.
export function generationFields({ model, thinking = "", showThinking = false, googleSearch = false, readLinks = false, question = "" }) {
  const fields = {};
  const tools = requestTools({ googleSearch, readLinks, question });
  if (tools.length > 0) fields.tools = tools;
  const config = thinkingConfig(model, thinking, showThinking);
  if (config) fields.generationConfig = { thinkingConfig: config };
  return fields;
}
