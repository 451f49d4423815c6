// Pictures for the next question: pasted into the question field (Ctrl+V or Shift+Insert with
// a picture on the clipboard) or dropped on the popup (other files go to ui/documents.mjs),
// each shown as a thumbnail with a remove button beside the field until the question is sent.
// A picture too large is made smaller here first; a file that is no picture the service reads
// is refused, and a line says why.
import { goesAsPicture } from "../lib/documents.mjs";
import { kLargestBytes, kScaledQuality, kSizeHeaderBytes, mustShrink, pictureSize, pictureType, sentSize, withinPixelBudget } from "../lib/images.mjs";
import { addDocument } from "./documents.mjs";
import { viewHooks } from "./hooks.mjs";
import { questionField } from "./question.mjs";
import { clearTrayNote, waitingInTray } from "./tray.mjs";
import { fillIn, translate } from "./text.mjs";

const catcher = document.getElementById("pasteCatcher");

// The pictures waiting for the question, each { mimeType, data } once ready.
const waiting = waitingInTray();
const kRemovePictureKey = "Remove picture";

class Refused extends Error {}

function dataOf(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result).slice(String(reader.result).indexOf(",") + 1));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

function tooManyPixels(name) {
  return fillIn("Not added: {name} has more than 50 megapixels.", "{name}", name);
}

function encoded(canvas, quality) {
  return new Promise((resolve) => canvas.toBlob(resolve, "image/jpeg", quality));
}

// The picture in blob (or in what a promise of one gives) as the question sends it:
// { mimeType, data }, made smaller first when it is too large. Throws Refused, with the line
// to show, for anything else.
async function preparePicture(given, name) {
  const blob = await given;
  if (!blob) throw new Refused(fillIn("Not added: {name} could not be read as a picture.", "{name}", name));
  const head = new Uint8Array(await blob.slice(0, kSizeHeaderBytes).arrayBuffer());
  const type = pictureType(head);
  if (type === null) throw new Refused(fillIn("Not added: {name} is no PNG, JPEG, WebP, HEIC or HEIF picture.", "{name}", name));
  // Nothing decodes a picture before its header has shown it to be of a size worth drawing.
  const declared = pictureSize(head, type);
  if (declared === null) throw new Refused(fillIn("Not added: {name} could not be read as a picture.", "{name}", name));
  if (!withinPixelBudget(declared)) throw new Refused(tooManyPixels(name));
  let bitmap = null;
  try {
    bitmap = await createImageBitmap(blob);
  } catch (_) {
    // Not every type the service reads can be drawn here (HEIC and HEIF mostly cannot).
  }
  if (bitmap === null) {
    if (type !== "image/heic" && type !== "image/heif") throw new Refused(fillIn("Not added: {name} could not be read as a picture.", "{name}", name));
    if (blob.size > kLargestBytes) throw new Refused(fillIn("Not added: {name} is larger than 3 MB and cannot be made smaller here.", "{name}", name));
    return { mimeType: type, data: await dataOf(blob) };
  }
  if (!mustShrink(bitmap.width, bitmap.height, blob.size)) {
    bitmap.close();
    return { mimeType: type, data: await dataOf(blob) };
  }
  const size = sentSize(bitmap.width, bitmap.height);
  const canvas = document.createElement("canvas");
  canvas.width = size.width;
  canvas.height = size.height;
  const context = canvas.getContext("2d");
  context.fillStyle = "white";  // what was transparent; a JPEG has no transparency
  context.fillRect(0, 0, size.width, size.height);
  context.drawImage(bitmap, 0, 0, size.width, size.height);
  bitmap.close();
  // A picture full of fine detail may need less quality to fit.
  let smaller = null;
  for (const quality of [kScaledQuality, 0.7, 0.5, 0.3]) {
    smaller = await encoded(canvas, quality);
    if (smaller && smaller.size <= kLargestBytes) break;
  }
  if (!smaller) throw new Refused(fillIn("Not added: {name} could not be read as a picture.", "{name}", name));
  return { mimeType: "image/jpeg", data: await dataOf(smaller) };
}

