// Reading an answer of the model service: the server-sent events of a streamed answer (a
// one-piece reply and an error body read as a stream of one event), what each event holds, and
// what they add up to. Nothing here touches the page, so node tests drive it directly.
import { isPlainObject } from "./json.mjs";

// Splits the bytes of an event stream into the texts of its events. Lines end in CRLF, LF or
// CR; a blank line ends an event. `data:` lines make up an event; lines that are no field at
// all (the service's bare error object, or a one-piece JSON reply) are gathered as a raw text
// event of their own. Comments and the other fields (event, id, retry) carry nothing for us.
export function createEventSplitter() {
  const decoder = new TextDecoder();
  let pending = "";    // text not yet split into whole lines
  let data = null;     // data lines of the event being read
  let raw = null;      // non-field lines of the event being read
  let events = [];

  const dispatch = () => {
    if (data !== null) events.push(data.join("\n"));
    if (raw !== null) events.push(raw.join("\n"));
    data = null;
    raw = null;
  };
  const line = (text) => {
    if (text === "") return dispatch();
    if (text.startsWith("data:")) {
      const value = text.slice(text.startsWith("data: ") ? 6 : 5);
      (data ??= []).push(value);
    } else if (text.startsWith(":") || /^(event|id|retry):/.test(text)) {
      // nothing we use
    } else {
      (raw ??= []).push(text);
    }
  };
  const split = (final) => {
    let start = 0;
    for (let i = 0; i < pending.length; i++) {
      const c = pending[i];
      if (c !== "\n" && c !== "\r") continue;
      // A CR at the very end may be the first half of a CRLF still on its way.
      if (c === "\r" && i === pending.length - 1 && !final) break;
      line(pending.slice(start, i));
      if (c === "\r" && pending[i + 1] === "\n") i++;
      start = i + 1;
    }
    pending = pending.slice(start);
  };
  const take = () => {
    const out = events;
    events = [];
    return out;
  };

  return {
    // The events completed by these bytes (a Uint8Array), in order.
    push(bytes) {
      pending += decoder.decode(bytes, { stream: true });
      split(false);
      return take();
    },
    // The body has ended: the events still complete, and whether anything was left over
    // that is no complete event (an unfinished line or data without its blank line).
    end() {
      pending += decoder.decode();
      split(true);
      let leftover = pending !== "" || data !== null;
      if (pending !== "") line(pending);
      pending = "";
      // Raw text needs no blank line after it: a one-piece reply is a body of raw lines.
      if (raw !== null) {
        events.push(raw.join("\n"));
        raw = null;
        leftover = data !== null;
      }
      data = null;
      return { events: take(), leftover };
    },
  };
}

// What one response object holds: the shown text (thought parts never count), the ending if
// it names one, a block reason, or the service's error. `unreadable` marks a value that is
// no response object, or one whose content has no list of parts.
export function readEvent(value) {
  if (!isPlainObject(value)) return { unreadable: true };
  if (isPlainObject(value.error)) {
    const message = typeof value.error.message === "string" ? value.error.message : "";
    return { error: message };
  }
  const candidate = Array.isArray(value.candidates) && isPlainObject(value.candidates[0]) ? value.candidates[0] : undefined;
  const content = candidate?.content;
  if (isPlainObject(content) && !Array.isArray(content.parts)) return { unreadable: true };
  const parts = isPlainObject(content) ? content.parts : [];
  const text = parts
    .filter((p) => isPlainObject(p) && p.thought !== true && typeof p.text === "string")
    .map((p) => p.text)
    .join("");
  const finish = typeof candidate?.finishReason === "string" ? candidate.finishReason : null;
  const feedback = isPlainObject(value.promptFeedback) ? value.promptFeedback : undefined;
  const blocked = typeof feedback?.blockReason === "string" ? feedback.blockReason : null;
  return { text, finish, blocked, answer: candidate !== undefined };
}

// Far above any real answer (the longest seen are some 100 KB of text), far below what makes
// the page, the engine or the storage file suffer: an answer stops growing here.
export const kMaxAnswerLength = 4 * 1024 * 1024;

const isHighSurrogate = (code) => code >= 0xd800 && code <= 0xdbff;

// Adds up the events of one answer. `add` takes an event's text and tells whether the answer
// can still go on; `finish` says what the whole body came to, given whether text was left
// over at its end and the response's HTTP status:
//   { kind: "answer", text }            ended with STOP or no reason: keep it
//   { kind: "cut", text, reason }       another ending: keep the text (if any), name the reason
//   { kind: "declined", reason }        the question was blocked before any answer
//   { kind: "failed", text, error }     error is { message } from the service, { status } for
//                                       an error status whose body names no error, or
//                                       { unreadable: true } for anything that could not be read
//   { kind: "tooLong", text }           the text reached kMaxAnswerLength: its first
//                                       kMaxAnswerLength characters, and add() said stop
// Candidates make an answer whatever the status says, as they always have. The text is always
// well-formed: a lone surrogate (half of a pair the service split between two events, then
// ended) is U+FFFD; `text` leaves out a last half whose other half may still come.
export function createAnswer() {
  let text = "";
  let finish = null;
  let blocked = null;
  let answered = false;
  let failure = null;
  let held = "";  // a high surrogate at the end of the text so far, waiting for its other half
  let tooLong = false;

  const failed = (error, status) => {
    const unnamed = error.unreadable || error.message === "";
    if (unnamed && !(status >= 200 && status < 300)) return { kind: "failed", text, error: { status } };
    return { kind: "failed", text, error: error.message === "" ? { unreadable: true } : error };
  };

  return {
    get text() {
      return text;
    },
    add(eventText) {
      if (failure || tooLong) return false;
      let value;
      try {
        value = JSON.parse(eventText);
      } catch (_) {
        value = undefined;
      }
      const read = readEvent(value);
      if (read.unreadable) failure = { unreadable: true };
      else if (read.error !== undefined) failure = { message: read.error };
      else {
        let piece = held + read.text;
        held = "";
        if (piece !== "" && isHighSurrogate(piece.charCodeAt(piece.length - 1))) {
          held = piece.slice(-1);
          piece = piece.slice(0, -1);
        }
        text += piece.toWellFormed();
        if (text.length > kMaxAnswerLength || (text.length === kMaxAnswerLength && held !== "")) {
          // Cut before a pair rather than between its halves.
          const end = isHighSurrogate(text.charCodeAt(kMaxAnswerLength - 1)) ? kMaxAnswerLength - 1 : kMaxAnswerLength;
          text = text.slice(0, end);
          held = "";
          tooLong = true;
          return false;
        }
        finish = read.finish ?? finish;
        blocked = read.blocked ?? blocked;
        answered ||= read.answer;
      }
      return !failure;
    },
    finish({ leftover = false, status = 200 } = {}) {
      if (held !== "") text += "\uFFFD";
      held = "";
      if (tooLong) return { kind: "tooLong", text };
      if (!failure && leftover) failure = { unreadable: true };
      if (failure) return failed(failure, status);
      if (!answered && blocked) return { kind: "declined", reason: blocked };
      if (!answered) return failed({ unreadable: true }, status);
      if (finish === null || finish === "STOP") return { kind: "answer", text };
      return { kind: "cut", text, reason: finish };
    },
  };
}
