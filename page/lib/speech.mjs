// Answers read aloud, without the page: the text a speech model is given for an answer, the
// request for its speech, and what its answer holds (16-bit samples, "audio/L16;rate=24000",
// turned into a WAV file the page can play).
import { isPlainObject } from "./json.mjs";
import { bytesOf, wavFile } from "./voice.mjs";

// The service's speech models say so in their names; one of them reads the answers.
const kSpeechModelName = /(?:^|[-_./])tts(?:$|[-_./])/i;
// The voice every answer is read in (one of the service's prebuilt voices).
export const kVoice = "Kore";
// A speech model takes a few thousand tokens at most, and reading a whole essay aloud would
// take minutes: a longer answer is read up to the end of a sentence before this.
export const kLongestSpokenText = 4000;
// What the service's speech comes at when its type names no rate.
const kDefaultSpeechRate = 24000;

// Whether a listed model (its name without "models/") speaks.
export function isSpeechModel(name) {
  return typeof name === "string" && kSpeechModelName.test(name);
}

// The model that reads answers aloud among the speech models listed, in their order: the first
// that is no preview, or else the first; null when none is listed.
export function chooseSpeechModel(listed) {
  const speaking = listed.filter(isSpeechModel);
  return speaking.find((name) => !/preview|exp/i.test(name)) ?? speaking[0] ?? null;
}

// The answer's Markdown as it is said: no code (it is no good read out), no markup, links by
// their text; at most kLongestSpokenText characters, ending at a sentence's end where one is.
export function spokenText(markdown) {
  let text = String(markdown)
    .replace(/```[\s\S]*?(?:```|$)/g, " ")
    .replace(/\$\$[\s\S]*?\$\$/g, " ")
    .replace(/!\[[^\]]*\]\([^)]*\)/g, " ")
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/`([^`]*)`/g, "$1")
    .replace(/^\s{0,3}(?:#{1,6}|>|[-*+]|\d+[.)])\s+/gm, "")
    .replace(/^\s*\|?(?:\s*:?-{3,}:?\s*\|)+\s*:?-*:?\s*$/gm, " ")
    .replace(/\|/g, " ")
    .replace(/(\*\*|__|~~)(?=\S)([\s\S]*?\S)\1/g, "$2")
    // A single mark only around words, not inside a name_like_this.
    .replace(/(^|[^\w])([*_])(?=\S)([\s\S]*?\S)\2(?!\w)/g, "$1$3")
    .replace(/[ \t]+/g, " ")
    .replace(/ ?\n\s*/g, "\n")
    .trim();
  if (text.length > kLongestSpokenText) {
    const cut = text.slice(0, kLongestSpokenText);
    const end = Math.max(cut.lastIndexOf(". "), cut.lastIndexOf("! "), cut.lastIndexOf("? "), cut.lastIndexOf(".\n"));
    text = end > kLongestSpokenText / 2 ? cut.slice(0, end + 1) : cut;
  }
  return text;
}

// The request for the speech of text.
export function speechRequest(text) {
  return {
    contents: [{ role: "user", parts: [{ text }] }],
    generationConfig: {
      responseModalities: ["AUDIO"],
      speechConfig: { voiceConfig: { prebuiltVoiceConfig: { voiceName: kVoice } } },
    },
  };
}

// The rate a type of raw samples names ("audio/L16;codec=pcm;rate=24000"), or the service's
// usual one.
export function speechRate(mimeType) {
  const found = /(?:^|;)\s*rate=(\d+)/i.exec(String(mimeType));
  const rate = found ? Number(found[1]) : kDefaultSpeechRate;
  return rate > 0 && rate <= 192000 ? rate : kDefaultSpeechRate;
}

// The speech of the service's answer as a WAV file (its raw 16-bit parts joined; a WAV part
// as it came), or null when the answer holds none.
export function speechOf(response) {
  const candidate = isPlainObject(response) && Array.isArray(response.candidates) ? response.candidates[0] : undefined;
  const parts = isPlainObject(candidate?.content) && Array.isArray(candidate.content.parts) ? candidate.content.parts : [];
  const pieces = [];
  let rate = null;
  for (const part of parts) {
    const inline = isPlainObject(part) ? part.inlineData : undefined;
    if (!isPlainObject(inline) || typeof inline.data !== "string" || typeof inline.mimeType !== "string") continue;
    const bytes = bytesOf(inline.data);
    if (bytes === null || bytes.length === 0) continue;
    if (/^audio\/(?:wav|x-wav|wave)\b/i.test(inline.mimeType)) return bytes;
    if (!/^audio\/l16\b/i.test(inline.mimeType)) continue;
    rate ??= speechRate(inline.mimeType);
    pieces.push(bytes);
  }
  if (pieces.length === 0) return null;
  const joined = new Uint8Array(pieces.reduce((sum, piece) => sum + piece.length, 0) & ~1);
  let at = 0;
  for (const piece of pieces) {
    const room = Math.min(piece.length, joined.length - at);
    joined.set(piece.subarray(0, room), at);
    at += room;
  }
  return wavFile(joined, rate);
}
