// What an answer cost, from the service's usageMetadata and modelVersion: the figures a line
// under the answer shows, each a count of tokens or null where the service gave none.
import { isPlainObject } from "./json.mjs";

const count = (value) => (Number.isInteger(value) && value >= 0 ? value : null);

// { model, prompt, answer, thinking, tools, cached, total } of usage ({ usageMetadata,
// modelVersion }, as createAnswer gives it); null when it holds no figure at all. total is the
// service's totalTokenCount, or the sum of the parts it gave.
export function usageFigures(usage) {
  const metadata = isPlainObject(usage) && isPlainObject(usage.usageMetadata) ? usage.usageMetadata : {};
  const model = isPlainObject(usage) && typeof usage.modelVersion === "string" ? usage.modelVersion : null;
  const figures = {
    model,
    prompt: count(metadata.promptTokenCount),
    answer: count(metadata.candidatesTokenCount),
    thinking: count(metadata.thoughtsTokenCount),
    tools: count(metadata.toolUsePromptTokenCount),
    cached: count(metadata.cachedContentTokenCount),
    total: count(metadata.totalTokenCount),
  };
  if (figures.total === null) {
    const parts = [figures.prompt, figures.answer, figures.thinking, figures.tools].filter((n) => n !== null);
    if (parts.length > 0) figures.total = parts.reduce((sum, n) => sum + n, 0);
  }
  return Object.values(figures).some((v) => v !== null) ? figures : null;
}
