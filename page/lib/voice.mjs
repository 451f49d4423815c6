// Spoken questions, without the page: the recording as the service takes it (a WAV file of
// 16-bit samples at kSpokenRate, one channel), how long it is, how a question and a history
// entry carry it, and which models take it.
import { isPlainObject } from "./json.mjs";

// The service hears speech at 16 kHz whatever it is sent at, so more would only make the
// request and the stored history larger: a minute is about 1.9 MB.
export const kSpokenRate = 16000;
export const kSpokenType = "audio/wav";
// A recording is ended here, and sent as it is: two minutes stay well within what one request
// may carry inline.
export const kLongestSeconds = 120;
// Less than this is a press let go at once, not a question.
export const kShortestSeconds = 0.3;

// The samples of chunks (arrays of floats from -1 to 1, taken at fromRate) at kSpokenRate, as
// 16-bit integers: each output sample is the mean of the input samples it stands for.
export function spokenSamples(chunks, fromRate) {
  const length = chunks.reduce((sum, chunk) => sum + chunk.length, 0);
  const step = fromRate / kSpokenRate;
  const count = step >= 1 ? Math.floor(length / step) : length;
  const out = new Int16Array(count);
  let chunkAt = 0;
  let inChunk = 0;
  let consumed = 0;
  for (let i = 0; i < count; i++) {
    const until = step >= 1 ? Math.floor((i + 1) * step) : i + 1;
    let sum = 0;
    let taken = 0;
    while (consumed < until && chunkAt < chunks.length) {
      if (inChunk >= chunks[chunkAt].length) {
        chunkAt++;
        inChunk = 0;
        continue;
      }
      sum += chunks[chunkAt][inChunk++];
      consumed++;
      taken++;
    }
    const mean = taken > 0 ? sum / taken : 0;
    const clamped = Math.max(-1, Math.min(1, mean));
    out[i] = Math.round(clamped < 0 ? clamped * 0x8000 : clamped * 0x7fff);
  }
  return out;
}

function writeAscii(view, at, text) {
  for (let i = 0; i < text.length; i++) view.setUint8(at + i, text.charCodeAt(i));
}

// A WAV file of 16-bit little-endian samples (an Int16Array, or their bytes as a Uint8Array) at
// rate, one channel.
export function wavFile(samples, rate) {
  const data = samples instanceof Uint8Array ? samples : new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
  const file = new Uint8Array(44 + data.length);
  const view = new DataView(file.buffer);
  writeAscii(view, 0, "RIFF");
  view.setUint32(4, 36 + data.length, true);
  writeAscii(view, 8, "WAVE");
  writeAscii(view, 12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);  // integer samples
  view.setUint16(22, 1, true);  // one channel
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  writeAscii(view, 36, "data");
  view.setUint32(40, data.length, true);
  file.set(data, 44);
  return file;
}

// How long a recording of WAV bytes (as wavFile writes them) lasts, in seconds; null for bytes
// that are no such file.
export function wavSeconds(bytes) {
  if (bytes.length < 44) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (tag(0) !== "RIFF" || tag(8) !== "WAVE" || tag(36) !== "data") return null;
  const rate = view.getUint32(24, true);
  const frameBytes = view.getUint16(32, true);
  if (rate === 0 || frameBytes === 0) return null;
  return Math.min(view.getUint32(40, true), bytes.length - 44) / frameBytes / rate;
}

// The length of a recording as the question shows it: minutes and seconds ("0:07", "2:00"),
// rounded to the nearest second, never below 0:01.
export function clipLength(seconds) {
  const whole = Math.max(1, Math.round(Number.isFinite(seconds) ? seconds : 0));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

// The base64 text of bytes, as an inline part carries them.
export function base64Of(bytes) {
  let text = "";
  for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  return btoa(text);
}

// The bytes of a base64 text; null for a text that is none.
export function bytesOf(base64) {
  let text;
  try {
    text = atob(base64);
  } catch (_) {
    return null;
  }
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

// Whether an inline part's type is a recording's (audio of any kind) rather than a picture's.
export function isSound(mimeType) {
  return typeof mimeType === "string" && /^audio\//i.test(mimeType);
}

// What a history entry's question holds of a spoken one: { clip, seconds }, clip its recording
// ({ mimeType, data }) or null once it was left out to keep the history small enough to save,
// seconds its length as stored beside the parts (spoken.seconds); null for an entry that was
// no spoken question.
export function entrySpeech(entry) {
  if (!isPlainObject(entry)) return null;
  const parts = Array.isArray(entry.parts) ? entry.parts : [];
  const part = parts.find((p) => isPlainObject(p) && isPlainObject(p.inlineData) && isSound(p.inlineData.mimeType) &&
    typeof p.inlineData.data === "string");
  const clip = part ? { mimeType: part.inlineData.mimeType, data: part.inlineData.data } : null;
  const stored = isPlainObject(entry.spoken) && Number.isFinite(entry.spoken.seconds) && entry.spoken.seconds >= 0
    ? entry.spoken.seconds : null;
  if (clip === null && stored === null) return null;
  return { clip, seconds: stored };
}

// Whether a model hears a spoken question: Gemini's chat models do, the open models served
// beside them (Gemma) take text and pictures only.
export function takesSpeech(model) {
  return typeof model === "string" && /^gemini-/i.test(model);
}
