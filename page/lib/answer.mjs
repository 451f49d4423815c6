// Reading an answer of the model service: the server-sent events of a streamed answer (a
// one-piece reply and an error body read as a stream of one event), what each event holds, and
// what they add up to. Nothing here touches the page, so node tests drive it directly.
import { isPlainObject } from "./json.mjs";
import { wellFormed } from "./text.mjs";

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
// it names one, a block reason, or the service's error (readError). A candidate whose content
// has no parts (no content, `content: {}`, a role alone, `parts: []`) adds nothing, as its
// grounding, citation, usage and rating members do not. `unreadable` marks a value that is no
// response object, or one whose parts are present but no list of objects.
export function readEvent(value) {
  if (!isPlainObject(value)) return { unreadable: true };
  if (isPlainObject(value.error)) return { error: readError(value.error) };
  const candidate = Array.isArray(value.candidates) && isPlainObject(value.candidates[0]) ? value.candidates[0] : undefined;
  const parts = isPlainObject(candidate?.content) ? candidate.content.parts : undefined;
  if (parts !== undefined && !(Array.isArray(parts) && parts.every(isPlainObject))) return { unreadable: true };
  const text = (parts ?? [])
    .filter((p) => p.thought !== true && typeof p.text === "string")
    .map((p) => p.text)
    .join("");
  // The thought summary (parts marked thought, asked for with includeThoughts), never answer
  // text; and the signature of the model's thinking, which goes back with the answer.
  const thoughts = (parts ?? [])
    .filter((p) => p.thought === true && typeof p.text === "string")
    .map((p) => p.text)
    .join("");
  const signed = (parts ?? []).findLast((p) => typeof p.thoughtSignature === "string" && p.thoughtSignature !== "");
  const signature = signed ? signed.thoughtSignature : null;
  const finish = typeof candidate?.finishReason === "string" ? candidate.finishReason : null;
  const feedback = isPlainObject(value.promptFeedback) ? value.promptFeedback : undefined;
  const blocked = typeof feedback?.blockReason === "string" ? feedback.blockReason : null;
  // The service's own words on why it ended or refused, when it gives any (shown as text).
  const said = candidate?.finishMessage ?? feedback?.blockReasonMessage;
  const message = typeof said === "string" && said.trim() !== "" ? said.trim().slice(0, 1000) : null;
  // Where the answer comes from (Google Search, the question's links): kept as sent, read only
  // when shown (grounding.mjs).
  const sources = {};
  for (const name of kSourceMembers) if (isPlainObject(candidate?.[name])) sources[name] = candidate[name];
  // What the answer cost in tokens, and the model that actually answered.
  const usage = {};
  if (isPlainObject(value.usageMetadata)) usage.usageMetadata = value.usageMetadata;
  if (typeof value.modelVersion === "string" && value.modelVersion !== "") usage.modelVersion = value.modelVersion.slice(0, 200);
  return { text, thoughts, signature, finish, blocked, message, sources, usage, answer: candidate !== undefined };
}

// The members of a candidate that tell where its answer comes from, kept with the answer.
export const kSourceMembers = ["groundingMetadata", "urlContextMetadata"];

// Far above any real answer (the longest seen are some 100 KB of text), far below what makes
// the page, the engine or the storage file suffer: an answer stops growing here.
export const kMaxAnswerLength = 4 * 1024 * 1024;

const isHighSurrogate = (code) => code >= 0xd800 && code <= 0xdbff;

// The service's error object: its message, its code when it gives one, from its details how
// many seconds to wait before asking again (RetryInfo) and whether a daily quota is used up
// (a QuotaFailure whose quota is counted per day).
export function readError(error) {
  const read = { message: typeof error.message === "string" ? error.message : "" };
  if (Number.isInteger(error.code)) read.code = error.code;
  const details = Array.isArray(error.details) ? error.details.filter(isPlainObject) : [];
  const ofType = (name) => details.filter((d) => typeof d["@type"] === "string" && d["@type"].endsWith(name));
  for (const info of ofType("google.rpc.RetryInfo")) {
    const seconds = durationSeconds(info.retryDelay);
    if (seconds !== null) {
      read.retrySeconds = seconds;
      break;
    }
  }
  const daily = (violation) => isPlainObject(violation) && typeof violation.quotaId === "string" && violation.quotaId.includes("PerDay");
  if (ofType("google.rpc.QuotaFailure").some((f) => Array.isArray(f.violations) && f.violations.some(daily))) read.daily = true;
  return read;
}

// A duration as the service writes one ("26s", "0.5s"), in whole seconds rounded up; null for
// anything else.
function durationSeconds(text) {
  const match = typeof text === "string" ? /^(\d{1,9})(\.\d{1,9})?s$/.exec(text) : null;
  return match ? Math.ceil(Number(match[1] + (match[2] ?? ""))) : null;
}

// What the person can do about a failure, beyond the service's own message: wait retryIn
// seconds (unless the message already says when), wait for tomorrow's quota, or send less
// (the service found the conversation too long for the model).
export function failureAdvice(error, status) {
  const message = typeof error.message === "string" ? error.message : "";
  const daily = error.daily === true;
  const saysWhen = /\b(?:retry|try again)\b[^.]*?\b(?:in|after)\s+\d/i.test(message);
  const retryIn = !daily && !saysWhen && Number.isInteger(error.retrySeconds) && error.retrySeconds > 0 ? error.retrySeconds : null;
  const invalid = status === 400 || error.code === 400;
  const tooLong = invalid && /input token count|exceeds the maximum number of tokens|too long|context (?:window|length)/i.test(message);
  return { retryIn, daily, tooLong };
}

