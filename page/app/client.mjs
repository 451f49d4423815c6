// The model service: asking for an answer and for the list of models.
import { busyBeforeText, createAnswer, createEventSplitter, failureAction, failureAdvice, kRetryWaitsMs } from "../lib/answer.mjs";
import { createConnectionQueue } from "../lib/connections.mjs";
import { answerHeaders, answerRequest, answerUrl, kDefaultInputLimit, modelsHeaders, modelsUrl, readModels, requestKey, requestModel, serviceBase } from "../lib/client.mjs";
import { exchangeOf, placeOfUnstored, recordExchange, replaceExchange } from "./conversation.mjs";
import { generationFields } from "../lib/generation.mjs";
import { entryText } from "../lib/conversation.mjs";
import { usageFigures } from "../lib/usage.mjs";
import { addUsage, answerCost, kNoUsage } from "../lib/prices.mjs";
import { shownSetting } from "../lib/settings.mjs";
import { launchVars } from "./launch.mjs";
import { chatHistory, storedSettings } from "./state.mjs";
import { clearFailure, showFailureActions } from "../ui/failure.mjs";
import { focusQuestion } from "../ui/question.mjs";
import { showKeyMissing } from "../ui/boxes.mjs";
import { updateRetryButtons } from "../ui/retry.mjs";
import { showStopButton } from "../ui/stop.mjs";
import { streamingBox } from "../ui/streaming.mjs";
import { showUsage } from "../ui/usage.mjs";
import { fillIn, translate } from "../ui/text.mjs";

function apiBase() {
  return serviceBase(launchVars.apiBase);
}

// The web engine opens at most six connections to one host; a seventh request waits for one of
// them, and its box says so.
const kConnectionsPerHost = 6;
const serviceConnections = createConnectionQueue(kConnectionsPerHost);

// What happened, said plainly, for the reasons the service gives for ending an answer early
// (finishReason) or refusing a question (blockReason); a reason not named here is shown by
// its code.
function refusalLine(kind, reason) {
  if (kind === "cut") {
    switch (reason) {
      case "MAX_TOKENS": return translate("The answer reached the longest answer the model writes.");
      case "SAFETY": return translate("Gemini stopped: the answer touched on something its safety rules hold back.");
      case "RECITATION": return translate("Gemini stopped: the answer would have repeated a published text too closely.");
      case "PROHIBITED_CONTENT": return translate("Gemini stopped: the answer would have held content it never gives.");
      case "BLOCKLIST": return translate("Gemini stopped: the answer held terms on a list of blocked terms.");
      case "SPII": return translate("Gemini stopped: the answer would have held sensitive personal information.");
      case "LANGUAGE": return translate("Gemini stopped: the answer would have been in a language it does not support.");
    }
    return fillIn("The answer was cut short: {reason}", "{reason}", reason);
  }
  switch (reason) {
    case "SAFETY": return translate("Gemini declined the question: it touches on something its safety rules hold back.");
    case "PROHIBITED_CONTENT": return translate("Gemini declined the question: it asks for content Gemini never gives.");
    case "BLOCKLIST": return translate("Gemini declined the question: it holds terms on a list of blocked terms.");
    case "IMAGE_SAFETY": return translate("Gemini declined the question: a picture with it touches on its safety rules.");
  }
  return fillIn("Gemini declined the question: {reason}", "{reason}", reason);
}

// The line under an answer that did not end as it should, or null for one that did.
function endingLine(outcome, status) {
  switch (outcome.kind) {
    case "answer":
      return null;
    case "empty":
      return translate("Gemini sent an empty answer.");
    case "cut":
    case "declined": {
      const line = refusalLine(outcome.kind, outcome.reason);
      return outcome.message ? line + " " + fillIn("Gemini said: {message}", "{message}", outcome.message) : line;
    }
    case "tooLong":
      return translate("The answer was cut short: too long");
  }
  const error = outcome.error;
  if (error.message !== undefined) {
    const advice = failureAdvice(error, status);
    return [
      fillIn("Gemini reported an error: {message}", "{message}", error.message),
      advice.retryIn !== null ? fillIn("Try again in {seconds} s.", "{seconds}", String(advice.retryIn)) : null,
      advice.daily ? translate("The daily quota is used up; it resets tomorrow.") : null,
      advice.tooLong ? translate("The conversation is too long for this model: delete older exchanges or clear it.") : null,
    ].filter((line) => line !== null).join(" ");
  }
  if (error.status !== undefined) return fillIn("Gemini answered with HTTP status {status}.", "{status}", String(error.status));
  return translate("Gemini sent an answer that could not be read.");
}

// The line telling that the oldest exchanges stayed behind, or null when all went.
function leftOutLine(left) {
  if (left === 0) return null;
  if (left === 1) return translate("1 older exchange was not sent.");
  return fillIn("{count} older exchanges were not sent.", "{count}", String(left));
}

// What the answers of the conversation on screen have cost since the program started (or the
// conversation was cleared): the tokens the service counted for each, and the money of those
// whose model has a price (lib/prices.mjs's addUsage).
let conversationUsage = kNoUsage;

