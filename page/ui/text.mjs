// The page's texts in the language of the catalogue the engine put into translator.
import { fill, lookUp } from "../lib/text.mjs";

export function translate(key) {
  return lookUp(translator, key);
}

// The translation of key with its placeholder name (like "{status}") replaced by value.
export function fillIn(key, name, value) {
  return fill(translate(key), name, value);
}
