// Typesetting formulas with KaTeX. The library and its style sheet (with its fonts) are in the
// page as text, never evaluated until an answer first holds a formula: a start whose history
// has none pays nothing for them.
import { katexTypesetter } from "../lib/math.mjs";
import { runKeptScript } from "./kept_script.mjs";

let typesetter = null;

function loadKatex() {
  runKeptScript("katexScript");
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
