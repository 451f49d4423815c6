// The settings view: the key, the model, the theme and the standing instructions, kept in the
// state's settings.
import { announceKeepReady } from "./bridge.mjs";
import { fetchModels } from "./client.mjs";
import { replaceSettings, saveStorage, storedSettings } from "./state.mjs";
import { chosenSettings, instructionsOf, settingsShown, shortcutNote, themeChoice, themeKept } from "../lib/settings.mjs";
import { focusQuestion } from "../ui/question.mjs";
import { updateSize } from "../ui/render.mjs";
import { fillIn } from "../ui/text.mjs";

const homeView = document.querySelector(".wrapper.home");
const settingsView = document.querySelector(".wrapper.settings");
export const apiKeyField = document.getElementById("apiKey");
const themeSelect = document.getElementById("theme");
const modelSelect = document.getElementById("aiModel");
const instructionsField = document.getElementById("systemInstruction");
const keepReadyBox = document.getElementById("keepReady");
const shortcutNoteLine = document.getElementById("shortcutNote");

function modelOption(value, label) {
  const option = document.createElement("option");
  option.value = value;
  option.textContent = label;
  return option;
}

// A stored model that no built-in option offers (one chosen from the service's list in an
// earlier run) gets an option of its own, so the stored choice is shown and kept.
function ensureModelOption(value) {
  for (const option of modelSelect.options) {
    if (option.value === value) return;
  }
  modelSelect.append(modelOption(value, value));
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

export function getSettings() {
  const shown = settingsShown(storedSettings());
  apiKeyField.value = shown.apiKey;
  if (shown.model !== null) {
    ensureModelOption(shown.model);
    modelSelect.value = shown.model;
  } else {
    modelSelect.selectedIndex = -1;
  }
  themeStored = shown.theme;
  themeShown = themeChoice(shown.theme, [...document.body.classList]);
  themeSelect.value = themeShown;
  keepReadyBox.checked = shown.keepReady;
  instructionsField.value = instructionsOf(storedSettings());
  if (shown.themeClass !== null) applyTheme(shown.theme);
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
themeSelect.addEventListener("change", () => applyTheme(themeSelect.value));

function saveSettings() {
  const theme = themeKept(themeStored, themeShown, themeSelect.value);
  const chosen = chosenSettings(storedSettings(), apiKeyField.value, modelSelect.value, theme, instructionsField.value);
  // Left out while it was never turned on, so the stored settings stay as they were.
  if (keepReadyBox.checked || "keepReady" in chosen) chosen.keepReady = keepReadyBox.checked;
  replaceSettings(chosen);
  if (theme !== "") themeStored = themeShown = theme;
  saveStorage();
  applyTheme(themeSelect.value);
}

// The engine learns at once, so the very next close already hides (or ends) the copy; the
// setting itself is saved with the others when the view is left.
keepReadyBox.addEventListener("change", () => announceKeepReady(keepReadyBox.checked));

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
  updateSize();
  focusQuestion();
}
