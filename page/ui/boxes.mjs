// The conversation's boxes: each a question with its answer area, made and handed on as a box
// handle ({ id, element, area }: the box id, the chat box, its answer area), so that no step
// finds a box by its id again; the boxes of older exchanges, made for ui/window.mjs to place;
// and what an answer area shows while it holds no answer.
import { answerRenderer } from "../lib/markdown.mjs";
import { thumbnail } from "./attach.mjs";
import { documentTile } from "./documents.mjs";
import { addCopyButtons } from "./copy.mjs";
import { viewHooks } from "./hooks.mjs";
import { announce } from "./announce.mjs";
import { codeWaitsForPaint, colourAfterPaint, highlightCode } from "./highlight.mjs";
import { showNote } from "./note.mjs";
import { appendSources, groundedAnswer } from "./sources.mjs";
import { showThoughts } from "./thoughts.mjs";
import { spokenQuestion } from "./voice.mjs";
import { typesetMath } from "./math.mjs";
import { keepAnswerInView } from "./scroll.mjs";
import { updateSize } from "./size.mjs";
import { nameControl, translate } from "./text.mjs";

const kPlaceholderKey = "<b>Gemini: </b> Thinking...";
const kWaitingKey = "<b>Gemini: </b> Waiting for the earlier answers...";
const kTrashIcon = '<svg width="20" height="20" viewBox="0 0 24 24" fill="none" aria-hidden="true" focusable="false" xmlns="http://www.w3.org/2000/svg"><path fill-rule="evenodd" d="M9 2h6l1 1.5h4v2H4v-2h4ZM5.5 7h13l-1.1 13.2a2 2 0 0 1-2 1.8H8.6a2 2 0 0 1-2-1.8ZM9.5 9.5v9.5h1.6V9.5ZM12.9 9.5v9.5h1.6V9.5Z" fill="#8E8E93"/></svg>';

export const container = document.getElementById("context");

// markdownit is the global of the library inlined before the page's modules.
export const md = answerRenderer(markdownit, highlightCode, typesetMath);

function userLabel() {
  const name = viewHooks.userName;
  return typeof name === "string" && name !== "" ? name : translate("You");
}

// Many boxes can be made within one millisecond (the replay makes them in a loop), and an
// answer that arrives late must never land in a newer box: no id is ever handed out twice.
// The time never goes back from the last id's (the clock may), and within one millisecond a
// count follows it: no id is kept to tell, since a hidden page drops and makes its older
// boxes anew at every show.
let lastIdMs = 0;
let idsThisMs = 0;
function newBoxId() {
  const now = Math.max(Date.now(), lastIdMs);
  idsThisMs = now === lastIdMs ? idsThisMs + 1 : 1;
  lastIdMs = now;
  const base = "ar_" + now;
  let id = idsThisMs === 1 ? base : base + "_" + idsThisMs;
  while (document.getElementById(id)) id = base + "_" + ++idsThisMs;
  return id;
}

// The handle of each chat box, by its element.
const handles = new WeakMap();

// Every chat box element, oldest first, grouped or not.
export function chatboxes() {
  return container.getElementsByClassName("chatBox");
}

// The handle of a chat box element.
export function chatboxOf(element) {
  return handles.get(element) ?? null;
}

// The handle of the box whose id is uuID, or null when no such box is on the page: for what
// names a box by its id from outside the view.
export function findChatbox(uuID) {
  for (const element of chatboxes()) {
    if (element.getAttribute("ai-id") === uuID) return chatboxOf(element);
  }
  return null;
}

// The placeholder comes from a catalogue and may carry markup, but a catalogue is read from
// the current directory too: only text formatting is kept, without attributes, so no
// translation can bring a handler, a script or an image into the page.
const kPlaceholderTags = new Set(["B", "STRONG", "I", "EM", "U", "S", "SMALL", "SPAN", "BR", "CODE", "SUB", "SUP", "MARK"]);
function placeholderMarkup(html) {
  const parsed = document.createElement("template");
  parsed.innerHTML = html;  // inert: nothing in a template runs or loads
  const copy = (from, to) => {
    for (const node of from.childNodes) {
      if (node.nodeType === Node.TEXT_NODE) {
        to.append(node.data);
      } else if (node.nodeType === Node.ELEMENT_NODE && kPlaceholderTags.has(node.tagName)) {
        const element = document.createElement(node.tagName);
        copy(node, element);
        to.append(element);
      } else if (node.nodeType === Node.ELEMENT_NODE) {
        copy(node.content || node, to);  // any other element gives only its text
      }
    }
  };
  const fragment = document.createDocumentFragment();
  copy(parsed.content, fragment);
  return fragment;
}

// The placeholder in area in place of all it held; with waiting, the one saying that the
// question waits for a connection that earlier answers still hold.
export function showPlaceholder(area, waiting = false) {
  area.replaceChildren(placeholderMarkup(translate(waiting ? kWaitingKey : kPlaceholderKey)));
}

