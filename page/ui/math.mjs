// Typesetting formulas with KaTeX. The library and its style sheet (with its fonts) are asked
// of the program when an answer first holds a formula: a page that never shows one never
// holds them.
import { katexTypesetter } from "../lib/math.mjs";
import { runServedScript, servedText } from "./served.mjs";

let typesetter = null;

function loadKatex() {
  runServedScript("katex.js");
  const style = document.createElement("style");
  style.textContent = servedText("katex.css");
  document.head.append(style);
  return katexTypesetter(window.katex);
}

// The markup of a formula, or null when it does not parse (lib/math.mjs).
export function typesetMath(tex, display) {
  typesetter ??= loadKatex();
  return typesetter(tex, display);
}
