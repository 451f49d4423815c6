// Spoken questions: the recording while the microphone button (or Ctrl+Space) is held, through
// the web engine's capture, with the engine told when the page wants the microphone (it grants
// it only then); and whether the button can be used at all (a microphone, a model that hears).
import { announceRecording } from "./bridge.mjs";
import { storedSettings } from "./state.mjs";
import { requestModel } from "../lib/client.mjs";
import { base64Of, clipLength, kLongestSeconds, kShortestSeconds, kSpokenRate, kSpokenType, spokenSamples, takesSpeech, wavFile } from "../lib/voice.mjs";
import { sayAboutRecording, showRecording, showVoiceUsable, stopSound, voiceUnusable, wireVoiceButton } from "../ui/voice.mjs";
import { fillIn, translate } from "../ui/text.mjs";

// Why the button cannot be used, as its tooltip says.
const kDeafModelKey = "The chosen model does not take spoken questions.";
const kRefusedKey = "The microphone was not allowed.";
const kNoMicrophoneKey = "No microphone was found.";

// How many microphones the engine knows of (null until it has been asked), and whether one was
// refused in this run.
let microphones = null;
let refused = false;

function unusableReason() {
  if (!takesSpeech(requestModel(storedSettings()))) return kDeafModelKey;
  if (refused) return kRefusedKey;
  if (!navigator.mediaDevices || microphones === 0) return kNoMicrophoneKey;
  return null;
}

// Looks again at the model chosen and (once they have been looked for) for microphones; a
// refusal is forgotten (the settings were left, or the popup shown again).
export async function checkVoice() {
  refused = false;
  showVoiceUsable(unusableReason());
  if (microphones !== null) await lookForMicrophones();
}

// The engine is asked for its devices only once the pointer is on the button, before its
// tooltip shows (or, by the key, when a recording fails for want of one): asking wakes the
// desktop's camera portal, which a popup that is never spoken to should leave alone.
async function lookForMicrophones() {
  if (!navigator.mediaDevices || !navigator.mediaDevices.enumerateDevices) return;
  // Listening for devices that come and go wakes the portal too: only from the first look on.
  if (microphones === null) navigator.mediaDevices.addEventListener("devicechange", () => lookForMicrophones());
  try {
    const devices = await navigator.mediaDevices.enumerateDevices();
    microphones = devices.filter((device) => device.kind === "audioinput").length;
  } catch (_) {
    microphones = 0;
  }
  showVoiceUsable(unusableReason());
}

// The recording under way: { stopped, chunks, length, rate, stream, context }.
let recording = null;
let onSpoken = () => {};

function failed(error) {
  const name = error && error.name;
  if (name === "NotAllowedError" || name === "SecurityError") {
    refused = true;
    return translate(kRefusedKey);
  }
  if (name === "NotFoundError" || name === "OverconstrainedError") {
    microphones = 0;
    return translate(kNoMicrophoneKey);
  }
  return fillIn("The microphone could not be used: {reason}", "{reason}", String(error && error.message ? error.message : error));
}

function release(session) {
  if (session.stream) for (const track of session.stream.getTracks()) track.stop();
  if (session.context) session.context.close().catch(() => {});
  session.stream = null;
  session.context = null;
}

// Ends the recording: what was heard goes to onSpoken as { mimeType, data, seconds }; a
// recording too short for a question (let go at once, or nothing heard) says so, and the
// question field, the pictures waiting and the conversation stay as they were.
function finish(session, line = null) {
  if (recording !== session) return;
  recording = null;
  session.stopped = true;
  release(session);
  announceRecording(false);
  showRecording(false);
  const seconds = session.rate > 0 ? session.length / session.rate : 0;
  if (seconds < kShortestSeconds) {
    sayAboutRecording(translate("Nothing was recorded: hold the button while you speak."));
    return;
  }
  sayAboutRecording(line);
  const file = wavFile(spokenSamples(session.chunks, session.rate), kSpokenRate);
  onSpoken({ mimeType: kSpokenType, data: base64Of(file), seconds });
}

async function startRecording() {
  if (recording) return;
  const reason = voiceUnusable();
  if (reason !== null) {
    sayAboutRecording(translate(reason));
    return;
  }
  const session = { stopped: false, chunks: [], length: 0, rate: 0, stream: null, context: null };
  recording = session;
  sayAboutRecording(null);
  // What is read aloud would be heard again.
  stopSound();
  showRecording(true);
  announceRecording(true);
  try {
    session.stream = await navigator.mediaDevices.getUserMedia({ audio: true, video: false });
    if (session.stopped) return finish(session);
    const context = new AudioContext();
    session.context = context;
    await context.resume();
    if (session.stopped) return finish(session);
    session.rate = context.sampleRate;
    const source = context.createMediaStreamSource(session.stream);
    // Its output stays silent: nothing is written to it.
    const taker = context.createScriptProcessor(4096, 1, 1);
    taker.onaudioprocess = (event) => {
      if (session.stopped) return;
      const samples = event.inputBuffer.getChannelData(0);
      session.chunks.push(new Float32Array(samples));
      session.length += samples.length;
      const seconds = session.length / session.rate;
      showRecording(true, seconds);
      if (seconds >= kLongestSeconds) {
        finish(session, fillIn("The recording ended at {length}, the longest a spoken question may be.", "{length}", clipLength(kLongestSeconds)));
      }
    };
    source.connect(taker);
    taker.connect(context.destination);
  } catch (error) {
    if (recording !== session) return;
    recording = null;
    release(session);
    announceRecording(false);
    showRecording(false);
    sayAboutRecording(failed(error));
    showVoiceUsable(unusableReason());
  }
}

function stopRecording() {
  // Still waiting for the microphone: the recording ends as soon as it comes, with nothing in it.
  if (recording && recording.rate === 0) {
    recording.stopped = true;
    return;
  }
  if (recording) finish(recording);
}

// Wires the button and the key; spoken(clip) is given each recording worth sending.
export function startVoice(spoken) {
  onSpoken = spoken;
  wireVoiceButton(startRecording, stopRecording, () => {
    if (microphones === null) lookForMicrophones();
  });
  checkVoice();
}
