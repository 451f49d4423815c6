// Copy buttons, made by the page itself after an answer is rendered (an answer brings no
// markup that runs or posts anything): one in the corner of each code block for its code, and
// one beside the box's delete button for the answer's Markdown. The engine puts the text on
// the desktop's clipboard; the page has no access to it.
import { announce } from "./announce.mjs";
import { viewHooks } from "./hooks.mjs";
import { focusQuestion } from "./question.mjs";
import { nameControl, translate } from "./text.mjs";

const kCopyIcon = '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" aria-hidden="true" focusable="false" xmlns="http://www.w3.org/2000/svg"><path fill-rule="evenodd" d="M8 2h11a2 2 0 0 1 2 2v13a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2Zm0 2v13h11V4ZM3 7h1v14h12v1a1 1 0 0 1-1 1H4a2 2 0 0 1-2-2V8a1 1 0 0 1 1-1Z" fill="#8E8E93"/></svg>';
const kCopiedShownMs = 1500;

// A button named by the text key whose click hands text() to the engine and says "Copied" for
// a moment (and once to a screen reader; the button keeps its name meanwhile).
function copyButton(className, key, text) {
  const button = document.createElement("button");
  button.className = className;
  // Its name is a text of the page's even inside an answer, which is not.
  button.setAttribute("translate", "yes");
  nameControl(button, key);
  button.innerHTML = kCopyIcon;
  let restore = null;
  button.addEventListener("click", () => {
    viewHooks.copyText(text());
    focusQuestion();
    button.textContent = translate("Copied");
    announce(translate("Copied"));
    button.classList.add("copied");
    clearTimeout(restore);
    restore = setTimeout(() => {
      button.innerHTML = kCopyIcon;
      button.classList.remove("copied");
    }, kCopiedShownMs);
  });
  return button;
}

// The code of a block as written between its fences: markdown-it ends the last line with a
// line break of its own.
function codeOf(code) {
  return code.textContent.replace(/\n$/, "");
}

// A copy button for each code block in root (answer markup just rendered from markdown: an
// answer area or a part of one).
export function addCodeCopyButtons(root) {
  for (const code of root.querySelectorAll("pre > code")) {
    code.parentElement.append(copyButton("copyCode", "Copy the code", () => codeOf(code)));
  }
}

// The box's answer button, copying markdown(); the one there before goes, and there is none for
// an empty answer.
export function setAnswerCopyButton(area, markdown) {
  const tools = area.parentElement && area.parentElement.querySelector(":scope > .userStory > .invDel");
  if (!tools) return;
  const old = tools.querySelector(":scope > .copyAnswer");
  if (old) old.remove();
  if (markdown() !== "") tools.append(copyButton("btn miniBtn copyAnswer", "Copy the answer", markdown));
}

// The copy buttons of the answer area just rendered from markdown; the box's answer button is
// replaced, so it always copies what is shown.
export function addCopyButtons(area, markdown) {
  addCodeCopyButtons(area);
  setAnswerCopyButton(area, () => markdown);
}
