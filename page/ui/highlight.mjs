// Highlighting code with highlight.js, asked of the program and evaluated when an answer first
// shows code in a language (evaluating it costs a start 15 to 30 ms; code without a language
// never needs it).
import { highlightInPieces } from "../lib/markdown.mjs";
import { runServedScript } from "./served.mjs";

let library = null;

// The highlighted markup of `code` in `language`, or "" when the language is unknown or the
// code cannot be highlighted (markdown-it then escapes the code itself).
export function highlightCode(code, language) {
  if (!language) return "";
  library ??= (runServedScript("highlight.js"), window.hljs);
  if (!library.getLanguage(language)) return "";
  try {
    return library.highlight(code, { language }).value;
  } catch (_) {
    return "";
  }
}

// Code in the answers rendered before the page's first frame (the newest exchanges of the
// stored history) is shown plain and coloured just after that frame: evaluating highlight.js
// and running it over their code cost a start some 35 ms before anything was seen. Colouring
// only wraps the letters in spans of the same face, so nothing moves when the colours come.
// Such code carries data-plain until then.
let painted = false;
const plainCode = new Set();

// Whether code rendered now waits for the first frame (give the renderer plainCode).
export function codeWaitsForPaint() {
  return !painted;
}

// Colours the code of `area` (rendered plain) once the first frame has been painted.
export function colourAfterPaint(area) {
  for (const code of area.querySelectorAll("pre > code[class*='language-']")) {
    code.dataset.plain = "";
    plainCode.add(code);
  }
}

function codeLanguage(code) {
  const found = [...code.classList].find((name) => name.startsWith("language-"));
  return found ? found.slice("language-".length) : "";
}

function colourPlainCode() {
  painted = true;
  for (const code of plainCode) {
    delete code.dataset.plain;
    const language = codeLanguage(code);
    const markup = highlightInPieces(code.textContent, (piece) => highlightCode(piece, language));
    if (markup !== "") code.innerHTML = markup;
  }
  plainCode.clear();
}

// Two frames on: work done right after the first frame held that frame back from the screen
// (432 against 411 ms to the first paint with 20 exchanges).
requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(colourPlainCode, 0)));