// The conversation was cleared: its total starts again.
export function forgetUsage() {
  conversationUsage = kNoUsage;
}

// What each listed model takes in, in tokens, once a model list has named it.
const inputLimits = new Map();
// The speech models the last list named, in its order.
let speechModels = [];

export function listedSpeechModels() {
  return speechModels;
}

// What is told of every answer that ended and was kept (answered(box, text)): it may be read aloud.
let answered = () => {};
export function whenAnswered(handler) {
  answered = handler;
}

// Resolves after ms, or rejects as soon as signal aborts.
function pause(ms, signal) {
  return new Promise((resolve, reject) => {
    if (signal.aborted) return reject(signal.reason);
    const timer = setTimeout(() => {
      signal.removeEventListener("abort", cancel);
      resolve();
    }, ms);
    const cancel = () => {
      clearTimeout(timer);
      reject(signal.reason);
    };
    signal.addEventListener("abort", cancel, { once: true });
  });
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
  showStopButton(streaming.some((entry) => entry.shown()));
}

// Reads the body of response into answer as it arrives, showing the text so far in shown (a
// streaming box), with its thought summary above it when showThinking.
// Ends early (and quietly) when the box goes away; throws when the connection breaks or the
// answer is stopped.
async function readStream(response, answer, shown, stopper, showThinking) {
  const splitter = createEventSplitter();
  const reader = response.body ? response.body.getReader() : null;
  while (reader) {
    const { done, value } = await reader.read();
    if (done) break;
    let goesOn = true;
    for (const event of splitter.push(value)) goesOn = answer.add(event) && goesOn;
    if (!goesOn || !shown.alive()) {
      // Nothing after an error in the stream counts, and an answer nobody sees need not come.
      stopper.abort();
      return answer.finish({ status: response.status });
    }
    shown.show(answer.text, showThinking ? answer.thoughts : "");
  }
  const { events, leftover } = splitter.end();
  for (const event of events) answer.add(event);
  return answer.finish({ leftover, status: response.status });
}

// Asks for the answer to the question parts (its pictures and its text) and shows it in box
// (the handle createChatbox gave) as it is written. Only a complete answer (or what arrived of
// a cut or stopped one) joins the history; a failure leaves the history as it was. Without a
// key nothing is sent: the box offers openSettings. With googleSearch the answer is grounded
// in Google Search, and so is every answer of the box asked again. A spoken question's length
// (spoken: { seconds }) is kept beside its parts.
export function generateGeminiResponse(box, parts, openSettings = () => {}, { googleSearch = false, spoken = null } = {}) {
  askedParts.set(box.element, parts);
  askedWith.set(box.element, { googleSearch, spoken });
  // The history of this moment: an exchange still pending is not part of it.
  return answerInto(box, chatHistory(), parts, {
    keep: (area, text, beside) => recordExchange(area, parts, text, { ...beside, spoken }), openSettings, googleSearch,
  });
}

// How the question of each box was asked (with Google Search or not, spoken or not), for Retry.
const askedWith = new WeakMap();

// The question parts of boxes whose exchange is not in the history (it failed, or is still
// on its way), for Retry.
const askedParts = new WeakMap();

// Asks the question of box (a handle) again, with the history that stood before it, and puts
// the new answer in the old one's place once it is kept; until then the old answer stays (and
// is shown again when the new one fails).
export function retryAnswer(box, openSettings = () => {}) {
  const { element, area } = box;
  if (!element.isConnected || element.classList.contains("answering")) return;
  const asked = exchangeOf(area);
  const parts = asked ? asked.parts : askedParts.get(element);
  if (!parts) return;
  const before = chatHistory().slice(0, asked ? asked.at : placeOfUnstored(area));
  const spoken = asked ? asked.spoken : askedWith.get(element)?.spoken ?? null;
  answerInto(box, before, parts, {
    keep: (shownArea, text, beside) => replaceExchange(shownArea, parts, text, { ...beside, spoken }),
    fallback: asked ? { text: asked.answer, sources: asked.sources, thoughts: asked.thoughts } : undefined,
    openSettings,
    // A box of the stored history was asked with Google Search when its answer is grounded.
    googleSearch: askedWith.get(element)?.googleSearch ?? (asked ? asked.sources.groundingMetadata !== undefined : false),
  });
}

