// The settings view: the controls of the settings (lib/settings.mjs), kept in the state's
// settings.
import { announceKeepReady, announceOfferSelection } from "./bridge.mjs";
import { fetchModels } from "./client.mjs";
import { settingsLeft } from "./keyring.mjs";
import { replaceSettings, saveStorage, storedSettings } from "./state.mjs";
import { kBuiltInModels } from "../lib/client.mjs";
import { chosenSettings, kPopupWidths, kSettings, settingsShown, shortcutNote, shownSetting, themeChoice, themeKept } from "../lib/settings.mjs";
import { focusQuestion } from "../ui/question.mjs";
import { showSearchChoice } from "../ui/search.mjs";
import { askForWidth, updateSize } from "../ui/size.mjs";
import { fillIn } from "../ui/text.mjs";

const homeView = document.querySelector(".wrapper.home");
const settingsView = document.querySelector(".wrapper.settings");
export const apiKeyField = document.getElementById("apiKey");
const themeSelect = document.getElementById("theme");
const modelSelect = document.getElementById("aiModel");
const shortcutNoteLine = document.getElementById("shortcutNote");

function modelOption(value, label) {
  const option = document.createElement("option");
  option.value = value;
  option.textContent = label;
  return option;
}

// The built-in models until the service lists its own (listModels).
modelSelect.append(...kBuiltInModels.map(({ value, label }) => modelOption(value, label)));

// A stored choice that no option offers (a model chosen from the service's list in an earlier
// run) gets an option of its own, so the stored choice is shown and kept.
function ensureOption(select, value) {
  for (const option of select.options) {
    if (option.value === value) return;
  }
  select.append(modelOption(value, value));
}

// The models a list named take the place of every option, in the list's order. The chosen
// model stays selectable even when the list does not name it, marked as no longer offered;
// no choice stays no choice.
function offerModels(found) {
  const chosen = modelSelect.selectedIndex === -1 ? null : modelSelect.selectedOptions[0];
  const options = new Map();
  for (const { value, label } of found) {
    if (!options.has(value)) options.set(value, modelOption(value, label));
  }
  if (chosen !== null && !options.has(chosen.value)) {
    const label = chosen.dataset.label ?? chosen.textContent;
    const kept = modelOption(chosen.value, fillIn("{model} (no longer offered)", "{model}", label));
    kept.dataset.label = label;
    options.set(chosen.value, kept);
  }
  modelSelect.replaceChildren(...options.values());
  if (chosen === null) modelSelect.selectedIndex = -1;
  else modelSelect.value = chosen.value;
}

// What the theme list showed when the view was filled: what leaving it unchanged means.
let themeShown = "";
let themeStored = "";

// Each kind of control (lib/settings.mjs): show(control, value) puts a shown value in it,
// read(control) gives the value leaving the view stores.
const kControls = {
  text: {
    show(control, value) {
      control.value = value;
    },
    read: (control) => control.value,
  },
  // No option chosen reads as "".
  choice: {
    show(control, value) {
      if (value === null) {
        control.selectedIndex = -1;
        return;
      }
      ensureOption(control, value);
      control.value = value;
    },
    read: (control) => control.value,
  },
  theme: {
    show(control, value) {
      themeStored = value;
      themeShown = themeChoice(value, [...document.body.classList]);
      control.value = themeShown;
    },
    read: (control) => themeKept(themeStored, themeShown, control.value),
  },
  flag: {
    show(control, value) {
      control.checked = value;
    },
    read: (control) => control.checked,
  },
  width: {
    show(control, value) {
      control.value = String(value);
    },
    read: (control) => Number(control.value),
  },
};

const controlOf = (setting) => document.getElementById(setting.control);

const widthSelect = document.getElementById("popupWidth");
widthSelect.append(...kPopupWidths.map((width) => modelOption(String(width), `${width} px`)));

export function getSettings() {
  const shown = settingsShown(storedSettings());
  for (const setting of kSettings) kControls[setting.kind].show(controlOf(setting), shown[setting.key]);
  if (shown.themeClass !== null) applyTheme(shown.theme);
  applyWidth(shown.width);
}

