// Values read from JSON, a stored state or a launch variable may have any shape.

export function isPlainObject(value) {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
