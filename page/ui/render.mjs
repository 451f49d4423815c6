// The conversation on screen: its boxes, the answers as Markdown, and the window's size.
import { answerRenderer } from "../lib/markdown.mjs";
import { answerParts } from "../lib/stream.mjs";
import { thumbnail } from "./attach.mjs";
import { addCodeCopyButtons, addCopyButtons, setAnswerCopyButton } from "./copy.mjs";
import { viewHooks } from "./hooks.mjs";
import { announce } from "./announce.mjs";
import { highlightCode } from "./highlight.mjs";
import { typesetMath } from "./math.mjs";
import { keepAnswerInView, kTallestWindow } from "./scroll.mjs";
import { fillIn, nameControl, translate } from "./text.mjs";

const kPlaceholderKey = "<b>Gemini: </b> Thinking...";
const kWaitingKey = "<b>Gemini: </b> Waiting for the earlier answers...";
const kTrashIcon = '<svg width="20" height="20" viewBox="0 0 24 24" fill="none" aria-hidden="true" focusable="false" xmlns="http://www.w3.org/2000/svg"><path fill-rule="evenodd" d="M9 2h6l1 1.5h4v2H4v-2h4ZM5.5 7h13l-1.1 13.2a2 2 0 0 1-2 1.8H8.6a2 2 0 0 1-2-1.8ZM9.5 9.5v9.5h1.6V9.5ZM12.9 9.5v9.5h1.6V9.5Z" fill="#8E8E93"/></svg>';

export const container = document.getElementById("context");

// markdownit is the global of the library inlined before the page's modules.
const md = answerRenderer(markdownit, highlightCode, typesetMath);

function userLabel() {
  const name = viewHooks.userName;
  return typeof name === "string" && name !== "" ? name : translate("You");
}

// Many boxes can be made within one millisecond (the replay makes them in a loop), and an
// answer that arrives late must never land in a newer box: no id is ever handed out twice.
const issuedBoxIds = new Set();
function newBoxId() {
  const base = "ar_" + Date.now();
  let id = base;
  for (let n = 2; issuedBoxIds.has(id) || document.getElementById(id); n++) id = base + "_" + n;
  issuedBoxIds.add(id);
  return id;
}

// Every chat box, oldest first, grouped or not.
export function chatboxes() {
  return container.getElementsByClassName("chatBox");
}

export function findChatbox(uuID) {
  for (const box of chatboxes()) {
    if (box.getAttribute("ai-id") === uuID) return box;
  }
  return null;
}

