// The page's texts in the language of the catalogue the engine put into translator.
import { fill, lookUp } from "../lib/text.mjs";

export function translate(key) {
  return lookUp(translator, key);
}

// The translation of key with its placeholder name (like "{status}") replaced by value.
export function fillIn(key, name, value) {
  return fill(translate(key), name, value);
}

// An icon button's name, for a screen reader and as its tooltip: the same translated text.
export function nameControl(element, key) {
  const name = translate(key);
  element.setAttribute("aria-label", name);
  element.title = name;
}

// The markup's own texts, named by their English keys: data-text is an element's text,
// data-name an icon button's name and tooltip, data-label a field's name.
export function translateMarkup(root) {
  for (const element of root.querySelectorAll("[data-text]")) element.textContent = translate(element.dataset.text);
  for (const element of root.querySelectorAll("[data-name]")) nameControl(element, element.dataset.name);
  for (const element of root.querySelectorAll("[data-label]")) element.setAttribute("aria-label", translate(element.dataset.label));
}
