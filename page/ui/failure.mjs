// A failed answer stands apart from answers: its line is marked as a failure (chat.css) and
// the box offers what mends it, Retry or Open the settings, under the answer. The buttons stand
// beside the answer area, not in it, so the area keeps only what the answer and its line say.
import { translate } from "./text.mjs";

function failureLine(area) {
  return area.querySelector(":scope > .answerNote") ?? area;
}

// Takes the marks and the buttons off box (a box handle: its answer is asked for again).
export function clearFailure(box) {
  box.area.classList.remove("failure");
  for (const note of box.area.querySelectorAll(":scope > .answerNote.failure")) note.classList.remove("failure");
  box.element.querySelector(":scope > .failureActions")?.remove();
}

// Marks the answer of box as failed and offers action ("retry" or "settings", see
// failureAction; null marks nothing): the button calls onRetry or onOpenSettings. Nothing for a
// box no longer on the page.
export function showFailureActions(box, action, { onRetry, onOpenSettings }) {
  clearFailure(box);
  if (!box.element.isConnected || action === null) return;
  failureLine(box.area).classList.add("failure");
  const button = document.createElement("button");
  button.className = "pageButton";
  button.textContent = translate(action === "settings" ? "Open the settings" : "Retry");
  button.addEventListener("click", action === "settings" ? onOpenSettings : onRetry);
  const actions = document.createElement("div");
  actions.className = "failureActions";
  actions.setAttribute("translate", "yes");
  actions.append(button);
  box.area.after(actions);
}
