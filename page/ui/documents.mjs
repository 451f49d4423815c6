// Documents for the next question (PDF, plain text, Markdown, CSV, source files), dropped on the
// popup or pasted from a file manager: each shows as a tile with its name, its size and a
// remove button among the pictures until the question is sent; in a question's box each shows
// as a tile, with a note once the stored history had no room for it. A file of another type,
// or one whose bytes are not what its name says, is refused with a line saying why.
import { declaredKind, kLargestPdfBytes, kLargestTextBytes, readDocument, typeName } from "../lib/documents.mjs";
import { fill } from "../lib/text.mjs";
import { fillIn, translate } from "./text.mjs";
import { sayInTray, waitingInTray } from "./tray.mjs";

const tray = document.getElementById("attachments");

const waiting = waitingInTray();
const kRemoveDocumentKey = "Remove document";

// The size of a file as the page shows it: bytes, kB or MB in the page's language.
export function shownSize(bytes) {
  const number = (value) => new Intl.NumberFormat(document.documentElement.lang || "en", { maximumFractionDigits: 1 }).format(value);
  if (bytes < 1000) return fillIn("{size} bytes", "{size}", number(bytes));
  if (bytes < 1000 * 1000) return fillIn("{size} kB", "{size}", number(bytes / 1000));
  return fillIn("{size} MB", "{size}", number(bytes / (1000 * 1000)));
}


// Why a file is not taken, as the line says it; name is the file's name.
export function refusalLine(name, why, type = "") {
  switch (why) {
    case "type":
      return fill(fillIn("Not added: {name} is a {type} file, not a PDF, text, Markdown, CSV or source file.", "{name}", name),
        "{type}", typeName(name, type) ?? translate("unknown"));
    case "notPdf":
      return fillIn("Not added: {name} is named as a PDF but is none.", "{name}", name);
    case "notText":
      return fillIn("Not added: {name} is no plain text (not UTF-8, or it holds NUL characters).", "{name}", name);
    case "tooLargePdf":
      return fill(fillIn("Not added: {name} is larger than {size}.", "{name}", name), "{size}", shownSize(kLargestPdfBytes));
    case "tooLargeText":
      return fill(fillIn("Not added: {name} is larger than {size}.", "{name}", name), "{size}", shownSize(kLargestTextBytes));
    case "missing":
      return fillIn("Not added: {name} is no longer there.", "{name}", name);
    case "notRegular":
      return fillIn("Not added: {name} is a folder or a device, not a file.", "{name}", name);
    case "tooMany":
      return fillIn("Not added: {name}; at most 20 files are read from one paste.", "{name}", name);
    default:
      return fillIn("Not added: {name} could not be read.", "{name}", name);
  }
}

// Says why a file the engine read for a paste was not taken (its outcome, PastedFile in the
// engine; detail the system's reason for "unreadable").
export function refusePastedFile(name, outcome, detail) {
  if (outcome === "tooLarge") sayInTray(refusalLine(name, declaredKind(name) === "pdf" ? "tooLargePdf" : "tooLargeText"));
  else if (outcome === "unreadable" && detail !== "") sayInTray(fill(fillIn("Not added: {name} could not be read: {reason}.", "{name}", name), "{reason}", detail));
  else sayInTray(refusalLine(name, outcome));
}

class Refused extends Error {}

function base64Of(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result).slice(String(reader.result).indexOf(",") + 1));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

// The document in blob as the question sends it ({ name, size, kind, data } or { name, size,
// kind: "text", text }); throws Refused with the line to show.
async function prepareDocument(blob, name) {
  // The size is known before a byte is read: nothing larger than a document may be is read.
  const kind = declaredKind(name);
  const largest = kind === "pdf" ? kLargestPdfBytes : kind === "text" ? kLargestTextBytes : Math.max(kLargestPdfBytes, kLargestTextBytes);
  if (blob.size > largest) throw new Refused(refusalLine(name, largest === kLargestTextBytes ? "tooLargeText" : "tooLargePdf"));
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const read = readDocument(name, bytes);
  if (read.refused === "tooLarge") throw new Refused(refusalLine(name, read.limit === kLargestPdfBytes ? "tooLargePdf" : "tooLargeText"));
  if (read.refused) throw new Refused(refusalLine(name, read.refused));
  if (read.kind === "pdf") return { name, size: bytes.length, kind: "pdf", data: await base64Of(blob) };
  return { name, size: bytes.length, kind: "text", text: read.text };
}

// A tile naming a document ({ name, size, kept }): its name and size, and under them a note
// when the history had no room for it (kept false).
export function documentTile({ name, size, kept = true }) {
  const tile = document.createElement("span");
  tile.className = "documentTile";
  tile.title = name;
  const shownName = document.createElement("span");
  shownName.className = "documentName";
  shownName.textContent = name;
  const shownBytes = document.createElement("span");
  shownBytes.className = "documentSize";
  shownBytes.textContent = shownSize(size);
  tile.append(shownName, shownBytes);
  if (!kept) {
    tile.classList.add("notKept");
    const note = document.createElement("span");
    note.className = "documentNote";
    note.textContent = translate("Not kept: too large for the stored conversation");
    tile.append(note);
  }
  return tile;
}

// Takes the document in blob (name: the file's name, type: what the desktop says it is) for
// the next question, or refuses it with a line when it is of a type not taken.
export function addDocument(blob, name, type = "") {
  if (declaredKind(name) === null) {
    sayInTray(refusalLine(name, "type", type));
    return;
  }
  waiting.add("attachment document", kRemoveDocumentKey, prepareDocument(blob, name), documentTile,
    (error) => (error instanceof Refused ? error.message : refusalLine(name, "unreadable")));
}

// Hands the documents waiting for the question to got(documents), at once when all are read
// and once they are otherwise, and takes their tiles off for the next question.
export function takeDocuments(got) {
  waiting.take(got);
  tray.hidden = tray.childElementCount === 0;
}