// A thumbnail of a picture ({ mimeType, data }): the picture itself, or a tile naming its type
// where it cannot be drawn here.
export function thumbnail(picture) {
  const image = document.createElement("img");
  image.className = "thumbnail";
  image.alt = translate("Picture");
  image.decoding = "async";
  image.src = `data:${picture.mimeType};base64,${picture.data}`;
  image.addEventListener("error", () => {
    const tile = document.createElement("span");
    tile.className = "thumbnail unshown";
    tile.dataset.type = picture.mimeType.replace(/^image\//, "").toUpperCase();
    tile.title = image.alt;
    tile.setAttribute("role", "img");
    tile.setAttribute("aria-label", image.alt);
    image.replaceWith(tile);
  }, { once: true });
  return image;
}

// Takes the picture in blob, or in a promise of one (name: how a refusal line calls it), for
// the next question.
export function addPicture(blob, name) {
  waiting.add("attachment", kRemovePictureKey, preparePicture(blob, name), thumbnail,
    (error) => (error instanceof Refused ? error.message : fillIn("Not added: {name} could not be read as a picture.", "{name}", name)));
}

// Takes a file (a blob with its name and the desktop's type for it) for the next question:
// a picture, or else a document (ui/documents.mjs).
export function addFile(blob, name, type = "") {
  if (goesAsPicture(name, type)) addPicture(blob, name);
  else addDocument(blob, name, type);
}

// Takes files that came together (File objects), each saying why when it is not taken.
export function addFiles(files) {
  clearTrayNote();
  for (const file of files) addFile(file, file.name, file.type);
}

// Hands the pictures waiting for the question to got(pictures), at once when all are ready and
// once they are otherwise, and empties the tray for the next question.
export function takePictures(got) {
  waiting.take(got);
  clearTrayNote();
}

// A paste with Ctrl+V or Shift+Insert goes to the catcher, an editable element out of sight,
// where the web engine puts a picture from the clipboard as an image; text goes back into the
// question field where the caret was, as a paste there would put it.
let caret = null;

function backToField() {
  if (document.activeElement === catcher) questionField.focus({ preventScroll: true });
  if (caret) questionField.setSelectionRange(caret.start, caret.end);
  caret = null;
  catcher.replaceChildren();
}

questionField.addEventListener("keydown", (event) => {
  const pastes = (event.ctrlKey && !event.altKey && (event.key === "v" || event.key === "V")) ||
    (event.shiftKey && !event.ctrlKey && event.key === "Insert");
  if (!pastes || event.isComposing) return;
  caret = { start: questionField.selectionStart, end: questionField.selectionEnd };
  catcher.focus({ preventScroll: true });
});

// Puts text into the question field where its caret is, as a paste there would.
export function pasteIntoQuestion(text) {
  if (document.activeElement !== questionField) questionField.focus({ preventScroll: true });
  document.execCommand("insertText", false, text);
}

catcher.addEventListener("paste", (event) => {
  const data = event.clipboardData;
  const text = data ? data.getData("text/plain") : "";
  const files = data ? [...data.files] : [];
  // Files copied in a file manager come as their addresses, which the web engine shows the
  // page neither as text nor as files: the program reads them (app/pasted.mjs). The text
  // beside them (their paths, or a link's address) is pasted only when none is a file.
  if (data && [...data.types].includes("text/uri-list") && files.length === 0) {
    event.preventDefault();
    backToField();
    viewHooks.pasteFiles(text);
    return;
  }
  if (text !== "" || files.length > 0) {
    event.preventDefault();
    backToField();
    if (text !== "") document.execCommand("insertText", false, text);
    else addFiles(files);
    return;
  }
  // The engine inserts what it pastes after this event; a paste that inserts nothing leaves
  // the caret in the catcher until the next turn.
  setTimeout(backToField, 0);
});

catcher.addEventListener("input", () => {
  const images = [...catcher.querySelectorAll("img")];
  backToField();
  if (images.length > 0) clearTrayNote();
  for (const image of images) addPicture(pastedBlob(image), translate("the pasted picture"));
});

// The picture of an image the engine pasted (from a blob: address it made), as a PNG blob;
// throws when it cannot be drawn.
async function pastedBlob(image) {
  if (!image.complete) {
    await new Promise((resolve) => {
      image.addEventListener("load", resolve, { once: true });
      image.addEventListener("error", resolve, { once: true });
    });
  }
  // The engine knows the size from the header once the image has loaded, before drawing it.
  if (image.naturalWidth > 0 && !withinPixelBudget({ width: image.naturalWidth, height: image.naturalHeight })) {
    throw new Refused(tooManyPixels(translate("the pasted picture")));
  }
  const bitmap = await createImageBitmap(image);
  const canvas = document.createElement("canvas");
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext("2d").drawImage(bitmap, 0, 0);
  bitmap.close();
  return new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
}

// Files dropped on the popup: pictures and documents for the question. Other drops (text onto the field) are
// the engine's as before.
const carriesFiles = (event) => event.dataTransfer && [...event.dataTransfer.types].includes("Files");
document.addEventListener("dragover", (event) => {
  if (!carriesFiles(event)) return;
  event.preventDefault();
  event.dataTransfer.dropEffect = "copy";
});
document.addEventListener("drop", (event) => {
  if (!carriesFiles(event)) return;
  event.preventDefault();
  addFiles(event.dataTransfer.files);
  questionField.focus({ preventScroll: true });
});
