// The microphone button beside the question field, held (or Ctrl+Space held) while a question
// is spoken; the line under the field that says why a recording came to nothing; a spoken
// question in its box ("Spoken question (0:07)" with a play button); and playing a recording
// or an answer read aloud. What recording means is the caller's (app/voice.mjs).
import { bytesOf, clipLength, wavSeconds } from "../lib/voice.mjs";
import { showNote } from "./note.mjs";
import { fillIn, translate } from "./text.mjs";

const button = document.getElementById("voice");
const kPlayIcon = '<svg width="14" height="14" viewBox="0 0 24 24" aria-hidden="true" focusable="false" xmlns="http://www.w3.org/2000/svg"><path d="M7 4.5v15a1 1 0 0 0 1.5.9l12-7.5a1 1 0 0 0 0-1.8l-12-7.5A1 1 0 0 0 7 4.5Z" fill="#8E8E93"/></svg>';
const kStopIcon = '<svg width="14" height="14" viewBox="0 0 24 24" aria-hidden="true" focusable="false" xmlns="http://www.w3.org/2000/svg"><path d="M6 5h12a1 1 0 0 1 1 1v12a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1Z" fill="#8E8E93"/></svg>';

const kHoldKey = "Hold to ask aloud (or hold Ctrl+Space)";
const kRecordingKey = "Recording… let go to send";
const kPlayKey = "Play the spoken question";
const kStopPlayingKey = "Stop playing";

// Why the button cannot be used (a key of its tooltip), or null while it can.
let unusable = null;

function describe() {
  const key = unusable ?? (button.classList.contains("recording") ? kRecordingKey : kHoldKey);
  // Its name is its tooltip, as every icon button's: how to use it, or why it cannot be used.
  const name = translate(key);
  button.title = name;
  button.setAttribute("aria-label", name);
}

// The button can be used (reason null), or not, its tooltip saying why ("No microphone was
// found.", say). It stays focusable and keeps its tooltip: aria-disabled, not disabled.
export function showVoiceUsable(reason) {
  unusable = reason;
  if (reason === null) button.removeAttribute("aria-disabled");
  else button.setAttribute("aria-disabled", "true");
  describe();
}

// Why the button cannot be used just now, or null.
export function voiceUnusable() {
  return unusable;
}

// The button shows a recording under way, and for how long it has run (seconds), or none.
export function showRecording(on, seconds = 0) {
  button.classList.toggle("recording", on);
  button.setAttribute("aria-pressed", on ? "true" : "false");
  button.dataset.seconds = on ? String(Math.floor(seconds * 10) / 10) : "0";
  describe();
}

// The line under the question field about the last recording (a key's translation, already
// filled in), or none (null).
export function sayAboutRecording(line) {
  const tray = document.getElementById("voiceNote");
  showNote(tray.querySelector(":scope > .voiceLine"), line, { className: "voiceLine", role: "status", place: (note) => tray.append(note) });
  tray.hidden = line === null;
}

// Calls start() when the button is pressed, or Ctrl+Space goes down, and stop() when it is let
// go (or the pointer leaves the button while pressing it, or the window loses the keys);
// approached() when the pointer comes onto the button.
export function wireVoiceButton(start, stop, approached = () => {}) {
  button.addEventListener("pointerenter", approached);
  let holding = null;  // "pointer" or "key" while held
  const begin = (how) => {
    if (holding) return;
    holding = how;
    start();
  };
  const end = (how) => {
    if (holding !== how) return;
    holding = null;
    stop();
  };
  button.addEventListener("pointerdown", (event) => {
    if (event.button !== 0) return;
    event.preventDefault();  // the question field keeps the keys
    try {
      // Let go anywhere, the recording still ends.
      button.setPointerCapture(event.pointerId);
    } catch (_) {
      // A pointer the engine no longer tracks: its release comes to the button all the same.
    }
    begin("pointer");
  });
  button.addEventListener("pointerup", () => end("pointer"));
  button.addEventListener("pointercancel", () => end("pointer"));
  button.addEventListener("lostpointercapture", () => end("pointer"));
  document.addEventListener("keydown", (event) => {
    if (event.code !== "Space" || !event.ctrlKey || event.altKey || event.metaKey || event.isComposing) return;
    event.preventDefault();
    if (!event.repeat) begin("key");
  });
  document.addEventListener("keyup", (event) => {
    if (event.code === "Space" || event.key === "Control") end("key");
  });
  window.addEventListener("blur", () => end(holding ?? ""));
  // A click with the keyboard on the focused button (Enter, Space) tells how it is used.
  button.addEventListener("click", (event) => {
    if (event.detail === 0) sayAboutRecording(voiceUnusable() === null ? translate("Hold the button while you speak.") : translate(voiceUnusable()));
  });
}