// Statuses of a service too busy for now: worth asking again, after a pause, as long as no text
// of the answer has come. Each wait is one more attempt.
const kBusyStatuses = [500, 502, 503, 504];
export const kRetryWaitsMs = [1000, 2000];

export function busyBeforeText(outcome, status) {
  if (outcome.kind !== "failed" || outcome.text !== "") return false;
  return kBusyStatuses.includes(status) || kBusyStatuses.includes(outcome.error?.code);
}

// Adds up the events of one answer. `add` takes an event's text and tells whether the answer
// can still go on; `finish` says what the whole body came to, given whether text was left
// over at its end and the response's HTTP status:
//   { kind: "answer", text }            ended with STOP or no reason: keep it
//   { kind: "empty" }                   ended so with no text at all (only other parts, or
//                                       nothing): nothing to keep
//   { kind: "cut", text, reason }       another ending: keep the text (if any), name the reason
//   { kind: "declined", reason }        the question was blocked before any answer
//                                       (both with `message` when the service said why)
//   { kind: "failed", text, error }     error is readError's from the service, { status } for
//                                       an error status whose body names no error, or
//                                       { unreadable: true } for anything that could not be read
//   { kind: "tooLong", text }           the text reached kMaxAnswerLength: its first
//                                       kMaxAnswerLength characters, and add() said stop
// An answer, cut or too long one whose candidates told where it comes from also has `sources`:
// their groundingMetadata and urlContextMetadata, each as the last event that had it gave it;
// one that came with a thought summary has `thoughts` (its text), and one whose parts carried a
// thoughtSignature has `signature` (the last one), which goes back with the answer's text; and
// `usage`: the last usageMetadata and modelVersion the responses gave, when they gave any.
// Candidates make an answer whatever the status says, as they always have. The text is always
// well-formed: a lone surrogate (half of a pair the service split between two events, then
// ended) is U+FFFD; `text` leaves out a last half whose other half may still come.
export function createAnswer() {
  let text = "";
  let finish = null;
  let blocked = null;
  let message = null;
  let answered = false;
  let failure = null;
  let held = "";  // a high surrogate at the end of the text so far, waiting for its other half
  let tooLong = false;
  let sources = {};
  let thoughts = "";
  let signature = null;
  let usage = {};

  const failed = (error, status) => {
    const unnamed = error.unreadable || error.message === "";
    if (unnamed && !(status >= 200 && status < 300)) return { kind: "failed", text, error: { status } };
    return { kind: "failed", text, error: error.message === "" ? { unreadable: true } : error };
  };

  return {
    get text() {
      return text;
    },
    // The thought summary so far.
    get thoughts() {
      return thoughts;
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
      else if (read.error !== undefined) failure = read.error;
      else {
        let piece = held + read.text;
        held = "";
        if (piece !== "" && isHighSurrogate(piece.charCodeAt(piece.length - 1))) {
          held = piece.slice(-1);
          piece = piece.slice(0, -1);
        }
        text += wellFormed(piece);
        if (text.length > kMaxAnswerLength || (text.length === kMaxAnswerLength && held !== "")) {
          // Cut before a pair rather than between its halves.
          const end = isHighSurrogate(text.charCodeAt(kMaxAnswerLength - 1)) ? kMaxAnswerLength - 1 : kMaxAnswerLength;
          text = text.slice(0, end);
          held = "";
          tooLong = true;
          return false;
        }
        sources = { ...sources, ...read.sources };
        if (thoughts.length < kMaxAnswerLength) thoughts += wellFormed(read.thoughts);
        signature = read.signature ?? signature;
        usage = { ...usage, ...read.usage };
        finish = read.finish ?? finish;
        blocked = read.blocked ?? blocked;
        message = read.message ?? message;
        answered ||= read.answer;
      }
      return !failure;
    },
    finish({ leftover = false, status = 200 } = {}) {
      const from = Object.keys(sources).length > 0 ? { sources } : {};
      if (thoughts !== "") from.thoughts = thoughts;
      if (signature !== null) from.signature = signature;
      if (Object.keys(usage).length > 0) from.usage = usage;
      if (held !== "") text += "\uFFFD";
      held = "";
      if (tooLong) return { kind: "tooLong", text, ...from };
      if (!failure && leftover) failure = { unreadable: true };
      if (failure) return failed(failure, status);
      const said = message !== null ? { message } : {};
      if (!answered && blocked) return { kind: "declined", reason: blocked, ...said };
      if (finish === null || finish === "STOP") {
        if (text !== "") return { kind: "answer", text, ...from };
        return status >= 200 && status < 300 ? { kind: "empty" } : { kind: "failed", text, error: { status } };
      }
      return { kind: "cut", text, reason: finish, ...said, ...from };
    },
  };
}

// What the box of an answer that did not end as it should offers: "settings" when the service
// refused the key (the key is mended there), "retry" for any other failure, refusal or empty
// or cut answer, and null for an answer that ended well or was stopped by the person (the
// stopped flag): a stop is no error.
export function failureAction(outcome, status, stopped = false) {
  if (stopped || outcome.kind === "answer") return null;
  const error = outcome.kind === "failed" ? outcome.error ?? {} : {};
  const code = status ?? error.code ?? error.status;
  const message = typeof error.message === "string" ? error.message : "";
  if (code === 401 || code === 403 || ((code === 400 || error.code === 400) && /\bAPI[ _-]?key\b/i.test(message))) return "settings";
  return "retry";
}

