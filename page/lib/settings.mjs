// The settings without the page: one row for each setting the settings view edits, which the
// view, the reading and the saving all walk; and what the theme list shows and keeps.

// What a control shows of a stored value, by the control's kind, the setting's fallback for
// none or for a value of another type: a field its text, a list its choice (null leaves the
// list without a selection, and so does ""), the theme list the theme, a check box whether it
// is on (only a boolean counts).
const kShownByKind = {
  text: (value, fallback) => (typeof value === "string" ? value : fallback),
  choice: (value, fallback) => (typeof value === "string" && value !== "" ? value : fallback),
  theme: (value, fallback) => (typeof value === "string" ? value : fallback),
  flag: (value, fallback) => (typeof value === "boolean" ? value : fallback),
  width: (value, fallback) => (kPopupWidths.includes(value) ? value : fallback),
};

// The popup's widths to choose from, in pixels: the first is the width it opens with.
export const kPopupWidths = [500, 700, 900, 1100];

// One row a setting:
//   key       its member of the stored settings;
//   control   the id of the element that edits it (page/chat.html);
//   kind      that element's kind: "text" (a field), "choice" (a list), "theme" (the theme list,
//             which shows the engine's theme while none is stored), "flag" (a check box),
//             "width" (the list of kPopupWidths, stored as a number of pixels);
//   fallback  what the control shows while none is stored (for a choice, null: no selection);
//   shown     what the control shows of the stored value, when not the kind's (kShownByKind);
//   stored    when leaving the view writes it: "always", first of all, in the table's order; or
//             "onceSet", once it holds more than a state without it shows, and from then on
//             (empty when cleared), so that a state that never had it is stored as it was;
//   trim      the blanks at both ends of the text are no part of it (a pasted key brings some);
//   onChange  what a change of the control does at once, before the view is left: the name of
//             an effect the settings view has (app/settings.mjs), none for nothing.
export const kSettings = [
  // A key of another type is shown as the text it gives.
  { key: "apiKey", control: "apiKey", kind: "text", fallback: "",
    shown: (value, fallback) => (value === undefined ? fallback : String(value)), stored: "always", trim: true,
    onChange: "listModels" },
  { key: "model", control: "aiModel", kind: "choice", fallback: null, stored: "always" },
  { key: "theme", control: "theme", kind: "theme", fallback: "", stored: "always", onChange: "applyTheme" },
  { key: "systemInstruction", control: "systemInstruction", kind: "text", fallback: "", stored: "onceSet" },
  // The engine reads it too (stored_flag, src/core/startup.hpp: only true counts there), and
  // hears of a change at once, so that the very next close already hides (or ends) the copy.
  { key: "keepReady", control: "keepReady", kind: "flag", fallback: false, stored: "onceSet",
    onChange: "announceKeepReady" },
  // On, the key lives in the desktop's keyring and the stored state holds none (lib/keyring.mjs;
  // the engine keeps it out of the file as well, src/core/kept_key.hpp). Leaving the view moves it.
  { key: "keyring", control: "keyring", kind: "flag", fallback: false, stored: "onceSet" },
  // The popup's width; a popped-out window keeps whatever width the person gives it.
  { key: "width", control: "popupWidth", kind: "width", fallback: kPopupWidths[0], stored: "onceSet",
    onChange: "applyWidth" },
  // Off unless chosen: grounded requests are billed beyond a free allowance. The toggle beside
  // the question field starts from it for every question.
  { key: "googleSearch", control: "googleSearch", kind: "flag", fallback: false, stored: "onceSet" },
  // On unless turned off: the service reads the http(s) addresses a question holds.
  { key: "readLinks", control: "readLinks", kind: "flag", fallback: true, stored: "onceSet" },
  // On unless turned off: the selected text is offered above the field when the popup opens
  // (ui/selection.mjs). The engine reads it too (stored_flag, with on for its fallback), and
  // hears of a change at once: it reads no selection while it is off.
  { key: "offerSelection", control: "offerSelection", kind: "flag", fallback: true, stored: "onceSet",
    onChange: "announceOfferSelection" },
  // How much the model thinks: "" leaves it to the service, or one of kThinkingLevels
  // (lib/generation.mjs), sent as the model takes it.
  { key: "thinking", control: "thinking", kind: "choice", fallback: "", stored: "onceSet" },
  { key: "showThinking", control: "showThinking", kind: "flag", fallback: false, stored: "onceSet" },
  // Off unless chosen: each answer that has ended is read aloud by a speech model (app/speech.mjs).
  { key: "readAloud", control: "readAloud", kind: "flag", fallback: false, stored: "onceSet" },
];

const kByKey = new Map(kSettings.map((setting) => [setting.key, setting]));

function shownOf(setting, value) {
  return (setting.shown ?? kShownByKind[setting.kind])(value, setting.fallback);
}

// What the control of the setting named key shows of the stored settings.
export function shownSetting(settings, key) {
  return shownOf(kByKey.get(key), settings[key]);
}

// What the settings view shows of the stored settings: each setting's value by its key, and the
// class the theme puts on the page (themeClass: null when it names none, being empty or more
// than one class).
export function settingsShown(settings) {
  const shown = Object.fromEntries(kSettings.map((setting) => [setting.key, shownOf(setting, settings[setting.key])]));
  shown.themeClass = shown.theme !== "" && !/\s/.test(shown.theme) ? shown.theme : null;
  return shown;
}

// The settings once the view was left with the values of its controls (by key): the settings
// stored always first, in the table's order, then those stored once set, then every other
// member as it was stored. A setting without a value in values stays as it was stored.
export function chosenSettings(settings, values) {
  const chosen = {};
  for (const stored of ["always", "onceSet"]) {
    for (const setting of kSettings.filter((row) => row.stored === stored)) {
      const { key } = setting;
      if (!Object.hasOwn(values, key)) {
        if (Object.hasOwn(settings, key)) chosen[key] = settings[key];
        continue;
      }
      const value = setting.trim ? values[key].trim() : values[key];
      if (stored === "always" || value !== setting.fallback || Object.hasOwn(settings, key)) chosen[key] = value;
    }
  }
  for (const [name, value] of Object.entries(settings)) {
    if (!kByKey.has(name)) chosen[name] = value;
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
