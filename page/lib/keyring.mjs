// The API key kept in the desktop's keyring ("Keep the API key in the keyring") without the
// page: what the stored state holds, what leaving the settings asks of the keyring, and what the
// key field says about it.
import { requestKey } from "./client.mjs";

// How long the page waits for the keyring's answer at start before it says that none came: the
// same as a start waits for a copy kept ready. The page works meanwhile, and a later answer is
// still taken.
export const kKeyringPatience = 300;

export function keptInKeyring(settings) {
  return settings?.keyring === true;
}

// The state as the engine is handed it: with the setting on, its settings hold no key (the
// state in memory keeps it for this run).
export function storedForm(state) {
  if (!keptInKeyring(state?.settings) || !Object.hasOwn(state.settings, "apiKey")) return state;
  const settings = { ...state.settings };
  delete settings.apiKey;
  return { ...state, settings };
}

// What leaving the settings asks of the keyring, from the settings before and after it and
// `held`, the key the keyring is known to hold ("" for none, null while unknown: it has not
// answered, or could not be read): { keep: key }, { forget: true }, or null for nothing. A key
// that could not be read is never deleted for an empty field: it stays in the keyring.
export function keyringRequest(before, after, held) {
  const key = requestKey(after);
  if (keptInKeyring(after)) {
    if (key === held) return null;
    if (key !== "") return { keep: key };
    return held === null ? null : { forget: true };
  }
  if (!keptInKeyring(before)) return null;
  return key !== "" || held !== null ? { forget: true } : null;
}

// What the keyring is known to hold after its answer to a request (as the engine's notice
// names it), from what it was known to hold before and the key a keep asked for.
export function heldAfter(held, { step, outcome, detail }, asked) {
  if (outcome === "noKey") return "";
  if (outcome !== "done") return held;
  if (step === "lookUp") return detail;
  if (step === "keep") return asked;
  return "";
}

// The key field's notes, to be translated; the first is its placeholder too while it asks.
export const kAskingKey = "Asking the keyring for the key…";
const kLateKey = "The keyring has not answered yet. A key typed here is used meanwhile.";
const kKeptKey = "The key is kept in the keyring.";
const kNoKeyKey = "The keyring holds no key for murmel yet.";
const kLockedKey = "The keyring is locked.";
const kAbsentKey = "No keyring answers on this desktop.";
const kRefusedKey = "The keyring refused:";
const kTypeItKey = "Type the key to use it in this session.";
const kSessionOnlyKey = "The key is kept for this session only, and not in the storage file.";
const kStaysKey = "Its copy in the keyring stays there.";

// The key field's note for an answer (step, outcome and the service's reason), or for the
// start's state: "waiting" while it asks, "late" once kKeyringPatience passed without an
// answer. Returns the English texts to translate, in order, and the service's reason, which goes
// right after the first of them ("" for none); no texts for no note.
export function keyringNote(answer) {
  if (answer === "waiting") return { texts: [kAskingKey], reason: "" };
  if (answer === "late") return { texts: [kLateKey], reason: "" };
  const { step, outcome, detail } = answer;
  if (outcome === "done") return { texts: step === "forget" ? [] : [kKeptKey], reason: "" };
  if (outcome === "noKey") return { texts: [kNoKeyKey], reason: "" };
  const why = { locked: kLockedKey, absent: kAbsentKey }[outcome] ?? kRefusedKey;
  const then = { lookUp: kTypeItKey, keep: kSessionOnlyKey, forget: kStaysKey }[step];
  return { texts: [why, then], reason: why === kRefusedKey ? detail : "" };
}
