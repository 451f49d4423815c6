// MARK: Comm with Engine
// The page's only way to ask anything of the engine: one message posted through the view's
// channel. Outside the program (no ipc) they go nowhere. The three window names are what the
// engine's page contract calls them; the page itself posts through the functions exported here.
import { kPageMessages } from "../lib/messages.mjs";

function postToEngine(name, payload) {
  if (window.ipc) window.ipc.postMessage(`${name}=${payload}`);
}

window.resizeTo = function (w, h) {
  postToEngine(kPageMessages.resize, `${w},${h}`);
};
// data is a byte array of the stored state's UTF-8 (its default text form is the byte list the
// engine reads); the page's own saves post the state's text instead (handOverState).
window.engineStorage = function (data) {
  postToEngine(kPageMessages.store, data);
};
window.popout = function () {
  postToEngine(kPageMessages.popout, "");
};

// Asks for a window of width by height (0 keeps that dimension).
export function requestWindowSize(width, height) {
  window.resizeTo(width, height);
}

// Hands the engine the whole stored state's JSON text (well-formed: no lone surrogate), to be
// saved. The text goes as it is ("storeText="), not as window.engineStorage's byte list, four
// times as long, which took most of the time from an answer to the saved file with a long
// history.
export function handOverState(text) {
  postToEngine(kPageMessages.storeText, text);
}

// Turns on the window's title bar and frame, for good.
export function requestPopout() {
  window.popout();
}

// text goes to the desktop's clipboard.
export function copyToClipboard(text) {
  postToEngine(kPageMessages.copy, text);
}

// The window takes the pointer only down to height (CSS pixels) from its top, where the card
// ends; 0 gives it the whole window.
export function announceCardHeight(height) {
  postToEngine(kPageMessages.card, String(height));
}

// Whether the page is recording a spoken question: only while it is may it have the microphone.
export function announceRecording(on) {
  postToEngine(kPageMessages.recording, on ? "1" : "0");
}

// Whether the engine keeps this copy in memory, its popup hidden, when the popup closes.
export function announceKeepReady(on) {
  postToEngine(kPageMessages.keepReady, on ? "1" : "0");
}

// Whether the engine reads the selected text for the page when the popup opens.
export function announceOfferSelection(on) {
  postToEngine(kPageMessages.offerSelection, on ? "1" : "0");
}

// The engine's call into the page for saves: engineSaveNotice(kind, reason), how saving goes (kind
// "failed", "keptOut" or "tooLarge" with the system's reason, "saved" after a failure). The
// engine passes both as the call's arguments, never as script; handler takes them as texts.
export function receiveSaveNotices(handler) {
  window.engineSaveNotice = (kind, reason) => handler(String(kind), String(reason));
}

// The key to keep in the desktop's keyring (the engine tells how it went, receiveKeyringNotices).
export function keepKeyInKeyring(key) {
  postToEngine(kPageMessages.keepKey, key);
}

// The keyring's copy of the key is to go; the engine deletes it once the file holds the key.
export function forgetKeptKey() {
  postToEngine(kPageMessages.forgetKey, "");
}

// The engine's call engineKeyringNotice(step, outcome, detail): what the keyring came to, for a
// look-up at start, a keep or a forget (the detail is the key of a look-up that found one).
export function receiveKeyringNotices(handler) {
  window.engineKeyringNotice = (step, outcome, detail) => handler({ step: String(step), outcome: String(outcome), detail: String(detail) });
}

// engineShortcutNotice(state, trigger): what the desktop made of the shortcut that shows and
// hides a copy kept ready (state "bound", "unbound" or "unavailable"; trigger the desktop's
// words for the keys). Passed as the engine passes engineSaveNotice's.
export function receiveShortcutNotices(handler) {
  window.engineShortcutNotice = (state, trigger) => handler(String(state), String(trigger));
}

// Asks the engine for the files whose addresses the clipboard holds, for the paste numbered
// request (receivePastedFiles hears of them).
export function askForPastedFiles(request) {
  postToEngine(kPageMessages.pasteFiles, String(request));
}

// The engine's calls for a paste of files: enginePastedFile(request, name, outcome, detail) for
// each file (outcome "read" with detail its bytes in base64, or why it was not read), then
// enginePastedFilesEnd(request, count). Passed as engineSaveNotice's are.
export function receivePastedFiles(onFile, onEnd) {
  window.enginePastedFile = (request, name, outcome, detail) =>
    onFile({ request: Number(request), name: String(name), outcome: String(outcome), detail: String(detail) });
  window.enginePastedFilesEnd = (request, count) => onEnd(Number(request), Number(count));
}

// engineSelection(text): the primary selection's text as the popup opened (a fresh start, or a
// copy kept ready shown again), passed as engineSaveNotice's are; the engine calls it only with
// text, never for an empty or binary selection.
export function receiveSelection(handler) {
  window.engineSelection = (text) => handler(String(text));
}

// engineHidden(hidden): the engine hid the popup of a copy kept ready (true), or shows it again
// (false). handler takes the flag.
export function receiveHiding(handler) {
  window.engineHidden = (hidden) => handler(hidden === true);
}
