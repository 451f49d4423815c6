// The line that offers to undo a clear or a deletion for ten seconds, or until the next action:
// the change is saved at once, and undoing it saves again; once the line goes, the change is
// final. It stands at the foot of the panel's view, below the conversation's last line.
import { updateSize } from "./size.mjs";
import { keepEndShown } from "./scroll.mjs";
import { translate } from "./text.mjs";

const bar = document.getElementById("undoBar");
const said = bar.querySelector(".undoText");
const undoButton = document.getElementById("undo");
export const kUndoShownMs = 10000;

let undoing = null;
let timer = 0;

// Shows message with the Undo button, which calls undo; an offer still shown gives way.
export function offerUndo(message, undo) {
  clearTimeout(timer);
  said.textContent = message;
  undoButton.textContent = translate("Undo");
  undoing = undo;
  const shown = !bar.hidden;
  keepEndShown(() => { bar.hidden = false; });
  timer = setTimeout(endUndo, kUndoShownMs);
  if (!shown) updateSize();
}

// Undoes what the offer stands for (Ctrl+Z in the empty question field); false when no offer
// stands.
export function undoLast() {
  const undo = undoing;
  if (!undo) return false;
  endUndo();
  undo();
  return true;
}

// The offer goes (if there is one): what was done stays done.
export function endUndo() {
  clearTimeout(timer);
  undoing = null;
  if (bar.hidden) return;
  bar.hidden = true;
  updateSize();
}

undoButton.addEventListener("click", undoLast);
