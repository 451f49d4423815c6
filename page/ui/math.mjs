// Typesetting formulas with KaTeX. The library and its style sheet (with its fonts) are in the
// page as text, never evaluated until an answer first holds a formula: a start whose history
// has none pays nothing for them.
import { katexTypesetter } from "../lib/math.mjs";

let typesetter = null;

function loadKatex() {
  const code = document.createElement("script");
  code.textContent = document.getElementById("katexScript").textContent;
  document.head.append(code);  // an inline script runs as it is inserted
  code.remove();  // its work is done: the page keeps only the scripts it was made with
  const style = document.createElement("style");
  style.textContent = document.getElementById("katexStyle").textContent;
  document.head.append(style);
  return katexTypesetter(window.katex);
}

// The markup of a formula, or null when it does not parse (lib/math.mjs).
export function typesetMath(tex, display) {
  typesetter ??= loadKatex();
  return typesetter(tex, display);
}
