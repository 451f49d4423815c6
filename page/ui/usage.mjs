// The quiet line under an answer saying what it cost: the model that answered and the tokens
// of the question, the answer, its thinking, its tools and those cached, and the conversation's
// running total. No money: the program knows no price list it could name with a date.
import { fill } from "../lib/text.mjs";
import { translate } from "./text.mjs";

// A figure's words (translated, with its {count}), or null for none.
const figure = (words, n) => (n === null ? null : fill(words, "{count}", String(n)));

// The line for figures (lib/usage.mjs's usageFigures) and the conversation's total so far,
// under the answer area of box (a handle), in place of the one there before; with null figures
// none. It stands outside the area: no part of the answer, nor of what is said of it. Shown
// before the answer's end (streamingBox's end), whose size request then counts it.
export function showUsage(box, figures, conversationTotal) {
  const { element, area } = box;
  const old = element.querySelector(":scope > .answerUsage");
  if (old) old.remove();
  if (figures === null || !area.isConnected) return;
  const pieces = [
    figures.model,
    figure(translate("{count} tokens in the question"), figures.prompt),
    figure(translate("{count} in the answer"), figures.answer),
    figure(translate("{count} thinking"), figures.thinking),
    figure(translate("{count} for tools"), figures.tools),
    figure(translate("{count} of them cached"), figures.cached),
    figure(translate("{count} tokens in this conversation"), conversationTotal),
  ].filter((piece) => piece !== null);
  const line = document.createElement("div");
  line.className = "answerUsage";
  line.setAttribute("translate", "yes");
  line.textContent = pieces.join(" · ");
  area.after(line);
}