// The popup takes the chosen width at once (the engine opens it at the first of them); a
// popped-out window keeps the width the person gave it.
function applyWidth(width) {
  if (document.body.classList.contains("popout")) return;
  if (width !== window.innerWidth) askForWidth(width);
}

// The engine's theme class as it wrote it, which holds wherever no theme is chosen.
const launchClass = document.body.getAttribute("class") ?? "";

// The theme's class on the page at once; no theme (or none the page can name) gives the
// engine's class back, as it was written.
function applyTheme(theme) {
  const { themeClass } = settingsShown({ theme });
  const poppedOut = document.body.classList.contains("popout");
  if (themeClass !== null) {
    document.body.classList.remove("default", "dark", "light");
    document.body.classList.add(themeClass);
  } else {
    document.body.setAttribute("class", launchClass);
  }
  if (poppedOut) document.body.classList.add("popout");
}

function saveSettings() {
  const values = Object.fromEntries(kSettings.map((setting) => [setting.key, kControls[setting.kind].read(controlOf(setting))]));
  const before = storedSettings();
  replaceSettings(chosenSettings(before, values));
  if (values.theme !== "") themeStored = themeShown = values.theme;
  saveStorage();
  settingsLeft(before, storedSettings());
  applyTheme(themeSelect.value);
}

// What a change of a control does at once (a setting's onChange); the setting itself is saved
// with the others when the view is left.
const kOnChange = {
  listModels: (control) => listModels(control.value),
  applyTheme: (control) => applyTheme(control.value),
  announceKeepReady: (control) => {
    announceKeepReady(control.checked);
    // Turned off, the engine gives the shortcut back: there is nothing to say of it any more.
    if (!control.checked) showShortcutNote("", "");
  },
  applyWidth: (control) => applyWidth(Number(control.value)),
  announceOfferSelection: (control) => announceOfferSelection(control.checked),
};
for (const setting of kSettings) {
  if (setting.onChange) {
    const control = controlOf(setting);
    control.addEventListener("change", () => kOnChange[setting.onChange](control));
  }
}

// What the desktop made of the shortcut, under the checkbox; nothing until it has said. The
// window keeps its size: the settings view already has room below its last setting.
export function showShortcutNote(state, trigger) {
  const note = shortcutNote(state, trigger);
  shortcutNoteLine.textContent = note === null ? "" : fillIn(note.key, "{trigger}", note.trigger);
  shortcutNoteLine.hidden = note === null;
}

// The models the service offers for a key, fetched once per key and only when wanted, so the
// chat view never waits for it. A failure leaves the options as they were.
let modelsListedFor = null;
let modelsListingFor = null;
export async function listModels(typed) {
  const key = typeof typed === "string" ? typed.trim() : "";
  if (key === "" || key === modelsListedFor || key === modelsListingFor) return;
  modelsListingFor = key;
  try {
    const found = await fetchModels(key);
    if (found === null || modelsListingFor !== key) return;
    // A list without a single model to chat with is no list to choose from.
    if (found.length > 0) offerModels(found);
    modelsListedFor = key;
  } catch (_) {
    // No list: the options stay.
  } finally {
    if (modelsListingFor === key) modelsListingFor = null;
  }
}

// The settings view in place of the chat view, or the chat view back.
export function switchView(toSettings) {
  settingsView.style.display = toSettings ? "block" : "none";
  homeView.style.display = toSettings ? "none" : "block";
}

export function settingsViewShown() {
  return settingsView.style.display === "block";
}

export function showSettingsView() {
  switchView(true);
  updateSize();
  // The button that opened the view is hidden with the chat view; the keys go to the first setting.
  apiKeyField.focus();
  listModels(apiKeyField.value);
}

export function closeSettingsView() {
  switchView(false);
  saveSettings();
  showSearchChoice(shownSetting(storedSettings(), "googleSearch"));
  updateSize();
  focusQuestion();
}
