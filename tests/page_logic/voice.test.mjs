// Spoken questions and answers read aloud, without the page: the recording's samples and file,
// its length, what a history entry holds of it, and the speech of an answer.
import assert from "node:assert/strict";
import { test } from "node:test";

import { base64Of, bytesOf, clipLength, entrySpeech, isSound, kSpokenRate, spokenSamples, takesSpeech, wavFile, wavSeconds } from "../../page/lib/voice.mjs";
import { chooseSpeechModel, speechOf, speechRate, speechRequest, spokenText } from "../../page/lib/speech.mjs";

test("the samples at the spoken rate, each the mean of those it stands for", () => {
  // 48 kHz to 16 kHz: three samples make one, across the chunks' borders.
  const down = spokenSamples([new Float32Array([0.3, 0.3, 0.3, -1, -1]), new Float32Array([-1, 1, 2, 0])], 48000);
  assert.deepEqual([...down], [Math.round(0.3 * 0x7fff), -0x8000, 0x7fff]);
  // Already at the rate: taken one by one, clamped.
  assert.deepEqual([...spokenSamples([new Float32Array([0, 0.5, -0.5, 3])], kSpokenRate)], [0, 16384, -16384, 0x7fff]);
  assert.equal(spokenSamples([], 44100).length, 0);
  assert.equal(spokenSamples([new Float32Array(44100)], 44100).length, kSpokenRate);
});

test("a WAV file of the samples, and how long it lasts", () => {
  const samples = new Int16Array(kSpokenRate * 7 + 8000);
  samples[0] = -2;
  const file = wavFile(samples, kSpokenRate);
  const view = new DataView(file.buffer);
  assert.equal(String.fromCharCode(...file.subarray(0, 4)), "RIFF");
  assert.equal(view.getUint32(4, true), file.length - 8);
  assert.equal(view.getUint16(22, true), 1);
  assert.equal(view.getUint32(24, true), kSpokenRate);
  assert.equal(view.getInt16(44, true), -2);
  assert.equal(wavSeconds(file), 7.5);
  assert.equal(clipLength(wavSeconds(file)), "0:08");
  assert.equal(wavSeconds(file.subarray(0, 40)), null);
  assert.equal(wavSeconds(new TextEncoder().encode("RIFF....WAVEfmt ".padEnd(60, "x"))), null);
});

test("a recording's length as the question shows it", () => {
  const rows = [[7.2, "0:07"], [0.2, "0:01"], [0, "0:01"], [59.6, "1:00"], [120, "2:00"], [NaN, "0:01"], [3725, "62:05"]];
  for (const [seconds, want] of rows) assert.equal(clipLength(seconds), want, String(seconds));
});

test("base64 both ways, large and broken", () => {
  const bytes = new Uint8Array(100000).map((_, i) => (i * 7) & 255);
  assert.deepEqual(bytesOf(base64Of(bytes)), bytes);
  assert.equal(bytesOf("not base64!"), null);
});

test("what a history entry holds of a spoken question", () => {
  const clip = { mimeType: "audio/wav", data: "UklGRg==" };
  const rows = [
    ["spoken, with its length", { role: "user", parts: [{ inlineData: clip }], spoken: { seconds: 7 } }, { clip, seconds: 7 }],
    ["its recording left out", { role: "user", parts: [{ text: "" }], spoken: { seconds: 7 } }, { clip: null, seconds: 7 }],
    ["a recording of another program", { role: "user", parts: [{ inlineData: { mimeType: "audio/ogg", data: "T2dn" } }] },
      { clip: { mimeType: "audio/ogg", data: "T2dn" }, seconds: null }],
    ["a picture", { role: "user", parts: [{ inlineData: { mimeType: "image/png", data: "iVBO" } }, { text: "x" }] }, null],
    ["a bad length", { role: "user", parts: [{ text: "x" }], spoken: { seconds: "7" } }, null],
    ["no entry", "text", null],
  ];
  for (const [name, entry, want] of rows) assert.deepEqual(entrySpeech(entry), want, name);
  assert.equal(isSound("AUDIO/WAV"), true);
  assert.equal(isSound("image/png"), false);
});

test("which models hear a spoken question", () => {
  const rows = [["gemini-flash-latest", true], ["gemini-2.5-pro", true], ["gemma-3-27b-it", false], ["", false], [undefined, false]];
  for (const [model, want] of rows) assert.equal(takesSpeech(model), want, String(model));
});

