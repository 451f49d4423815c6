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
