// The tray of the pictures and documents waiting for the question: their tiles, and the line
// under them saying why a file was not added. Files that come together (one drop, one paste)
// each get their line in it; the next files, or the question, start it afresh.
import { showNote } from "./note.mjs";
import { questionField } from "./question.mjs";
import { nameControl } from "./text.mjs";

const tray = document.getElementById("attachments");
const kRemoveIcon = '<svg width="12" height="12" viewBox="0 0 24 24" aria-hidden="true" focusable="false" xmlns="http://www.w3.org/2000/svg"><path d="M5.3 3.9 12 10.6l6.7-6.7 1.4 1.4-6.7 6.7 6.7 6.7-1.4 1.4-6.7-6.7-6.7 6.7-1.4-1.4 6.7-6.7-6.7-6.7Z" fill="#8E8E93"/></svg>';
let lines = [];

function show() {
  showNote(tray.querySelector(":scope > .attachNote"), lines.length > 0 ? lines.join("\n") : null,
    { className: "attachNote", role: "status", place: (note) => tray.append(note) });
  tray.hidden = tray.childElementCount === 0;
}

// Adds line to what the note says.
export function sayInTray(line) {
  lines.push(line);
  show();
}

// Takes the note away: new files are coming, or the question went.
export function clearTrayNote() {
  lines = [];
  show();
}

// One kind of thing waiting in the tray for the question (pictures, documents), in the order
// they came: each a tile with a remove button until the question takes them.
export function waitingInTray() {
  // Each { element, ready, settled, removed, value }, ready a promise of the value (null once
  // refused or removed).
  let waiting = [];
  const removeEntry = (entry) => {
    waiting = waiting.filter((other) => other !== entry);
    entry.element.remove();
    entry.removed = true;
    tray.hidden = tray.childElementCount === 0;
  };
  return {
    // A tile of class className, its remove button named removeKey (a catalogue key), for what
    // made (a promise) gives: shown as tileOf(value) once it is there; a rejection takes the
    // tile off and says refusalOf(error) in the tray.
    add(className, removeKey, made, tileOf, refusalOf) {
      const element = document.createElement("div");
      element.className = `${className} pending`;
      const remove = document.createElement("button");
      remove.className = "btn miniBtn removeAttachment";
      nameControl(remove, removeKey);
      remove.innerHTML = kRemoveIcon;
      element.append(remove);
      const entry = { element, removed: false, settled: false, value: null, ready: null };
      remove.addEventListener("click", () => {
        removeEntry(entry);
        questionField.focus({ preventScroll: true });
      });
      entry.ready = made.then((value) => {
        element.classList.remove("pending");
        element.prepend(tileOf(value));
        return value;
      }, (error) => {
        removeEntry(entry);
        sayInTray(refusalOf(error));
        return null;
      }).then((value) => {
        entry.settled = true;
        entry.value = entry.removed ? null : value;
        return entry.value;
      });
      waiting.push(entry);
      tray.insertBefore(element, tray.querySelector(":scope > .attachNote"));
      tray.hidden = false;
    },
    // Hands the values waiting to got(values), at once when all are there and once they are
    // otherwise, and takes their tiles off for the next question.
    take(got) {
      const taken = waiting;
      waiting = [];
      for (const entry of taken) entry.element.remove();
      if (taken.every((entry) => entry.settled)) {
        got(taken.map((entry) => entry.value).filter((value) => value));
        return;
      }
      Promise.all(taken.map((entry) => entry.ready)).then((values) => got(values.filter((value) => value)));
    },
  };
}
