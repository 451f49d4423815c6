// What the panel says before the first question: how to begin, and while there is no key, the
// way to the settings to add one. It stands while the conversation holds no box.
import { container } from "./boxes.mjs";
import { fitAgain } from "./size.mjs";
import { translate } from "./text.mjs";

const emptyState = document.getElementById("emptyState");
const emptyText = emptyState.querySelector(".emptyText");
const openButton = document.getElementById("emptyOpenSettings");
let hasKey = false;

function update(initial = false) {
  const shown = container.getElementsByClassName("chatBox").length === 0;
  const was = emptyState.hidden;
  emptyState.hidden = !shown;
  if (shown) {
    emptyText.textContent = hasKey ? translate("Type a question and press Enter.")
      : translate("Add your Gemini API key in the settings to ask your first question.");
    openButton.hidden = hasKey;
  }
  // The panel's height changed after the page last measured it.
  if (!initial && was !== emptyState.hidden) fitAgain();
}

// Shows the state for a key (keyed) or none, from now on whenever the conversation is empty;
// the button calls onOpen.
export function watchEmptyConversation(keyed, onOpen) {
  hasKey = keyed;
  if (!openButton.dataset.wired) {
    openButton.dataset.wired = "1";
    openButton.addEventListener("click", onOpen);
    new MutationObserver(() => update()).observe(container, { childList: true });
    update(true);
    return;
  }
  update();
}
