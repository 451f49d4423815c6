// The page's texts: looked up in the catalogue's table, placeholders filled in.

// The table's text for key, or key itself. Only the table's own entries count, so that no key
// ("constructor", "__proto__") reaches what every object inherits.
export function lookUp(table, key) {
  if (typeof table === "object" && table !== null && Object.prototype.hasOwnProperty.call(table, key)) {
    return table[key];
  }
  return key;
}

// text with the placeholder name (like "{status}") replaced by value exactly as it stands: a
// value from the service may hold "$&" and the like, which a replacement string would expand.
export function fill(text, name, value) {
  return text.replace(name, () => value);
}

const kLoneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

// text with each lone surrogate (half of a pair) as U+FFFD, as String.prototype.toWellFormed
// gives it; written out because the node that runs the page's logic tests may predate it.
export function wellFormed(text) {
  return text.replace(kLoneSurrogate, "\uFFFD");
}

// True when text holds no lone surrogate.
export function isWellFormed(text) {
  return text.search(kLoneSurrogate) === -1;
}
