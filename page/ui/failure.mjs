// A failed answer stands apart from answers: its line is marked as a failure (chat.css) and
// the box offers what mends it, Retry or Open the settings, under the answer. The buttons stand
// beside the answer area, not in it, so the area keeps only what the answer and its line say.
import { answerArea, findChatbox } from "./render.mjs";
import { translate } from "./text.mjs";

function failureLine(area) {
  return area.querySelector(":scope > .answerNote") ?? area;
}

// Takes the marks and the buttons off the box of uuID (its answer is asked for again).
export function clearFailure(uuID) {
  const box = findChatbox(uuID);
  const area = answerArea(uuID);
  if (area) {
    area.classList.remove("failure");
    for (const note of area.querySelectorAll(":scope > .answerNote.failure")) note.classList.remove("failure");
  }
  box?.querySelector(":scope > .failureActions")?.remove();
}

// Marks the answer of uuID as failed and offers action ("retry" or "settings", see
// failureAction; null marks nothing): the button calls onRetry or onOpenSettings.
export function showFailureActions(uuID, action, { onRetry, onOpenSettings }) {
  clearFailure(uuID);
  const box = findChatbox(uuID);
  const area = answerArea(uuID);
  if (!box || !area || action === null) return;
  failureLine(area).classList.add("failure");
  const button = document.createElement("button");
  button.className = "pageButton";
  button.textContent = translate(action === "settings" ? "Open the settings" : "Retry");
  button.addEventListener("click", action === "settings" ? onOpenSettings : onRetry);
  const actions = document.createElement("div");
  actions.className = "failureActions";
  actions.setAttribute("translate", "yes");
  actions.append(button);
  area.after(actions);
}