// One recording or answer plays at a time: a new one stops the one before.
let playing = null;

// Plays the WAV (or other) file bytes of type mimeType; onEnd() is called once it has ended,
// been stopped or failed (with the error's text then). Returns a function that stops it.
export function playSound(bytes, mimeType, onEnd = () => {}) {
  stopSound();
  const address = URL.createObjectURL(new Blob([bytes], { type: mimeType }));
  const audio = new Audio(address);
  let ended = false;
  const finish = (error) => {
    if (ended) return;
    ended = true;
    audio.pause();
    URL.revokeObjectURL(address);
    if (playing && playing.audio === audio) playing = null;
    onEnd(error);
  };
  playing = { audio, stop: () => finish(null) };
  audio.addEventListener("ended", () => finish(null));
  audio.addEventListener("error", () => finish(audio.error ? audio.error.message || `code ${audio.error.code}` : "error"));
  audio.play().catch((error) => finish(String(error && error.message ? error.message : error)));
  return playing.stop;
}

// Stops what plays, if anything; whether something did.
export function stopSound() {
  if (!playing) return false;
  playing.stop();
  return true;
}

// What a spoken question shows in its box: "Spoken question (0:07)" with a button that plays
// its recording (clip: { mimeType, data }, data in base64), or, with no recording kept (null),
// a word that it was too large to keep. seconds null: as long as the recording lasts.
export function spokenQuestion(seconds, clip) {
  const bytes = () => bytesOf(clip.data) ?? new Uint8Array(0);
  const element = document.createElement("span");
  element.className = "spokenQuestion";
  const label = document.createElement("span");
  label.className = "spokenLabel";
  label.textContent = fillIn("Spoken question ({length})", "{length}", clipLength(seconds ?? (clip ? wavSeconds(bytes()) : 0)));
  if (clip === null) {
    const note = document.createElement("span");
    note.className = "spokenGone";
    note.textContent = " " + translate("(its recording was too large to keep)");
    element.append(label, note);
    return element;
  }
  const play = document.createElement("button");
  play.className = "btn miniBtn playSpoken";
  play.setAttribute("translate", "yes");
  const show = (on) => {
    play.innerHTML = on ? kStopIcon : kPlayIcon;
    const name = translate(on ? kStopPlayingKey : kPlayKey);
    play.title = name;
    play.setAttribute("aria-label", name);
    play.setAttribute("aria-pressed", on ? "true" : "false");
  };
  show(false);
  let stop = null;
  play.addEventListener("click", () => {
    if (stop) {
      stop();
      return;
    }
    show(true);
    stop = playSound(bytes(), clip.mimeType, () => {
      stop = null;
      show(false);
    });
  });
  element.append(play, label);
  return element;
}

// The line under an answer that could not be read aloud, or none (null).
export function sayAboutSpeech(box, line) {
  showNote(box.element.querySelector(":scope > .speechNote"), line, { className: "speechNote", role: "status", place: (note) => box.element.append(note) });
}
