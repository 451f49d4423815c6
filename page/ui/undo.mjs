// The line that offers to undo a clear or a deletion for a few seconds: the change is saved at
// once, and undoing it saves again; once the line goes, the change is final.
import { updateSize } from "./size.mjs";
import { translate } from "./text.mjs";

const bar = document.getElementById("undoBar");
const said = bar.querySelector(".undoText");
const undoButton = document.getElementById("undo");
const kUndoShownMs = 6000;

let undoing = null;
let timer = 0;

// Shows message with the Undo button, which calls undo; an offer still shown gives way.
export function offerUndo(message, undo) {
  clearTimeout(timer);
  said.textContent = message;
  undoButton.textContent = translate("Undo");
  undoing = undo;
  const shown = !bar.hidden;
  bar.hidden = false;
  timer = setTimeout(endUndo, kUndoShownMs);
  if (!shown) updateSize();
}

// The offer goes (if there is one): what was done stays done.
export function endUndo() {
  clearTimeout(timer);
  undoing = null;
  if (bar.hidden) return;
  bar.hidden = true;
  updateSize();
}

undoButton.addEventListener("click", () => {
  const undo = undoing;
  endUndo();
  if (undo) undo();
});
