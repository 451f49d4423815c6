// The key kept in the keyring: what the page stores, what leaving the settings asks of the
// keyring, and what the key field says.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { heldAfter, keyringNote, keyringRequest, storedForm } from "../../page/lib/keyring.mjs";

test("the stored form holds no key while the keyring keeps it", () => {
  const on = { chatHistory: [1], settings: { apiKey: "k", model: "m", keyring: true }, other: 2 };
  assert.deepEqual(storedForm(on), { chatHistory: [1], settings: { model: "m", keyring: true }, other: 2 });
  assert.equal(on.settings.apiKey, "k"); // the state in memory keeps it
  for (const state of [{ settings: { apiKey: "k" } }, { settings: { apiKey: "k", keyring: false } }, { settings: { apiKey: "k", keyring: "true" } }]) {
    assert.equal(storedForm(state), state);
  }
});

test("what leaving the settings asks of the keyring", () => {
  const on = (apiKey) => ({ apiKey, keyring: true });
  const off = (apiKey) => ({ apiKey, keyring: false });
  const rows = [
    // Turned on: the key goes to the keyring; an empty field leaves a key that was never read.
    [off("k"), on("k"), null, { keep: "k" }],
    [off(""), on(""), null, null],
    [{ apiKey: "k" }, on(" k "), null, { keep: "k" }],
    // On, kept: a changed key replaces it, an emptied field deletes it, the same key is left.
    [on("k"), on("k"), "k", null],
    [on("k"), on("k2"), "k", { keep: "k2" }],
    [on("k"), on(""), "k", { forget: true }],
    [on(""), on(""), "", null],
    // On, but the keyring never answered (locked, absent): a typed key is kept, an empty field asks nothing.
    [on(""), on("typed"), null, { keep: "typed" }],
    [on(""), on(""), null, null],
    // Turned off: the keyring's copy goes, unless it could not be read and the field is empty.
    [on("k"), off("k"), "k", { forget: true }],
    [on(""), off(""), "", { forget: true }],
    [on("typed"), off("typed"), null, { forget: true }],
    [on(""), off(""), null, null],
    // Off all along: the keyring is left alone.
    [off("k"), off("k2"), null, null],
  ];
  for (const [before, after, held, want] of rows) {
    assert.deepEqual(keyringRequest(before, after, held), want, JSON.stringify([before, after, held]));
  }
});

test("what the keyring is known to hold after it answers", () => {
  const rows = [
    [null, { step: "lookUp", outcome: "done", detail: "k" }, "", "k"],
    [null, { step: "lookUp", outcome: "noKey", detail: "" }, "", ""],
    [null, { step: "lookUp", outcome: "locked", detail: "x" }, "", null],
    ["k", { step: "keep", outcome: "done", detail: "" }, "k2", "k2"],
    ["k", { step: "keep", outcome: "refused", detail: "x" }, "k2", "k"],
    ["k", { step: "forget", outcome: "done", detail: "" }, "", ""],
    ["k", { step: "forget", outcome: "absent", detail: "x" }, "", "k"],
  ];
  for (const [held, answer, asked, want] of rows) assert.equal(heldAfter(held, answer, asked), want, JSON.stringify(answer));
});

test("the key field's note, and each of its texts translated", () => {
  const locked = keyringNote({ step: "keep", outcome: "locked", detail: "Cannot create an item in a locked collection" });
  assert.deepEqual(locked, { texts: ["The keyring is locked.", "The key is kept for this session only, and not in the storage file."], reason: "" });
  // Only a refusal shows the service's own reason, after its first text.
  const refused = keyringNote({ step: "lookUp", outcome: "refused", detail: "Timeout was reached" });
  assert.deepEqual(refused, { texts: ["The keyring refused:", "Type the key to use it in this session."], reason: "Timeout was reached" });
  assert.deepEqual(keyringNote({ step: "forget", outcome: "done", detail: "" }).texts, []);

  const texts = new Set();
  for (const answer of ["waiting", "late"]) keyringNote(answer).texts.forEach((t) => texts.add(t));
  for (const step of ["lookUp", "keep", "forget"]) {
    for (const outcome of ["done", "noKey", "locked", "absent", "refused"]) {
      keyringNote({ step, outcome, detail: "why" }).texts.forEach((t) => texts.add(t));
    }
  }
  texts.add("Keep the API key in the keyring");
  for (const lang of ["de", "fr", "es"]) {
    const po = readFileSync(new URL(`../../po/${lang}.po`, import.meta.url), "utf8");
    for (const text of texts) {
      const at = po.indexOf(`msgid ${JSON.stringify(text)}\nmsgstr "`);
      assert.ok(at >= 0 && !po.startsWith('msgstr ""\n', po.indexOf("msgstr", at)), `${lang}: ${text}`);
    }
  }
});
