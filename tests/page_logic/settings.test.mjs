// The page's texts and its settings: what the fields show and what leaving the view keeps.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { chosenSettings, kSettings, settingsShown, shortcutNote, shownSetting, themeChoice, themeKept } from "../../page/lib/settings.mjs";
import { fill, lookUp } from "../../page/lib/text.mjs";

test("a text looked up in the catalogue's table", () => {
  const table = { You: "Du", "": "header" };
  const rows = [
    [table, "You", "Du"],
    [table, "Settings", "Settings"],
    [table, "constructor", "constructor"],
    [table, "__proto__", "__proto__"],
    [table, "toString", "toString"],
    [undefined, "You", "You"],
    [null, "You", "You"],
    ["You", "You", "You"],
  ];
  for (const [given, key, want] of rows) assert.equal(lookUp(given, key), want, `${JSON.stringify(given)} ${key}`);
});

test("a placeholder filled in takes the value as it stands", () => {
  const rows = [
    ["status {status}.", "{status}", "404", "status 404."],
    ["error: {message}", "{message}", "$& $' $` $$ $1", "error: $& $' $` $$ $1"],
    ["{message} and {message}", "{message}", "x", "x and {message}"],
    ["no placeholder", "{reason}", "x", "no placeholder"],
  ];
  for (const [text, name, value, want] of rows) assert.equal(fill(text, name, value), want, value);
});

test("what the settings view shows of the stored settings", () => {
  const rows = [
    [{}, { apiKey: "", model: null, theme: "", themeClass: null, keepReady: false }],
    [{ apiKey: "k", model: "gemini-1.5-pro", theme: "dark" }, { apiKey: "k", model: "gemini-1.5-pro", theme: "dark", themeClass: "dark", keepReady: false }],
    [{ apiKey: 42, model: "", theme: "" }, { apiKey: "42", model: null, theme: "", themeClass: null, keepReady: false }],
    [{ apiKey: null, model: 7, theme: ["dark"] }, { apiKey: "null", model: null, theme: "", themeClass: null, keepReady: false }],
    [{ theme: "dark pwned" }, { apiKey: "", model: null, theme: "dark pwned", themeClass: null, keepReady: false }],
    [{ theme: "solarized" }, { apiKey: "", model: null, theme: "solarized", themeClass: "solarized", keepReady: false }],
    [{ keepReady: true }, { apiKey: "", model: null, theme: "", themeClass: null, keepReady: true }],
    [{ keepReady: "true" }, { apiKey: "", model: null, theme: "", themeClass: null, keepReady: false }],
    [{ keepReady: 1 }, { apiKey: "", model: null, theme: "", themeClass: null, keepReady: false }],
  ];
  // The members named; the settings added later are shown too.
  for (const [settings, want] of rows) {
    const shown = settingsShown(settings);
    for (const name of Object.keys(want)) assert.deepEqual(shown[name], want[name], `${JSON.stringify(settings)} ${name}`);
  }
});

test("leaving the settings view puts its three settings first and keeps the others", () => {
  const stored = { later: { a: 1 }, theme: "light", apiKey: "old", size: 3 };
  const chosen = chosenSettings(stored, { apiKey: "new", model: "gemini-pro-latest", theme: "dark" });
  assert.equal(JSON.stringify(chosen), '{"apiKey":"new","model":"gemini-pro-latest","theme":"dark","later":{"a":1},"size":3}');
  assert.equal(JSON.stringify(chosenSettings({}, { apiKey: "", model: "", theme: "" })), '{"apiKey":"","model":"","theme":""}');
  // A pasted key brings blanks and line ends along; they are no part of it.
  assert.equal(chosenSettings({}, { apiKey: " \tAIza key\n", model: "m", theme: "" }).apiKey, "AIza key");
});

test("the theme list shows the page's theme, and left as shown with none stored it stores none", () => {
  const choices = [
    ["", ["default"], "default"],
    ["", ["dark", "popout"], "dark"],
    ["", ["nonsense"], "default"],
    ["light", ["dark"], "light"],
    ["solarized", ["default"], "solarized"],
  ];
  for (const [stored, classes, want] of choices) assert.equal(themeChoice(stored, classes), want, `${stored} ${classes}`);
  const kept = [
    ["", "dark", "dark", ""],
    ["", "dark", "light", "light"],
    ["", "default", "default", ""],
    ["dark", "dark", "dark", "dark"],
    ["dark", "dark", "default", "default"],
  ];
  for (const [stored, shown, chosen, want] of kept) assert.equal(themeKept(stored, shown, chosen), want, `${stored} ${shown} ${chosen}`);
});

