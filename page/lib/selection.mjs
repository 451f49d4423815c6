// The selected text offered above the question field, without the page: how much of it goes,
// what the offer says of it, what a question or one of the four actions sends with it, and
// whether it was offered before.

// The most of a selection that goes with a question, in characters (code points); the rest is
// cut, and the offer says so.
export const kSelectionCap = 20000;

// The offer's actions, in the order of their keys (Alt+1 to Alt+4): the button's text and what
// is asked with the selected text, both keys of the catalogue. Translate asks for the
// language of the catalogue, so its English key names English.
const kExplainLabelKey = "Explain";
const kExplainPromptKey = "Explain this text.";
const kTranslateLabelKey = "Translate";
const kTranslatePromptKey = "Translate this text into English.";
const kSummariseLabelKey = "Summarise";
const kSummarisePromptKey = "Summarise this text.";
const kFixLabelKey = "Fix";
const kFixPromptKey = "Fix the spelling and grammar of this text, and give it back corrected.";
export const kSelectionActions = [
  { name: "explain", label: kExplainLabelKey, prompt: kExplainPromptKey },
  { name: "translate", label: kTranslateLabelKey, prompt: kTranslatePromptKey },
  { name: "summarise", label: kSummariseLabelKey, prompt: kSummarisePromptKey },
  { name: "fix", label: kFixLabelKey, prompt: kFixPromptKey },
];

// How many characters of the selection the offer shows, at most, before its "…".
const kShownCharacters = 48;

// The first kSelectionCap characters of text, and whether anything was cut; a pair of UTF-16
// halves counts as the one character it is and is never split.
export function capSelection(text) {
  let units = 0;
  let characters = 0;
  for (const character of text) {
    if (characters === kSelectionCap) return { text: text.slice(0, units), cut: true };
    units += character.length;
    characters += 1;
  }
  return { text, cut: false };
}

// The first words of text for the offer, on one line: blanks and line breaks run together, and
// "…" after them when there is more (a first word longer than the room is cut inside).
export function firstWords(text) {
  const line = text.replace(/\s+/gu, " ").trim();
  const characters = Array.from(line);
  if (characters.length <= kShownCharacters) return line;
  const room = characters.slice(0, kShownCharacters + 1).join("");
  const lastBlank = room.lastIndexOf(" ");
  const words = lastBlank > 0 ? room.slice(0, lastBlank) : characters.slice(0, kShownCharacters).join("");
  return `${words}…`;
}

// text as a Markdown quotation: each of its lines after "> " (an empty one as ">"), so the
// model reads where the selection ends and the question begins. Line ends of any kind count.
export function quoteText(text) {
  return text
    .replace(/\r\n?/gu, "\n")
    .replace(/\n+$/u, "")
    .split("\n")
    .map((line) => (line === "" ? ">" : `> ${line}`))
    .join("\n");
}

// What is sent for a question (or an action's prompt, already translated) asked about the
// selected text: the quotation first, then what is asked; nothing asked sends the quotation.
export function askAboutSelection(selected, asked) {
  const quoted = quoteText(selected);
  return asked.trim() === "" ? quoted : `${quoted}\n\n${asked}`;
}

// A mark of text that tells one selection from another without keeping it: its length and two
// FNV-1a hashes of its UTF-16 units (the second over them in reverse).
export function selectionMark(text) {
  let forward = 0x811c9dc5;
  let backward = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) {
    forward = Math.imul(forward ^ text.charCodeAt(i), 0x01000193) >>> 0;
    backward = Math.imul(backward ^ text.charCodeAt(text.length - 1 - i), 0x01000193) >>> 0;
  }
  return `${text.length}:${forward.toString(16)}:${backward.toString(16)}`;
}

// The marks kept of what was offered: enough for every selection of a long day's popups.
const kMarksKept = 200;

// The offer for a selection the engine read, or null when there is none to make: the text is
// blank, or it was offered before (its mark is in offered, a Set kept for the page's run, which
// this adds to, forgetting the oldest beyond kMarksKept). The offer holds the text as it goes
// (capped), whether it was cut, and the first words to show.
export function offerFor(text, offered) {
  if (typeof text !== "string" || text.trim() === "") return null;
  const mark = selectionMark(text);
  if (offered.has(mark)) return null;
  offered.add(mark);
  if (offered.size > kMarksKept) offered.delete(offered.values().next().value);
  const capped = capSelection(text);
  return { text: capped.text, cut: capped.cut, words: firstWords(capped.text) };
}

// The action that the key of event stands for (Alt with 1 to 4, no other modifier), or null.
export function actionOfKey(event) {
  if (!event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return null;
  // The digit's key, whatever the layout puts on it (event.key is "&" on a French one).
  const match = /^Digit([1-4])$/u.exec(event.code ?? "") ?? /^([1-4])$/u.exec(event.key ?? "");
  return match ? kSelectionActions[Number(match[1]) - 1] : null;
}
