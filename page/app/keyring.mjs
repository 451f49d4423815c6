// The key kept in the desktop's keyring: asking for it at start, moving it when the settings are
// left, and the key field's note on how the keyring answers (lib/keyring.mjs decides).
import { forgetKeptKey, keepKeyInKeyring, receiveKeyringNotices } from "./bridge.mjs";
import { storedSettings, takeKeptKey } from "./state.mjs";
import { heldAfter, keptInKeyring, keyringNote, keyringRequest, kAskingKey, kKeyringPatience } from "../lib/keyring.mjs";
import { translate } from "../ui/text.mjs";

const keyField = document.getElementById("apiKey");
const note = document.getElementById("apiKeyNote");

// What the keyring is known to hold (lib/keyring.mjs heldAfter), and the key a keep asked for.
let held = null;
let askedToKeep = "";
let askingKeyring = false;

function showNote(answer) {
  const { texts, reason } = keyringNote(answer);
  const [first, ...rest] = texts.map(translate);
  note.textContent = [first, reason, ...rest].filter((text) => text).join(" ");
  note.hidden = note.textContent === "";
}

// onKey(key) hears of a key the keyring gave that the field now shows.
function answered(answer, onKey) {
  if (answer.step === "lookUp") {
    askingKeyring = false;
    keyField.placeholder = "";
    // A key typed meanwhile is the one the person wants; the keyring's is replaced at the next leave.
    if (answer.outcome === "done" && keyField.value === "") {
      keyField.value = answer.detail;
      takeKeptKey(answer.detail);
      onKey(answer.detail);
    }
  }
  held = heldAfter(held, answer, askedToKeep);
  showNote(answer);
}

// At start: with the setting on, the engine is already asking the keyring; the field says so
// until it answers or kKeyringPatience has passed, and everything else works meanwhile.
export function startKeyring(onKey) {
  receiveKeyringNotices((answer) => answered(answer, onKey));
  if (!keptInKeyring(storedSettings())) return;
  askingKeyring = true;
  showNote("waiting");
  keyField.placeholder = translate(kAskingKey);
  setTimeout(() => {
    if (!askingKeyring) return;
    showNote("late");
    keyField.placeholder = "";
  }, kKeyringPatience);
}

// After the settings were left and saved (the save goes first, so that a key coming back to the
// file is there before its keyring copy goes).
export function settingsLeft(before, after) {
  const request = keyringRequest(before, after, held);
  if (request === null) {
    if (!keptInKeyring(after)) showNote({ step: "forget", outcome: "done", detail: "" });
    return;
  }
  if (request.keep !== undefined) {
    askedToKeep = request.keep;
    keepKeyInKeyring(request.keep);
  } else {
    forgetKeptKey();
  }
}
