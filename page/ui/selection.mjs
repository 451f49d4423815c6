// The selected text offered above the question field: its first words, a note when it was cut,
// the four actions (Alt+1 to Alt+4 as well) and a cross that removes it. Nothing is sent from
// here: an action is handed to the one the offer was wired to, and a question asked while the
// offer shows takes the offer with it (takeSelectionOffer).
import { actionOfKey, kSelectionActions } from "../lib/selection.mjs";
import { updateSize } from "./size.mjs";
import { fillIn, nameControl, translate } from "./text.mjs";

const kRemoveIcon = '<svg width="12" height="12" viewBox="0 0 24 24" aria-hidden="true" focusable="false" xmlns="http://www.w3.org/2000/svg"><path d="M5.3 3.9 12 10.6l6.7-6.7 1.4 1.4-6.7 6.7 6.7 6.7-1.4 1.4-6.7-6.7-6.7 6.7-1.4-1.4 6.7-6.7-6.7-6.7Z" fill="#8E8E93"/></svg>';

const chip = document.getElementById("selectionOffer");
const words = chip.querySelector(".selectionWords");
const cutNote = chip.querySelector(".selectionCut");
const actionsRow = chip.querySelector(".selectionActions");
const removeButton = chip.querySelector(".removeSelection");

let shown = null;  // the offer on show (lib/selection.mjs offerFor), or null
let onAction = () => {};

function setShown(offer) {
  const wasHidden = chip.hidden;
  shown = offer;
  chip.hidden = offer === null;
  if (wasHidden !== chip.hidden) updateSize();
}

// Shows offer in place of whatever was offered before.
export function showSelectionOffer(offer) {
  words.textContent = fillIn("Selected: {words}", "{words}", offer.words);
  cutNote.textContent = offer.cut ? translate("(cut to its first 20,000 characters)") : "";
  cutNote.hidden = !offer.cut;
  chip.title = offer.words;
  setShown(offer);
}

// The offer goes, unused.
export function dropSelectionOffer() {
  setShown(null);
}

// The offer on show, which goes with it: the question being sent takes it. null when none shows.
export function takeSelectionOffer() {
  const offer = shown;
  if (offer !== null) setShown(null);
  return offer;
}

// Alt+1 to Alt+4 while the offer shows (anywhere in the chat view; the settings view is left
// out by when, which says whether the keys count now).
function actionKeys(when) {
  return (event) => {
    if (shown === null || event.isComposing || !when()) return;
    const action = actionOfKey(event);
    if (!action) return;
    event.preventDefault();
    const offer = takeSelectionOffer();
    onAction(action, offer);
  };
}

// Wires the buttons and keys: handler(action, offer) for an action (the offer has gone from
// view by then), afterRemove() once the cross took it away; keysCount() says whether the
// action keys count at the moment.
export function wireSelectionOffer(handler, afterRemove, keysCount) {
  onAction = handler;
  removeButton.innerHTML = kRemoveIcon;
  nameControl(removeButton, "Remove the selected text");
  for (const [index, action] of kSelectionActions.entries()) {
    const button = document.createElement("button");
    button.className = "pageButton selectionAction";
    button.dataset.action = action.name;
    button.textContent = translate(action.label);
    // Its key, for a screen reader and as the tooltip.
    button.setAttribute("aria-keyshortcuts", `Alt+${index + 1}`);
    button.title = `Alt+${index + 1}`;
    button.addEventListener("click", () => {
      const offer = takeSelectionOffer();
      if (offer) onAction(action, offer);
    });
    actionsRow.append(button);
  }
  removeButton.addEventListener("click", () => {
    dropSelectionOffer();
    afterRemove();
  });
  document.addEventListener("keydown", actionKeys(keysCount));
}
