// The model service: asking for an answer and for the list of models.
import { answerUrl, modelsHeaders, modelsUrl, readAnswer, readModels, serviceBase } from "./lib/client.mjs";
import { recordExchange } from "./conversation.mjs";
import { launchVars } from "./launch.mjs";
import { showAnswer, showFailure } from "./render.mjs";
import { fillIn, translate } from "./text.mjs";

function apiBase() {
  return serviceBase(launchVars.apiBase);
}

// The line a failure of readAnswer shows in place of the answer.
function failureText(result) {
  switch (result.failure) {
    case "error":
      return fillIn("Gemini reported an error: {message}", "{message}", result.message);
    case "declined":
      return fillIn("Gemini declined the question: {reason}", "{reason}", result.reason);
    case "status":
      return fillIn("Gemini answered with HTTP status {status}.", "{status}", String(result.status));
    default:
      return translate("Gemini sent an answer that could not be read.");
  }
}

// Asks for the answer to input and shows it in the box of uuID; a failure leaves the history
// as it was.
export async function generateGeminiResponse(uuID, input) {
  // The history of this moment: an exchange still pending is not part of it.
  const contents = [...storage.chatHistory, { role: "user", parts: [{ text: input }] }];
  const url = answerUrl(apiBase(), storage.settings.model, storage.settings.apiKey);
  let response;
  let body;
  try {
    response = await fetch(url, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ contents: contents }),
    });
    body = await response.text();
  } catch (_) {
    showFailure(uuID, translate("Gemini could not be reached."));
    return;
  }
  const result = readAnswer(response, body);
  if (result.failure !== undefined) {
    showFailure(uuID, failureText(result));
    return;
  }
  const area = showAnswer(uuID, result.answer);
  if (area) recordExchange(area, input, result.answer);
}

// The [value, label] of every model the service offers for key that can answer, or null when
// the service refused; throws when it could not be reached or sent no JSON. At most 20 pages.
export async function fetchModels(key) {
  const found = [];
  let pageToken = "";
  for (let pages = 0; pages < 20; pages++) {
    const response = await fetch(modelsUrl(apiBase(), pageToken), { headers: modelsHeaders(key) });
    if (!response.ok) return null;
    const { models, next } = readModels(await response.json());
    found.push(...models);
    pageToken = next;
    if (!pageToken) break;
  }
  return found;
}
