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

// The standing instructions of the settings, "" for none (or for a member of another shape).
export function instructionsOf(settings) {
  return typeof settings.systemInstruction === "string" ? settings.systemInstruction : "";
}

const kEdited = ["apiKey", "model", "theme", "systemInstruction"];

// The settings once the view was left: the three it always edits first, in this order, then
// the standing instructions, then every other member as it was stored. The key is kept without
// the blanks a paste brings along. The instructions join the settings once they hold text, and
// stay (empty when cleared) once they have: a state that never had any is stored as it always
// was.
export function chosenSettings(settings, apiKey, model, theme, systemInstruction = "") {
  const chosen = { apiKey: apiKey.trim(), model, theme };
  if (systemInstruction !== "" || Object.hasOwn(settings, "systemInstruction")) chosen.systemInstruction = systemInstruction;
  for (const [name, value] of Object.entries(settings)) {
    if (!kEdited.includes(name)) chosen[name] = value;
  }
  return chosen;
}

const kThemes = ["default", "dark", "light"];

// The theme list's choice for a stored theme: the stored one, or with none stored the theme
// class the engine gave the page (which is what the page shows), "default" when it gave none.
export function themeChoice(stored, engineClasses) {
  if (stored !== "") return stored;
  return kThemes.find((theme) => engineClasses.includes(theme)) ?? "default";
}

// The theme kept when the view is left: with none stored and the list left at the choice it
// showed for that, still none, so that later starts keep following the engine's theme class.
export function themeKept(stored, shown, chosen) {
  return stored === "" && chosen === shown ? "" : chosen;
}

// The three things the settings can say beside "Open instantly" of the desktop's shortcut.
const kShortcutBoundKey = "Show or hide with {trigger}";
const kShortcutUnboundKey = "No key shows or hides it yet: choose one in the desktop's keyboard settings";
const kShortcutUnavailableKey = "This desktop offers no shortcut for it: bind murmel-popup to a key";

// What the settings say of the shortcut, as the engine tells it (state "bound" with the
// desktop's own words for the keys, "unbound", "unavailable"): the text's key and what stands
// for its "{trigger}"; null for no word from the desktop yet.
export function shortcutNote(state, trigger) {
  if (state === "bound" && trigger !== "") return { key: kShortcutBoundKey, trigger };
  if (state === "bound" || state === "unbound") return { key: kShortcutUnboundKey, trigger: "" };
  if (state === "unavailable") return { key: kShortcutUnavailableKey, trigger: "" };
  return null;
}
