// Retry buttons: the newest box has one once its answer is done, and so has every box whose
// answer did not end as it should (cut short, failed, stopped). A box being answered has none.
// Only those boxes carry the button, so a long history costs no more of them.
import { viewHooks } from "./hooks.mjs";
import { chatboxes, chatboxOf } from "./boxes.mjs";
import { translate } from "./text.mjs";

const kRetryIcon = '<svg width="16" height="16" viewBox="0 0 24 24" aria-hidden="true" focusable="false" xmlns="http://www.w3.org/2000/svg"><path d="M17.65 6.35A8 8 0 1 0 19.73 14h-2.08A6 6 0 1 1 12 6a5.9 5.9 0 0 1 4.22 1.78L13 11h7V4Z" fill="#8E8E93"/></svg>';

const withButton = new Set();

function wantsButton(box, newest) {
  return box.isConnected && !box.classList.contains("answering") && (box === newest || box.classList.contains("unfinished"));
}

function addButton(box) {
  const tools = box.querySelector(":scope > .userStory > .invDel");
  if (!tools) return;
  const button = document.createElement("button");
  button.className = "btn miniBtn retryAnswer";
  button.title = translate("Retry");
  button.setAttribute("aria-label", button.title);
  button.innerHTML = kRetryIcon;
  button.addEventListener("click", () => viewHooks.retryBox(chatboxOf(box)));
  // Beside the delete button: the answer's copy button stays the last of the row.
  const del = tools.firstElementChild;
  if (del) del.after(button);
  else tools.append(button);
  withButton.add(box);
}

// Puts the buttons where they belong now; changed is a box whose answer has just ended (or
// begun), which may have to gain or lose one.
export function updateRetryButtons(changed = null) {
  const boxes = chatboxes();
  const newest = boxes.length > 0 ? boxes[boxes.length - 1] : null;
  for (const box of [...withButton]) {
    if (wantsButton(box, newest)) continue;
    withButton.delete(box);
    const button = box.querySelector(":scope > .userStory > .invDel > .retryAnswer");
    if (button) button.remove();
  }
  for (const box of [newest, changed]) {
    if (box && !withButton.has(box) && wantsButton(box, newest)) addButton(box);
  }
}
