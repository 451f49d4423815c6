// Libraries the page holds as text and evaluates only on first need, so a start that never
// needs one pays nothing for it.

// Runs the script kept in the element `id` as text, in the page's global scope.
export function runKeptScript(id) {
  const code = document.createElement("script");
  code.textContent = document.getElementById(id).textContent;
  document.head.append(code);  // an inline script runs as it is inserted
  code.remove();  // its work is done: the page keeps only the scripts it was made with
}
