// Files pasted from a file manager: the page is not shown their addresses, so the engine reads
// them and hands each over; each then joins the question as a dropped file does. A paste whose
// addresses name no file (links copied in a browser) pastes its text instead.
import { askForPastedFiles, receivePastedFiles } from "./bridge.mjs";
import { addFile, pasteIntoQuestion } from "../ui/attach.mjs";
import { refusePastedFile } from "../ui/documents.mjs";
import { clearTrayNote } from "../ui/tray.mjs";

let lastRequest = 0;
// Each paste still waiting for the engine, by its number: { text, started } (started once its
// first file has come).
const waiting = new Map();

function bytesOf(base64) {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

// A paste carried addresses (text: what it held as text).
export function pasteFiles(text) {
  lastRequest++;
  waiting.set(lastRequest, { text, started: false });
  askForPastedFiles(lastRequest);
}

function takePastedFile({ request, name, outcome, detail }) {
  const paste = waiting.get(request);
  if (!paste) return;
  // The first file of a paste starts the note under the tray afresh.
  if (!paste.started) {
    paste.started = true;
    clearTrayNote();
  }
  if (outcome !== "read") {
    refusePastedFile(name, outcome, detail);
    return;
  }
  let bytes;
  try {
    bytes = bytesOf(detail);
  } catch (_) {
    refusePastedFile(name, "unreadable", "");
    return;
  }
  addFile(new Blob([bytes]), name);
}

export function wirePastedFiles() {
  receivePastedFiles(takePastedFile, (request, count) => {
    const paste = waiting.get(request);
    waiting.delete(request);
    if (paste && count === 0 && paste.text !== "") pasteIntoQuestion(paste.text);
  });
}
