// The quiet line under an answer saying what it cost: the model that answered and the tokens
// of the question, the answer, its thinking, its tools and those cached, about what that cost
// in money for a model whose price the program knows (lib/prices.mjs), and the conversation's
// running total.
import { fill } from "../lib/text.mjs";
import { moneyText } from "../lib/prices.mjs";
import { fillIn, translate } from "./text.mjs";

// A figure's words (translated, with its {count}), or null for none.
const figure = (words, n) => (n === null ? null : fill(words, "{count}", String(n)));

// usd in words, in the page's language: "about $0.0012", or "less than $0.0001".
function costWords(usd) {
  const money = moneyText(usd, document.documentElement.lang);
  return money.about !== undefined ? fillIn("about {amount}", "{amount}", money.about)
    : fillIn("less than {amount}", "{amount}", money.under);
}

// The conversation's total ({ tokens, usd, priced, unpriced }, lib/prices.mjs's addUsage) in
// words: its tokens, and its money while any answer in it was priced, said to be only theirs
// when some were not.
function totalWords(total) {
  const tokens = String(total.tokens);
  if (total.priced === 0) return fill(translate("{count} tokens in this conversation"), "{count}", tokens);
  const words = total.unpriced === 0 ? translate("{count} tokens in this conversation, {cost}")
    : translate("{count} tokens in this conversation, {cost} for the priced answers");
  return fill(fill(words, "{count}", tokens), "{cost}", costWords(total.usd));
}

// The line for figures (lib/usage.mjs's usageFigures), the answer's cost in US dollars (null:
// not priced) and the conversation's total so far, under the answer area of box (a handle),
// in place of the one there before; with null figures none. It stands outside the area: no
// part of the answer, nor of what is said of it. Shown before the answer's end (streamingBox's
// end), whose size request then counts it.
export function showUsage(box, figures, cost, total) {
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
    cost === null ? null : costWords(cost),
    totalWords(total),
  ].filter((piece) => piece !== null);
  const line = document.createElement("div");
  line.className = "answerUsage";
  line.setAttribute("translate", "yes");
  line.textContent = pieces.join(" · ");
  area.after(line);
}