// An answer of undefined is still pending; any text (even an empty one) is rendered. The
// question's pictures ({ mimeType, data }) show as thumbnails above it, its documents ({ name,
// size, kept }) as tiles; a spoken question ({ clip, seconds }: entrySpeech's) shows as one,
// with its recording to play. The box goes at the end of the conversation; from the second box
// on, the window is asked to fit. Returns its handle.
export function createChatbox(question, answer, pictures = [], documents = [], spoken = null) {
  const grows = container.childNodes.length > 1;
  const box = chatboxElement(question, answer, pictures, {}, "", documents, spoken);
  container.append(box.element);
  if (grows) updateSize();
  return box;
}

// The box of a stored exchange ({ question, answer, pictures, sources, thoughts, documents,
// spoken }), not yet on the page: the caller puts it where it belongs (see ui/window.mjs).
// Returns its handle.
export function makeChatbox({ question, answer, pictures, sources, thoughts, documents, spoken }) {
  return chatboxElement(question, answer, pictures, sources, thoughts, documents, spoken);
}

// Takes the box off the conversation. A group of older boxes it leaves empty stays, so that
// undoing the deletion finds its place.
export function removeChatbox(box) {
  box.element.remove();
}

function chatboxElement(question, answer, pictures = [], sources = {}, thoughts = "", documents = [], spoken = null) {
  const id = newBoxId();
  const element = document.createElement("div");
  element.className = "chatBox";
  element.setAttribute("ai-id", id);

  // The question and the label are the user's own text: shown as typed, never as markup.
  const userStory = document.createElement("div");
  userStory.className = "userStory";
  if (pictures.length > 0) {
    const shown = document.createElement("div");
    shown.className = "questionPictures";
    shown.append(...pictures.map(thumbnail));
    userStory.append(shown);
  }
  if (documents.length > 0) {
    const shown = document.createElement("div");
    shown.className = "questionDocuments";
    shown.append(...documents.map(documentTile));
    userStory.append(shown);
  }
  const label = document.createElement("b");
  label.textContent = userLabel() + ":";
  // The person's own words are no text of the page's: nothing translates them; the label and
  // the buttons are.
  userStory.setAttribute("translate", "no");
  label.setAttribute("translate", "yes");
  userStory.append(label, " " + question);
  if (spoken) userStory.append(spokenQuestion(spoken.seconds, spoken.clip));
  const invDel = document.createElement("div");
  invDel.className = "invDel";
  invDel.setAttribute("translate", "yes");
  const del = document.createElement("button");
  del.className = "btn miniBtn deleteExchange";
  nameControl(del, "Delete this question and its answer");
  del.innerHTML = kTrashIcon;
  del.addEventListener("click", () => viewHooks.deleteBox(id));
  invDel.append(del);
  // First in the question, so that its lines flow beside the buttons (chat.css).
  userStory.prepend(invDel);

  const area = document.createElement("div");
  area.className = "aiStory";
  area.id = id;
  element.append(userStory, area);
  if (answer === undefined) {
    showPlaceholder(area);
  } else {
    renderAnswer(area, answer, sources);
  }
  const box = { id, element, area };
  if (thoughts !== "") showThoughts(box, md.render(thoughts));
  handles.set(element, box);
  return box;
}

// The answer's Markdown in its area (inside its chat box), with the page's copy buttons, and
// where it came from (sources, as stored: see ui/sources.mjs) under it; before the page's
// first frame its code is coloured just after it (ui/highlight.mjs). The answer button
// copies the answer as written, without citation marks.
export function renderAnswer(area, text, sources = {}) {
  const grounded = groundedAnswer(text, sources);
  area.setAttribute("translate", "no");
  const plain = codeWaitsForPaint();
  area.innerHTML = md.render(grounded.text, { plainCode: plain });
  if (plain) colourAfterPaint(area);
  addCopyButtons(area, text);
  appendSources(area, grounded);
}

// The line stands where the box's answer would have; nothing for a box that is gone.
export function showFailure(box, text) {
  const { area } = box;
  if (!area.isConnected) return;
  area.removeAttribute("translate");
  area.textContent = text;
  updateSize();
  keepAnswerInView(area);
}

// The line in place of an answer that needs a key first, with a button (labelled label) that
// calls onOpen to open the settings; nothing for a box that is gone.
export function showKeyMissing(box, line, label, onOpen) {
  const { area } = box;
  if (!area.isConnected) return;
  const open = document.createElement("button");
  open.className = "openSettings";
  open.textContent = label;
  open.addEventListener("click", onOpen);
  const note = document.createElement("div");
  note.className = "keyMissing";
  note.append(line, " ", open);
  area.replaceChildren(note);
  updateSize();
  keepAnswerInView(area);
  announce(line);
}

// The line above the conversation saying why it is not being saved (text), or none (null).
export function showSaveNote(text) {
  showNote(document.getElementById("saveNote"), text, { id: "saveNote", role: "alert", place: (note) => container.before(note) });
  updateSize();
}