// Shows the answer to the question parts, asked after history, in box as it is written;
// keep(area, text, beside) takes in an answer worth keeping and what goes with it (its sources,
// thoughts and signature: exchangeEntries, app/state.mjs). An answer that is not kept leaves
// fallback (an earlier answer of the box: { text, sources }) shown with the line under it, or else what
// arrived of it. A busy service is asked again twice, after a pause, while no text has come;
// stopping the answer or removing its box ends the pause.
async function answerInto(box, history, parts, { keep, fallback, openSettings, googleSearch = false }) {
  const settings = storedSettings();
  const key = requestKey(settings);
  if (key === "") {
    showKeyMissing(box, translate("Add your Gemini API key in the settings."), translate("Open the settings"), openSettings);
    updateRetryButtons(box.element);
    return;
  }
  const model = requestModel(settings);
  // The thought summary is asked for, shown and kept only while the person wants to see it.
  const showThinking = shownSetting(settings, "showThinking");
  const limit = inputLimits.get(model) ?? kDefaultInputLimit;
  const { body, left } = answerRequest(history, parts, limit, shownSetting(settings, "systemInstruction"));
  Object.assign(body, generationFields({
    model,
    googleSearch,
    readLinks: shownSetting(settings, "readLinks"),
    thinking: shownSetting(settings, "thinking"),
    showThinking,
    question: entryText({ parts }),
  }));
  const url = answerUrl(apiBase(), model);
  const cancel = new AbortController();
  let stopped = false;
  const entry = {
    // Stopped by its button or Escape: the next question is typed at once.
    stop() {
      stopped = true;
      cancel.abort();
      focusQuestion();
    },
    shown: () => shown.alive(),
    drop: () => cancel.abort(),
  };
  clearFailure(box);
  const shown = streamingBox(box);
  showUsage(box, null, null);
  updateRetryButtons(box.element);
  streaming.push(entry);
  showStopButton(true);
  const connection = serviceConnections.begin((waiting) => shown.waitsForConnection(waiting));
  let answer = createAnswer();
  let outcome;
  let line;
  let lastStatus;
  let reached = false;
  // One request: its outcome and status. Throws when it could not be made, broke or was stopped.
  const attempt = async () => {
    const stopper = new AbortController();
    const abort = () => stopper.abort();
    cancel.signal.addEventListener("abort", abort);
    try {
      if (cancel.signal.aborted) throw cancel.signal.reason;
      reached = false;
      const response = await fetch(url, {
        method: "POST",
        headers: answerHeaders(key),
        body: JSON.stringify(body),
        signal: stopper.signal,
      });
      reached = true;
      connection.answered();
      return { outcome: await readStream(response, answer, shown, stopper, showThinking), status: response.status };
    } finally {
      cancel.signal.removeEventListener("abort", abort);
    }
  };
  try {
    for (let tries = 0; ; tries++) {
      const { outcome: got, status } = await attempt();
      outcome = got;
      lastStatus = status;
      line = endingLine(outcome, status);
      if (tries === kRetryWaitsMs.length || !busyBeforeText(outcome, status) || !shown.alive()) break;
      shown.waiting(translate("Gemini is busy, trying again…"));
      await pause(kRetryWaitsMs[tries], cancel.signal);
      answer = createAnswer();
    }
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
    showStopButton(streaming.some((other) => other.shown()));
    connection.end();
  }
  const kept = outcome.kind === "answer" || ((outcome.kind === "cut" || outcome.kind === "tooLong") && outcome.text !== "");
  const lines = [line, leftOutLine(left)].filter((l) => l !== null);
  const own = kept || fallback === undefined;
  const text = own ? outcome.text ?? "" : fallback.text;
  const sources = (own ? outcome.sources : fallback.sources) ?? {};
  const thoughts = own ? (showThinking ? answer.thoughts : "") : fallback.thoughts;
  // Every answer that came is counted, kept or not: the service counted it.
  // Priced as of the moment it ended, for a price that changes on a date.
  const figures = usageFigures(outcome.usage);
  const cost = answerCost(figures, Date.now());
  conversationUsage = addUsage(conversationUsage, figures, cost);
  showUsage(box, figures, cost, conversationUsage);
  const area = shown.end(text, lines.length > 0 ? lines.join(" ") : null, outcome.kind !== "answer", sources, thoughts);
  if (area && kept) {
    keep(area, outcome.text, { sources: outcome.sources, thoughts: showThinking ? outcome.thoughts : undefined, signature: outcome.signature });
    answered(box, outcome.text);
  }
  updateRetryButtons(box.element);
  if (area) {
    showFailureActions(box, failureAction(outcome, lastStatus, stopped), {
      onRetry: () => {
        retryAnswer(box, openSettings);
        focusQuestion();
      },
      onOpenSettings: openSettings,
    });
  }
}

// The { value, label, inputLimit } of every model the service offers for key that can chat, or
// null when the service refused the first page; throws when it could not be reached or sent
// no JSON. A later page that fails ends the list with what came before. At most 20 pages.
export async function fetchModels(key) {
  const found = [];
  const speaking = [];
  let pageToken = "";
  for (let pages = 0; pages < 20; pages++) {
    let page;
    const connection = serviceConnections.begin(() => {});
    try {
      const response = await fetch(modelsUrl(apiBase(), pageToken), { headers: modelsHeaders(key) });
      page = response.ok ? readModels(await response.json()) : null;
    } catch (error) {
      if (pages === 0) throw error;
      page = null;
    } finally {
      connection.end();
    }
    if (page === null && pages === 0) return null;
    if (page === null) break;
    found.push(...page.models);
    speaking.push(...page.speech);
    pageToken = page.next;
    if (!pageToken) break;
  }
  for (const model of found) {
    if (model.inputLimit !== null) inputLimits.set(model.value, model.inputLimit);
  }
  speechModels = speaking;
  return found;
}
