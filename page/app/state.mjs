// The page state (storage, declared in chat.html): the conversation's history and the
// settings. This module alone changes it: it is read from the engine and mended once, when the
// page starts, changed through the functions here and saved whole.
import { mendState, wellFormedJson } from "../lib/conversation.mjs";
import { withoutOldestAttachments } from "../lib/documents.mjs";
import { storedForm } from "../lib/keyring.mjs";
import { kServedStateName } from "../lib/served.mjs";
import { servedText } from "../ui/served.mjs";
import { handOverState } from "./bridge.mjs";

// The engine serves the stored state (its JSON text, or "undefined" when there is none) rather
// than writing it into the page: a long history then neither makes the page's text megabytes
// longer before its first paint nor stays in the web process as the source of the page's
// script. A state that cannot be read throws, so the page never starts empty and saves over it.
function storedState() {
  const text = servedText(kServedStateName);
  return text === "undefined" ? undefined : JSON.parse(text);
}

storage = mendState(storedState());

// The history entries, oldest first; the array is the state's own, to be read, not changed.
export function chatHistory() {
  return storage.chatHistory;
}

export function replaceHistory(history) {
  storage.chatHistory = history;
}

// The history entries of an exchange: the question's parts (its images and its text) and the
// answer's text, with the signature of the model's thinking on it (sent back as received), and
// beside its parts where the answer came from (sources: its groundingMetadata and
// urlContextMetadata as received) and its thought summary (thoughts), which are never sent; a
// spoken question keeps its length beside its parts (spoken: { seconds }), which stays when
// its recording has to go to keep the history small enough to save.
export function exchangeEntries(questionParts, answer, { sources = {}, thoughts = "", signature = null, spoken = null } = {}) {
  const part = signature !== null ? { text: answer, thoughtSignature: signature } : { text: answer };
  const model = { role: "model", parts: [part], ...sources };
  if (thoughts !== "") model.thoughts = thoughts;
  const question = { role: "user", parts: questionParts };
  if (spoken !== null) question.spoken = { seconds: spoken.seconds };
  return [question, model];
}

// Appends an answered exchange (beside: exchangeEntries'); returns the places of its question
// and its answer.
export function appendExchange(questionParts, answer, beside = {}) {
  storage.chatHistory.push(...exchangeEntries(questionParts, answer, beside));
  return [storage.chatHistory.length - 2, storage.chatHistory.length - 1];
}

export function storedSettings() {
  return storage.settings;
}

export function replaceSettings(settings) {
  storage.settings = settings;
}

// The key the keyring gave, for this run (with the setting on the engine is handed no key).
export function takeKeptKey(key) {
  storage.settings.apiKey = key;
}

// The engine reads back no storage file larger than 64 MiB (src/core/storage.hpp), so the state
// it is handed stays below this, with room for the cipher's padding.
export const kMaxStateBytes = 60 * 1024 * 1024;

// Hands the whole state to the engine, which saves it. Pictures, documents and spoken questions
// are what makes a history grow by megabytes at a time: when the state would be too large to
// keep, the oldest of them make room, from the history itself (their questions stay, and a
// document's name). A key kept in the keyring stays here.
export function saveStorage() {
  let text = wellFormedJson(storedForm(storage));
  const over = bytesOverLimit(text);
  if (over > 0) {
    const { history, dropped } = withoutOldestAttachments(storage.chatHistory, over);
    if (dropped > 0) {
      storage.chatHistory = history;
      text = wellFormedJson(storedForm(storage));
    }
  }
  handOverState(text);
}

// How many UTF-8 bytes text has beyond kMaxStateBytes (0 within it), encoded only when it may
// be near that (a UTF-16 unit takes at most three bytes): encoding a long history's text at
// every save would be time spent for nothing.
function bytesOverLimit(text) {
  if (text.length * 3 <= kMaxStateBytes) return 0;
  return Math.max(0, new TextEncoder().encode(text).length - kMaxStateBytes);
}