export function answerArea(uuID) {
  const area = document.getElementById(uuID);
  return area && area.classList.contains("aiStory") ? area : null;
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

// An answer of undefined is still pending; any text (even an empty one) is rendered. The
// question's pictures ({ mimeType, data }) show as thumbnails above it. The box goes at the end
// of the conversation; from the second box on, the window is asked to fit.
export function createChatbox(question, answer, pictures = []) {
  const grows = container.childNodes.length > 1;
  const { box, uuID } = chatboxElement(question, answer, pictures);
  container.append(box);
  if (grows) updateSize();
  return uuID;
}

// Boxes of older exchanges (oldest first), above every other box in one insertion, so they
// cost one layout however many they are; they ask for no size. Returns their answer areas in
// the same order. With inGroup they go into the open group of older boxes (see below).
export function prependChatboxes(exchanges, inGroup = false) {
  const boxes = [];
  const areas = exchanges.map(({ question, answer, pictures }) => {
    const { box, area } = chatboxElement(question, answer, pictures);
    boxes.push(box);
    return area;
  });
  if (inGroup) {
    openGroup().prepend(...boxes);
  } else {
    const fragment = document.createDocumentFragment();
    fragment.append(...boxes);
    container.insertBefore(fragment, container.firstElementChild);
  }
  return areas;
}

// Every layout walks every child of the conversation (about 10 us each, on top of what their
// contents cost), so the history's older boxes go into groups of kGroupBoxes: a group far from
// the view is one child, neither laid out inside nor painted (chat.css). A group is laid out
// whole while it is filled and in the frame after, which records its size, and left out only
// then: WebKit keeps no scroll anchor, so a group that took its size only when scrolled to
// would move the text being read.
const kGroupBoxes = 20;
let filling = null;

function openGroup() {
  if (filling && filling.isConnected && filling.childElementCount < kGroupBoxes) return filling;
  closeGroup();
  filling = document.createElement("div");
  filling.className = "olderBoxes laidOutOnce";
  container.insertBefore(filling, container.firstElementChild);
  return filling;
}

// The group being filled is complete: it may be left out from the frame after next.
export function closeGroup() {
  const group = filling;
  filling = null;
  if (group) requestAnimationFrame(() => requestAnimationFrame(() => group.classList.remove("laidOutOnce")));
}

// Takes box off the conversation, and its group once that is empty.
export function removeChatbox(box) {
  const parent = box.parentElement;
  box.remove();
  if (parent && parent.classList.contains("olderBoxes") && !parent.firstElementChild) parent.remove();
}

function chatboxElement(question, answer, pictures = []) {
  const uuID = newBoxId();
  const box = document.createElement("div");
  box.className = "chatBox";
  box.setAttribute("ai-id", uuID);

  // The question and the label are the user's own text: shown as typed, never as markup.
  const userStory = document.createElement("div");
  userStory.className = "userStory";
  if (pictures.length > 0) {
    const shown = document.createElement("div");
    shown.className = "questionPictures";
    shown.append(...pictures.map(thumbnail));
    userStory.append(shown);
  }
  const label = document.createElement("b");
  label.textContent = userLabel() + ":";
  // The person's own words are no text of the page's: nothing translates them; the label and
  // the buttons are.
  userStory.setAttribute("translate", "no");
  label.setAttribute("translate", "yes");
  userStory.append(label, " " + question);
  const invDel = document.createElement("div");
  invDel.className = "invDel";
  invDel.setAttribute("translate", "yes");
  const del = document.createElement("button");
  del.className = "btn miniBtn deleteExchange";
  nameControl(del, "Delete this question and its answer");
  del.innerHTML = kTrashIcon;
  del.addEventListener("click", () => viewHooks.deleteBox(uuID));
  invDel.append(del);
  // First in the question, so that its lines flow beside the buttons (chat.css).
  userStory.prepend(invDel);

  const aiStory = document.createElement("div");
  aiStory.className = "aiStory";
  aiStory.id = uuID;
  box.append(userStory, aiStory);
  if (answer === undefined) {
    aiStory.replaceChildren(placeholderMarkup(translate(kPlaceholderKey)));
  } else {
    renderAnswer(aiStory, answer);
  }
  return { box, uuID, area: aiStory };
}

// The answer's Markdown in its area (inside its chat box), with the page's copy buttons.
export function renderAnswer(area, text) {
  area.setAttribute("translate", "no");
  area.innerHTML = md.render(text);
  addCopyButtons(area, text);
}

// The line stands where the answer would have.
export function showFailure(uuID, text) {
  const area = answerArea(uuID);
  if (!area) return;
  area.removeAttribute("translate");
  area.textContent = text;
  updateSize();
  keepAnswerInView(area);
}

// The line in place of an answer that needs a key first, with a button (labelled label) that
// calls onOpen to open the settings.
export function showKeyMissing(uuID, line, label, onOpen) {
  const area = answerArea(uuID);
  if (!area) return;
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

// A line under an answer (its ending, an error, a stop), never part of what is kept.
function appendNote(area, line) {
  const note = document.createElement("div");
  note.className = "answerNote";
  note.setAttribute("translate", "yes");
  note.textContent = line;
  area.append(note);
}


// Markup as the nodes of an element outside the page, to be moved into it. Parsed as the
// page's own, as an area's innerHTML is: a template's inert copy would have its images checked
// once more when they are moved in.
function markupNodes(html) {
  const parsed = document.createElement("div");
  parsed.innerHTML = html;
  return parsed;
}

// Rendered again at each frame up to this size, some 2 ms of a frame; a larger part is
// rendered every so many frames (streamingBox).
const kRenderedPerFrame = 16 * 1024;

// The box of uuID while its answer streams in. show(text) asks for the text so far to be shown: it is rendered at most once
// per animation frame, so the work (and the size requests) follow the screen, not the network.
// A frame renders only what the frames before could not call final (lib/stream.mjs): the
// blocks before it stay as they are, highlighted once, and the code in the rest is shown
// plain, as the rest is rendered again at every frame. end(text, line) shows the final text at
// once, the rest highlighted now, with the line under it (none for null) and returns the
// answer area, or null when the box went away meanwhile; the box is marked unfinished when the
// answer did not end as it should (by default: when it has a line). The area then holds what
// rendering the text in one piece gives, without the cost of it: at the end of a long answer
// that is several frames' worth. waiting(line) shows the line in place of the answer while no
// text has come (the service is asked again). waitsForConnection(waiting) says in the
// placeholder whether the question waits for a connection. alive() tells whether the box is still there.
// While it streams the box is marked answering; an answer shown before (one asked for again)
// gives way to the placeholder at once.
export function streamingBox(uuID) {
  const box = findChatbox(uuID);
  if (box) {
    box.classList.add("answering");
    box.classList.remove("unfinished");
  }
  // An answer asked for again starts from the placeholder, as a new one does.
  const startArea = answerArea(uuID);
  if (startArea) {
    startArea.replaceChildren(placeholderMarkup(translate(kPlaceholderKey)));
    setAnswerCopyButton(startArea, () => "");
  }

  const parts = answerParts(md);
  let tailNodes = null;  // what was rendered after the final parts; null: the placeholder is shown
  let shownTail = null;  // and the markup they came from
  let latest = "";
  let frame = 0;
  let waitingShown = false;
  let renderedAgain = 0;  // the size of the part the last frame rendered that is not final
  // Shows the latest text in the answer area, rendering what is not final yet with env; null
  // when the box is gone.
  const render = (env) => {
    const area = answerArea(uuID);
    if (!area) return null;
    const { restart, final, tail } = parts.next(latest);
    renderedAgain = tail.length;
    const tailMarkup = md.render(tail, env);
    // The end of an answer whose last frame showed all of it, with no code to highlight now.
    if (!restart && final === "" && tailMarkup === shownTail) return area;
    // One answer button for the whole stream: it is not replaced under the pointer.
    if (tailNodes === null) setAnswerCopyButton(area, () => latest);
    if (restart || tailNodes === null) area.replaceChildren();
    else for (const node of tailNodes) node.remove();
    area.setAttribute("translate", "no");
    const finished = markupNodes(md.render(final));
    const rest = markupNodes(tailMarkup);
    addCodeCopyButtons(finished);
    addCodeCopyButtons(rest);
    tailNodes = [...rest.childNodes];
    shownTail = tailMarkup;
    area.append(...finished.childNodes, ...tailNodes);
    updateSize();
    keepAnswerInView(area);
    return area;
  };
  // What is not final is rendered again at each frame, and some shapes keep all of an answer
  // in that part: an open code fence, one long paragraph, a reference definition (which makes
  // the whole text render). So a frame renders at most about kRenderedPerFrame characters on
  // average: after rendering a larger part it lets as many frames pass as that part is larger,
  // and the work of a streaming answer stays within a bound per frame, however it is shaped.
  let framesToSkip = 0;
  const paint = () => {
    if (framesToSkip > 0) {
      framesToSkip--;
      frame = requestAnimationFrame(paint);
      return;
    }
    frame = 0;
    render({ plainCode: true });
    framesToSkip = Math.floor(renderedAgain / kRenderedPerFrame);
  };
  return {
    alive: () => answerArea(uuID) !== null,
    // While no text has come, the placeholder says whether the question waits for a
    // connection that earlier answers still hold.
    waitsForConnection(waiting) {
      const area = answerArea(uuID);
      if (!area || tailNodes !== null || waiting === waitingShown) return;
      waitingShown = waiting;
      area.replaceChildren(placeholderMarkup(translate(waiting ? kWaitingKey : kPlaceholderKey)));
    },
    show(text) {
      latest = text;
      // The placeholder stays until there is text (thoughts come first and show nothing).
      if (text !== "" && frame === 0) frame = requestAnimationFrame(paint);
    },
    waiting(line) {
      if (tailNodes === null) showFailure(uuID, line);
    },
    end(text, line, unfinished = line !== null) {
      if (frame !== 0) cancelAnimationFrame(frame);
      frame = 0;
      if (box) {
        box.classList.remove("answering");
        box.classList.toggle("unfinished", unfinished);
      }
      if (text === "" && line !== null) {
        showFailure(uuID, line);
        if (answerArea(uuID)) announce(line);
        return answerArea(uuID);
      }
      latest = text;
      const area = render({});
      if (!area) return null;
      const said = text === "" ? "" : fillIn("Gemini's answer: {answer}", "{answer}", area.textContent);
      if (line !== null) {
        appendNote(area, line);
        updateSize();
      }
      const spoken = [said, line ?? ""].filter((part) => part !== "").join(" ");
      if (spoken !== "") announce(spoken);
      return area;
    },
  };
}

// The line above the conversation saying why it is not being saved (text), or none (null).
export function showSaveNote(text) {
  let note = document.getElementById("saveNote");
  if (text === null) {
    note?.remove();
  } else {
    if (!note) {
      note = document.createElement("div");
      note.id = "saveNote";
      note.setAttribute("role", "alert");
      container.before(note);
    }
    note.textContent = text;
  }
  updateSize();
}

// The least window the page asks for (its size at start-up); the tallest is kTallestWindow.
const kLeastWindow = 250;
// The share of the window's height a panel takes at most (frame.css).
const kPanelShare = 0.8;

// The panel on show: the chat's, or the settings'.
function shownPanel() {
  for (const panel of document.querySelectorAll(".wrapper")) {
    if (getComputedStyle(panel).display !== "none") return panel;
  }
  return container.parentElement;
}

// The window's height for the panel on show to hold all it has without scrolling, between the
// least and the tallest window: the page never scrolls while the window can still grow, and a
// window never stays taller than what it shows (a part that turns see-through within the same
// window size would keep its old picture on some desktops).
export function neededHeight() {
  const panel = shownPanel();
  const style = getComputedStyle(panel);
  const content = panel.scrollHeight - parseFloat(style.paddingTop || "0") - parseFloat(style.paddingBottom || "0");
  return Math.min(kTallestWindow, Math.max(kLeastWindow, Math.ceil(content / kPanelShare)));
}

let askedHeight = null;  // the height last asked for; null: the window's own at start-up

// Asks for a window of the given size, or for one that fits the panel on show.
export function updateSize(w, h) {
  let height = h ? h * 1.7 : neededHeight();
  if (height > kTallestWindow) height = kTallestWindow;
  const width = w && w * 1.7 ? container.offsetWidth : 0;
  askedHeight = height;
  viewHooks.requestSize(width, height);
}

// Asks again when the panel on show needs another height than the one last asked for (or,
// before any request, than the window has).
export function fitAgain() {
  if (neededHeight() !== (askedHeight ?? window.innerHeight)) updateSize();
}
