// Highlighting code with highlight.js, asked of the program and evaluated when an answer first
// shows code in a language (evaluating it costs a start 15 to 30 ms; code without a language
// never needs it).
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
