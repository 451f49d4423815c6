// The question field: a multi-line field that grows with its text, sends on Enter, and brings
// back the last question with Up.
import { fieldHeight, lastQuestion, sendsQuestion } from "../lib/question.mjs";

export const questionField = document.getElementById("chat");
const kMaxQuestionLines = 6;

let composing = false;
let lastAsked = null;  // null until a question is sent in this run: the stored history's then
questionField.addEventListener("compositionstart", () => { composing = true; });
questionField.addEventListener("compositionend", () => { composing = false; });
// The engine's own paste drops one line break from the end of a text that ends in blank lines;
// the text goes in as it stands instead (still one step to undo).
questionField.addEventListener("paste", (event) => {
  const text = event.clipboardData ? event.clipboardData.getData("text/plain") : "";
  if (text === "") return;
  event.preventDefault();
  document.execCommand("insertText", false, text);
});

export function takesQuestion(event) {
  return sendsQuestion(event, composing);
}

// The question just sent, for Up.
export function rememberQuestion(text) {
  lastAsked = text;
}

// Up in an empty field puts the last question back, the caret at its end: the one sent in
// this run, or else the last one of history (the stored history entries).
export function recallQuestion(event, history) {
  if (event.key !== "ArrowUp" || questionField.value !== "") return;
  const text = lastAsked !== null ? lastAsked : lastQuestion(history);
  if (text === "") return;
  event.preventDefault();
  questionField.value = text;
  questionField.setSelectionRange(text.length, text.length);
  fitQuestionField();
}

// One line when empty (rows="1"), one more per line of text up to kMaxQuestionLines. The
// field's box includes its padding (box-sizing), as scrollHeight does.
export function fitQuestionField() {
  questionField.style.height = "auto";
  const style = getComputedStyle(questionField);
  const padding = parseFloat(style.paddingTop) + parseFloat(style.paddingBottom);
  const oneLine = questionField.clientHeight - padding;
  const fit = fieldHeight(questionField.scrollHeight, oneLine, padding, kMaxQuestionLines);
  questionField.style.height = `${fit.height}px`;
  questionField.style.overflowY = fit.scrolls ? "auto" : "hidden";
}

// The field takes the keys again without moving the conversation.
export function focusQuestion() {
  questionField.focus({ preventScroll: true });
}
