// The page's larger libraries are not part of it: the program serves each one at its own
// scheme, and the page asks for one the first time it needs it, so a page that never shows
// code or a formula never holds their text.
import { kServedScheme } from "../lib/served.mjs";

// The text of the program's library `name`. Asked for synchronously: the Markdown renderer
// that needs it cannot wait, and the answer comes from the program's memory, not the network.
// Throws when the program has no such library.
export function servedText(name) {
  const request = new XMLHttpRequest();
  request.open("GET", `${kServedScheme}:${name}`, false);
  request.send();
  if (request.status !== 200 && request.status !== 0) throw new Error(`the library ${name} was not served`);
  if (request.responseText === "") throw new Error(`the library ${name} was not served`);
  return request.responseText;
}

// Runs the program's script library `name` in the page's global scope.
export function runServedScript(name) {
  const code = document.createElement("script");
  code.textContent = servedText(name);
  document.head.append(code);  // an inline script runs as it is inserted
  code.remove();  // its work is done: the page keeps only the scripts it was made with
}
