// The settings without the page: what the settings view shows of them and what it leaves.

// What the fields show of the stored settings: the key as text, the model (null for no choice,
// which leaves the model list without a selection), the theme, and the class the theme puts
// on the page (null when it names none: empty, or more than one class), and whether the copy
// is kept ready in memory (only a stored true turns that on).
export function settingsShown(settings) {
  const model = typeof settings.model === "string" && settings.model !== "" ? settings.model : null;
  const theme = typeof settings.theme === "string" ? settings.theme : "";
  const themeClass = theme !== "" && !/\s/.test(theme) ? theme : null;
  return {
    apiKey: settings.apiKey === undefined ? "" : String(settings.apiKey),
    model,
    theme,
    themeClass,
    keepReady: settings.keepReady === true,
  };
}

// The settings once the view was left: the three it edits first, in this order, then every
// other member as it was stored. The key is kept without the blanks a paste brings along.
export function chosenSettings(settings, apiKey, model, theme) {
  const kept = {};
  for (const [name, value] of Object.entries(settings)) {
    if (name !== "apiKey" && name !== "model" && name !== "theme") kept[name] = value;
  }
  return { apiKey: apiKey.trim(), model, theme, ...kept };
}
