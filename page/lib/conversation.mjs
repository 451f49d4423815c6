// The conversation's stored state without the page: mending it, replaying and editing its
// history, and the text that carries it to the engine.
import { isPlainObject } from "./json.mjs";

// A stored state is taken as it is, unknown members included, so that it goes back to the
// engine unchanged; only what the page cannot work without is mended (in place).
export function mendState(state) {
  if (!isPlainObject(state)) return { chatHistory: [], settings: { model: "gemini-flash-latest" } };
  if (!Array.isArray(state.chatHistory)) state.chatHistory = [];
  if (!isPlainObject(state.settings)) state.settings = {};
  return state;
}

// The first text of a history entry, or "" for an entry that holds none.
export function entryText(entry) {
  const text = entry && Array.isArray(entry.parts) && entry.parts[0] ? entry.parts[0].text : undefined;
  return typeof text === "string" ? text : "";
}

// The exchanges a stored history shows, in order: a question at an even place, its answer
// right behind it. answerAt is -1 for a question whose answer was never stored; it shows an
// empty answer, not a pending one. Entries at even places that are no question show nothing.
export function replayExchanges(history) {
  const exchanges = [];
  for (let i = 0; i < history.length; i += 2) {
    if (!history[i] || history[i].role !== "user") continue;
    const hasAnswer = i + 1 < history.length;
    exchanges.push({
      question: entryText(history[i]),
      answer: hasAnswer ? entryText(history[i + 1]) : "",
      questionAt: i,
      answerAt: hasAnswer ? i + 1 : -1,
    });
  }
  return exchanges;
}

// The history without the entries at places (a place it does not hold, or one given twice,
// counts once or not at all), and the places removed, last first.
export function withoutEntries(history, places) {
  const removed = [];
  for (const place of places) {
    if (place >= 0 && place < history.length && !removed.includes(place)) removed.push(place);
  }
  removed.sort((a, b) => b - a);
  return { history: history.filter((_, place) => !removed.includes(place)), removed };
}

// Where the entry at place stands once the removed entries are taken out.
export function placeAfter(place, removed) {
  return place - removed.filter((r) => r < place).length;
}

// The state as the engine takes it in a store= message: its JSON's UTF-8 bytes as decimal
// numbers separated by commas.
export function storeText(state) {
  return new TextEncoder().encode(JSON.stringify(state)).join(",");
}