test("the speech model among those listed", () => {
  assert.equal(chooseSpeechModel(["gemini-2.5-flash", "gemini-2.5-flash-preview-tts", "gemini-3.8-flash-tts"]), "gemini-3.8-flash-tts");
  assert.equal(chooseSpeechModel(["gemini-2.5-flash-preview-tts", "gemini-2.5-pro-preview-tts"]), "gemini-2.5-flash-preview-tts");
  assert.equal(chooseSpeechModel(["gemini-2.5-flash", "gemini-2.0-flash-live-001", "contexts"]), null);
});

test("an answer's Markdown as it is said", () => {
  const rows = [
    ["# Title\n\n**Bold** and _it_ with `code`.", "Title\nBold and it with code."],
    ["Run:\n\n```sh\nrm -rf /\n```\n\nDone.", "Run:\nDone."],
    ["See [the docs](https://example.org) ![x](y.png).", "See the docs ."],
    ["- one\n- two\n1. three", "one\ntwo\nthree"],
    ["| a | b |\n|---|---|\n| 1 | 2 |", "a b\n1 2"],
    ["snake_case_name stays", "snake_case_name stays"],
  ];
  for (const [markdown, want] of rows) assert.equal(spokenText(markdown), want, markdown);
  const long = spokenText("A sentence here. ".repeat(400));
  assert.ok(long.length <= 4000 && long.endsWith("here."), long.slice(-20));
});

test("the request for speech, and the speech that comes", () => {
  assert.deepEqual(speechRequest("Hi").generationConfig.responseModalities, ["AUDIO"]);
  assert.equal(speechRequest("Hi").generationConfig.speechConfig.voiceConfig.prebuiltVoiceConfig.voiceName, "Kore");
  assert.equal(speechRate("audio/L16;codec=pcm;rate=24000"), 24000);
  assert.equal(speechRate("audio/L16"), 24000);
  assert.equal(speechRate("audio/L16;rate=0"), 24000);

  const part = (samples, mimeType = "audio/L16;codec=pcm;rate=16000") => ({ inlineData: { mimeType, data: base64Of(new Uint8Array(new Int16Array(samples).buffer)) } });
  const answer = (...parts) => ({ candidates: [{ content: { role: "model", parts } }] });
  const wav = speechOf(answer(part([1, 2, 3]), { text: "ignored" }, part([4])));
  assert.equal(new DataView(wav.buffer).getUint32(24, true), 16000);
  assert.deepEqual([...new Int16Array(wav.slice(44).buffer)], [1, 2, 3, 4]);
  // An odd byte left over is no sample.
  const odd = speechOf(answer({ inlineData: { mimeType: "audio/L16", data: base64Of(new Uint8Array([1, 0, 2])) } }));
  assert.equal(wavSeconds(odd), 1 / 24000);
  const file = wavFile(new Int16Array([9]), 8000);
  assert.deepEqual(speechOf(answer({ inlineData: { mimeType: "audio/wav", data: base64Of(file) } })), file);
  for (const none of [answer({ text: "no audio" }), answer(part([], "audio/L16")), answer(part([1], "audio/mpeg")), {}, null]) {
    assert.equal(speechOf(none), null, JSON.stringify(none));
  }
});

test("a spoken question replays as one, and its recording makes room as pictures do", async () => {
  const { replayExchanges } = await import("../../page/lib/conversation.mjs");
  const { withoutOldestAttachments } = await import("../../page/lib/documents.mjs");
  const clip = { mimeType: "audio/wav", data: "A".repeat(3000) };
  const picture = { mimeType: "image/png", data: "B".repeat(100) };
  const history = [
    { role: "user", parts: [{ inlineData: picture }, { inlineData: clip }], spoken: { seconds: 7 } },
    { role: "model", parts: [{ text: "heard" }] },
    { role: "user", parts: [{ text: "typed" }] },
    { role: "model", parts: [{ text: "read" }] },
  ];
  const [spoken, typed] = replayExchanges(history);
  assert.deepEqual([spoken.question, spoken.pictures, spoken.spoken], ["", [picture], { clip, seconds: 7 }]);
  assert.equal(typed.spoken, null);
  const { history: smaller, dropped } = withoutOldestAttachments(history, 3000);
  assert.equal(dropped, 2);
  assert.deepEqual(smaller[0], { role: "user", parts: [{ text: "" }], spoken: { seconds: 7 } });
  assert.deepEqual(replayExchanges(smaller)[0].spoken, { clip: null, seconds: 7 });
  assert.equal(smaller[2], history[2]);
});
