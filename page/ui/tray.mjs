// The line under the pictures and documents waiting for the question, saying why a file was
// not added. Files that come together (one drop, one paste) each get their line in it; the next
// files, or the question, start it afresh.
import { showNote } from "./note.mjs";

const tray = document.getElementById("attachments");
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
