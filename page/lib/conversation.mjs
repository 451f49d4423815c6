// The conversation's stored state without the page: mending it, replaying and editing its
// history, and the text that carries it to the engine.
import { kSourceMembers } from "./answer.mjs";
import { kDefaultModel } from "./client.mjs";
import { entryDocuments, isDocumentPart } from "./documents.mjs";
import { entryPictures } from "./images.mjs";
import { isPlainObject } from "./json.mjs";
import { wellFormed } from "./text.mjs";
import { entrySpeech } from "./voice.mjs";

// A stored state is taken as it is, unknown members included, so that it goes back to the
// engine unchanged; only what the page cannot work without is mended (in place).
export function mendState(state) {
  if (!isPlainObject(state)) return { chatHistory: [], settings: { model: kDefaultModel } };
  if (!Array.isArray(state.chatHistory)) state.chatHistory = [];
  if (!isPlainObject(state.settings)) state.settings = {};
  return state;
}

// The text of a history entry: that of its first part with a text that is no document's (its
// pictures and documents come before it), or "" for an entry that holds none.
export function entryText(entry) {
  const parts = entry && Array.isArray(entry.parts) ? entry.parts : [];
  const part = parts.find((p, at) => isPlainObject(p) && p.text !== undefined && !isPlainObject(p.inlineData) &&
    !isDocumentPart(p, parts[at - 1]));
  return part && typeof part.text === "string" ? part.text : "";
}

// Where a stored answer came from: the members of its entry that tell it (kSourceMembers), as
// stored; {} for none.
export function answerSources(entry) {
  const sources = {};
  for (const name of kSourceMembers) if (isPlainObject(entry) && isPlainObject(entry[name])) sources[name] = entry[name];
  return sources;
}

// The exchanges a stored history shows, in order: a question (its text, its pictures, its
// documents: entryDocuments, and what it holds of a spoken one: entrySpeech, or null) at an
// even place, its answer right behind it (its text, and where it came from: answerSources). answerAt is -1 for a question whose answer was never stored; it shows an
// empty answer, not a pending one. Entries at even places that are no question show nothing.
export function replayExchanges(history) {
  return exchangePlaces(history).map((places) => exchangeAt(history, places));
}

// The places of the exchanges replayExchanges gives ({ questionAt, answerAt }), without their
// texts: what a long history costs to walk before any of it is shown.
export function exchangePlaces(history) {
  const places = [];
  for (let i = 0; i < history.length; i += 2) {
    if (!history[i] || history[i].role !== "user") continue;
    places.push({ questionAt: i, answerAt: i + 1 < history.length ? i + 1 : -1 });
  }
  return places;
}

// The exchange replayExchanges gives for the places of one.
export function exchangeAt(history, { questionAt, answerAt }) {
  const answer = answerAt >= 0 ? history[answerAt] : undefined;
  return {
    question: entryText(history[questionAt]),
    pictures: entryPictures(history[questionAt]),
    documents: entryDocuments(history[questionAt]),
    spoken: entrySpeech(history[questionAt]),
    answer: answer ? entryText(answer) : "",
    sources: answer ? answerSources(answer) : {},
    thoughts: typeof answer?.thoughts === "string" ? answer.thoughts : "",
    questionAt,
    answerAt,
  };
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

// The history with entries taken out by withoutEntries put back: restored holds each entry with
// the place it had ({ place, entry }), and goes back in place order.
export function withEntriesBack(history, restored) {
  const back = [...history];
  for (const { place, entry } of [...restored].sort((a, b) => a.place - b.place)) {
    back.splice(Math.min(place, back.length), 0, entry);
  }
  return back;
}

// Where the entry at place stands once the entries at the places restored are back.
export function placeBefore(place, restored) {
  let at = place;
  for (const r of [...restored].sort((a, b) => a - b)) if (r <= at) at++;
  return at;
}

// The state's JSON with every lone surrogate in its texts written as U+FFFD, so that what is
// saved is exactly what the next start gives back. JSON.stringify writes one as an escape
// (lowercase, "\ud83d"), so a text without such an escape needs nothing more.
export function wellFormedJson(state) {
  const json = JSON.stringify(state);
  if (!/\\ud[89a-f]/.test(json)) return json;
  return JSON.stringify(state, (key, value) => (typeof value === "string" ? wellFormed(value) : value));
}

// The history with the count entries from place at on replaced by entries (an exchange answered
// anew takes the place of the old one; one that never had a place goes in with count 0), and
// where the entry at a place outside them stands afterwards.
export function withEntriesAt(history, at, count, entries) {
  const edited = [...history.slice(0, at), ...entries, ...history.slice(at + count)];
  const moved = (place) => (place >= at + count ? place + entries.length - count : place);
  return { history: edited, moved };
}

// Where an exchange with no place of its own goes, given the question places of the boxes after
// its own (-1 for a box whose exchange has none): before the first of their exchanges, or at
// the end when none has one.
export function unstoredPlace(laterQuestionPlaces, historyLength) {
  const places = laterQuestionPlaces.filter((place) => place >= 0);
  return places.length > 0 ? Math.min(...places) : historyLength;
}
