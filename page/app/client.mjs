// The model service: asking for an answer and for the list of models.
import { createAnswer, createEventSplitter } from "../lib/answer.mjs";
import { answerRequest, answerUrl, modelsHeaders, modelsUrl, readModels, serviceBase } from "../lib/client.mjs";
import { exchangeOf, placeOfUnstored, recordExchange, replaceExchange } from "./conversation.mjs";
import { instructionsOf } from "../lib/settings.mjs";
import { launchVars } from "./launch.mjs";
import { chatHistory, storedSettings } from "./state.mjs";
import { focusQuestion } from "../ui/question.mjs";
import { answerArea, findChatbox, streamingBox } from "../ui/render.mjs";
import { updateRetryButtons } from "../ui/retry.mjs";
import { fillIn, translate } from "../ui/text.mjs";

function apiBase() {
  return serviceBase(launchVars.apiBase);
}

// The line under an answer that did not end as it should, or null for one that did.
function endingLine(outcome) {
  switch (outcome.kind) {
    case "answer":
      return null;
    case "cut":
      return fillIn("The answer was cut short: {reason}", "{reason}", outcome.reason);
    case "declined":
      return fillIn("Gemini declined the question: {reason}", "{reason}", outcome.reason);
  }
  const error = outcome.error;
  if (error.message !== undefined) return fillIn("Gemini reported an error: {message}", "{message}", error.message);
  if (error.status !== undefined) return fillIn("Gemini answered with HTTP status {status}.", "{status}", String(error.status));
  return translate("Gemini sent an answer that could not be read.");
}

// The answers streaming now, oldest first, each with its stop.
const streaming = [];

// Stops the answer that started streaming last and is still on screen (one whose box was
// deleted ends by itself); false when none streams.
export function stopNewestAnswer() {
  const newest = streaming.findLast((entry) => entry.shown());
  if (!newest) return false;
  newest.stop();
  return true;
}

// Ends at once every answer whose box is gone (deleted, or the conversation cleared): an answer
// nobody sees need not come, and its connection closes now, not when its next part arrives.
export function dropUnseenAnswers() {
  for (const entry of streaming) {
    if (!entry.shown()) entry.drop();
  }
}

// Reads the body of response into answer as it arrives, showing the text so far in box.
// Ends early (and quietly) when the box goes away; throws when the connection breaks or the
// answer is stopped.
async function readStream(response, answer, box, stopper) {
  const splitter = createEventSplitter();
  const reader = response.body ? response.body.getReader() : null;
  while (reader) {
    const { done, value } = await reader.read();
    if (done) break;
    let goesOn = true;
    for (const event of splitter.push(value)) goesOn = answer.add(event) && goesOn;
    if (!goesOn || !box.alive()) {
      // Nothing after an error in the stream counts, and an answer nobody sees need not come.
      stopper.abort();
      return answer.finish({ status: response.status });
    }
    box.show(answer.text);
  }
  const { events, leftover } = splitter.end();
  for (const event of events) answer.add(event);
  return answer.finish({ leftover, status: response.status });
}

// Asks for the answer to the question parts (its pictures and its text) and shows it in the
// box of uuID as it is written. Only a complete answer (or what arrived of a cut or stopped
// one) joins the history; a failure leaves the history as it was.
export function generateGeminiResponse(uuID, parts) {
  const box = findChatbox(uuID);
  if (box) askedParts.set(box, parts);
  // The history of this moment: an exchange still pending is not part of it.
  return answerInto(uuID, chatHistory(), parts, { keep: (area, text) => recordExchange(area, parts, text) });
}

// The question parts of boxes whose exchange is not in the history (it failed, or is still
// on its way), for Retry.
const askedParts = new WeakMap();

// Asks the question of the box of uuID again, with the history that stood before it, and puts
// the new answer in the old one's place once it is kept; until then the old answer stays (and
// is shown again when the new one fails).
export function retryAnswer(uuID) {
  const box = findChatbox(uuID);
  const area = answerArea(uuID);
  if (!box || !area || box.classList.contains("answering")) return;
  const asked = exchangeOf(area);
  const parts = asked ? asked.parts : askedParts.get(box);
  if (!parts) return;
  const before = chatHistory().slice(0, asked ? asked.at : placeOfUnstored(area));
  answerInto(uuID, before, parts, {
    keep: (shownArea, text) => replaceExchange(shownArea, parts, text),
    fallback: asked ? asked.answer : undefined,
  });
}

// Shows the answer to the question parts, asked after history, in the box of uuID as it is
// written; keep(area, text) takes in an answer worth keeping. An answer that is not kept
// leaves fallback (an earlier answer of the box) shown with the line under it, or else what
// arrived of it.
async function answerInto(uuID, history, parts, { keep, fallback }) {
  const contents = [...history, { role: "user", parts }];
  const settings = storedSettings();
  const url = answerUrl(apiBase(), settings.model, settings.apiKey);
  const stopper = new AbortController();
  let stopped = false;
  const entry = {
    // Stopped by its button or Escape: the next question is typed at once.
    stop() {
      stopped = true;
      stopper.abort();
      focusQuestion();
    },
    shown: () => box.alive(),
    drop: () => stopper.abort(),
  };
  const box = streamingBox(uuID, entry.stop);
  updateRetryButtons(findChatbox(uuID));
  const answer = createAnswer();
  streaming.push(entry);
  let outcome;
  let line;
  let reached = false;
  try {
    const response = await fetch(url, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(answerRequest(contents, instructionsOf(settings))),
      signal: stopper.signal,
    });
    reached = true;
    outcome = await readStream(response, answer, box, stopper);
    line = endingLine(outcome);
  } catch (_) {
    if (stopped) {
      outcome = { kind: "cut", text: answer.text };
      line = translate("Stopped.");
    } else {
      outcome = { kind: "failed", text: answer.text };
      line = reached ? translate("The connection to Gemini was lost.") : translate("Gemini could not be reached.");
    }
  } finally {
    streaming.splice(streaming.indexOf(entry), 1);
  }
  const kept = outcome.kind === "answer" || (outcome.kind === "cut" && outcome.text !== "");
  const area = box.end(kept || fallback === undefined ? outcome.text ?? "" : fallback, line);
  if (area && kept) keep(area, outcome.text);
  updateRetryButtons(findChatbox(uuID));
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