test("the standing instructions join the settings once they hold text, and stay once stored", () => {
  const rows = [
    [{}, "", '{"apiKey":"k","model":"m","theme":""}'],
    [{}, "Be brief.", '{"apiKey":"k","model":"m","theme":"","systemInstruction":"Be brief."}'],
    [{ systemInstruction: "Be brief.", later: 1 }, "", '{"apiKey":"k","model":"m","theme":"","systemInstruction":"","later":1}'],
    [{ later: 1, systemInstruction: 7 }, " ", '{"apiKey":"k","model":"m","theme":"","systemInstruction":" ","later":1}'],
  ];
  for (const [stored, typed, want] of rows) {
    const values = { apiKey: "k", model: "m", theme: "", systemInstruction: typed };
    assert.equal(JSON.stringify(chosenSettings(stored, values)), want, JSON.stringify([stored, typed]));
  }
  const instructions = (settings) => shownSetting(settings, "systemInstruction");
  assert.deepEqual([{ systemInstruction: "x\ny" }, { systemInstruction: ["x"] }, {}].map(instructions), ["x\ny", "", ""]);
});

test("a flag joins the settings once turned on and stays once stored; a setting not given stays as stored", () => {
  const base = { apiKey: "k", model: "m", theme: "" };
  const rows = [
    [{}, { ...base, keepReady: false }, '{"apiKey":"k","model":"m","theme":""}'],
    [{}, { ...base, keepReady: true }, '{"apiKey":"k","model":"m","theme":"","keepReady":true}'],
    [{ later: 1, keepReady: true }, { ...base, keepReady: false }, '{"apiKey":"k","model":"m","theme":"","keepReady":false,"later":1}'],
    [{ keepReady: true, systemInstruction: "x" }, base, '{"apiKey":"k","model":"m","theme":"","systemInstruction":"x","keepReady":true}'],
    [{ apiKey: "old", later: 1 }, { model: "m" }, '{"apiKey":"old","model":"m","later":1}'],
  ];
  for (const [stored, values, want] of rows) {
    assert.equal(JSON.stringify(chosenSettings(stored, values)), want, JSON.stringify([stored, values]));
  }
});

test("the popup's width is one of the offered widths in pixels, stored once chosen", () => {
  const widths = [[{}, 500], [{ width: 900 }, 900], [{ width: 1100 }, 1100], [{ width: "900" }, 500], [{ width: 650 }, 500],
    [{ width: -1 }, 500], [{ width: null }, 500]];
  for (const [stored, shown] of widths) assert.equal(shownSetting(stored, "width"), shown, JSON.stringify(stored));
  const base = { apiKey: "k", model: "m", theme: "" };
  const rows = [
    [{}, { ...base, width: 500 }, '{"apiKey":"k","model":"m","theme":""}'],
    [{}, { ...base, width: 900 }, '{"apiKey":"k","model":"m","theme":"","width":900}'],
    [{ width: 900 }, { ...base, width: 500 }, '{"apiKey":"k","model":"m","theme":"","width":500}'],
  ];
  for (const [stored, values, want] of rows) {
    assert.equal(JSON.stringify(chosenSettings(stored, values)), want, JSON.stringify([stored, values]));
  }
});

// Each setting is edited by a control of the page, with a label that names it.
test("every setting has its control and a label in the page", () => {
  const page = readFileSync(new URL("../../page/chat.html", import.meta.url), "utf8");
  for (const { key, control } of kSettings) {
    assert.match(page, new RegExp(`\\bid="${control}"`), key);
    assert.match(page, new RegExp(`<label [^>]*\\bfor="${control}"`), key);
  }
});

test("what the settings say of the desktop's shortcut", () => {
  const unbound = { key: "No key shows or hides it yet: choose one in the desktop's keyboard settings", trigger: "" };
  const rows = [
    ["bound", "Ctrl+Alt+M", { key: "Show or hide with {trigger}", trigger: "Ctrl+Alt+M" }],
    ["bound", "", unbound],
    ["unbound", "Ctrl+Alt+M", unbound],
    ["unavailable", "", { key: "This desktop offers no shortcut for it: bind murmel-popup to a key", trigger: "" }],
    ["", "", null],
    ["Bound", "x", null],
  ];
  for (const [state, trigger, want] of rows) assert.deepEqual(shortcutNote(state, trigger), want, `${state} ${trigger}`);
});
