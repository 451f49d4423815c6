// The toggle beside the question field: whether the next question is answered with Google
// Search. It starts from the setting (settings.googleSearch) and goes back to it once a
// question is sent, so that one search is never billed for every question after it.
import { focusQuestion } from "./question.mjs";

const toggle = document.getElementById("googleSearchToggle");

// Whether the next question searches the web.
export function searchesNext() {
  return toggle.getAttribute("aria-pressed") === "true";
}

// The toggle shows on (searching) or off.
export function showSearchChoice(on) {
  toggle.setAttribute("aria-pressed", on ? "true" : "false");
}

export function wireSearchToggle() {
  toggle.addEventListener("click", () => {
    showSearchChoice(!searchesNext());
    focusQuestion();
  });
}
