// The settings view: the key, the model and the theme, kept in the state's settings.
import { announceKeepReady } from "./bridge.mjs";
import { fetchModels } from "./client.mjs";
import { replaceSettings, saveStorage, storedSettings } from "./state.mjs";
import { chosenSettings, settingsShown } from "../lib/settings.mjs";
import { focusQuestion } from "../ui/question.mjs";

const homeView = document.querySelector(".wrapper.home");
const settingsView = document.querySelector(".wrapper.settings");
export const apiKeyField = document.getElementById("apiKey");
const themeSelect = document.getElementById("theme");
const modelSelect = document.getElementById("aiModel");
const keepReadyBox = document.getElementById("keepReady");

// A model that no option offers (one chosen from the service's list in an earlier run) gets
// an option of its own, so the stored choice is shown and kept.
function ensureModelOption(value, label, unlisted) {
  for (const option of modelSelect.options) {
    if (option.value === value) return option;
  }
  const option = document.createElement("option");
  option.value = value;
  option.textContent = label;
  if (unlisted) option.dataset.unlisted = "1";
  modelSelect.append(option);
  return option;
}

export function getSettings() {
  const shown = settingsShown(storedSettings());
  apiKeyField.value = shown.apiKey;
  if (shown.model !== null) {
    ensureModelOption(shown.model, shown.model, true);
    modelSelect.value = shown.model;
  } else {
    modelSelect.selectedIndex = -1;
  }
  themeSelect.value = shown.theme;
  keepReadyBox.checked = shown.keepReady;
  if (shown.themeClass !== null) {
    document.body.classList.remove("default", "dark", "light");
    document.body.classList.add(shown.themeClass);
  }
}

function saveSettings() {
  const chosen = chosenSettings(storedSettings(), apiKeyField.value, modelSelect.value, themeSelect.value);
  // Left out while it was never turned on, so the stored settings stay as they were.
  if (keepReadyBox.checked || "keepReady" in chosen) chosen.keepReady = keepReadyBox.checked;
  replaceSettings(chosen);
  saveStorage();
}

// The engine learns at once, so the very next close already hides (or ends) the copy; the
// setting itself is saved with the others when the view is left.
keepReadyBox.addEventListener("change", () => announceKeepReady(keepReadyBox.checked));

// The models the service offers for a key, fetched once per key and only when wanted, so the
// chat view never waits for it. A failure leaves the built-in options.
let modelsListedFor = null;
let modelsListingFor = null;
export async function listModels(key) {
  if (typeof key !== "string" || key === "" || key === modelsListedFor || key === modelsListingFor) return;
  modelsListingFor = key;
  try {
    const found = await fetchModels(key);
    if (found === null || modelsListingFor !== key) return;
    // Adding options must not move the selection, not even an empty one.
    const chosen = modelSelect.selectedIndex === -1 ? null : modelSelect.value;
    for (const [value, label] of found) {
      const option = ensureModelOption(value, label, false);
      if (option.dataset.unlisted) {
        option.textContent = label;
        delete option.dataset.unlisted;
      }
    }
    if (chosen === null) modelSelect.selectedIndex = -1;
    else modelSelect.value = chosen;
    modelsListedFor = key;
  } catch (_) {
    // No list: the built-in options stay.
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
  listModels(apiKeyField.value);
}

export function closeSettingsView() {
  switchView(false);
  saveSettings();
  focusQuestion();
}
