// The conversation as boxes and as history (held by state.mjs): each box knows the places of
// its question and answer in the history (attributes q-id and answ-id), so deleting a box
// edits the history.
import { answerSources, entryText, exchangeAt, exchangePlaces, placeAfter, placeBefore, unstoredPlace, withEntriesAt, withEntriesBack, withoutEntries } from "../lib/conversation.mjs";
import { isPlainObject } from "../lib/json.mjs";
import { appendExchange, chatHistory, exchangeEntries, replaceHistory, saveStorage } from "./state.mjs";
import { chatboxes, container, findChatbox, makeChatbox, removeChatbox, showSaveNote } from "../ui/boxes.mjs";
import { buildNearView, droppedItems, isDropped, keepOnlyNewest, putBackDropped, showOlderGroups, stopWindow } from "../ui/window.mjs";
import { updateSize } from "../ui/size.mjs";
import { updateRetryButtons } from "../ui/retry.mjs";
import { fillIn, translate } from "../ui/text.mjs";
import { kTallestWindow } from "../ui/scroll.mjs";

const kPlaceNames = ["q-id", "answ-id"];

function storedPosition(area, name) {
  if (!area.hasAttribute(name)) return -1;
  const position = Number(area.getAttribute(name));
  return Number.isInteger(position) && position >= 0 ? position : -1;
}

function markPlaces(area, questionAt, answerAt) {
  area.setAttribute("q-id", String(questionAt));
  if (answerAt >= 0) area.setAttribute("answ-id", String(answerAt));
}

// The answered exchange of the box whose answer area is area joins the history, and is saved.
export function recordExchange(area, questionParts, answer, beside = {}) {
  const [questionAt, answerAt] = appendExchange(questionParts, answer, beside);
  markPlaces(area, questionAt, answerAt);
  saveStorage();
}

// Moves the places of every box but skip through move(place), those of the boxes not built
// (ui/window.mjs) too.
function movePlaces(skip, move) {
  for (const item of droppedItems()) {
    item.questionAt = move(item.questionAt);
    if (item.answerAt >= 0) item.answerAt = move(item.answerAt);
  }
  for (const other of chatboxes()) {
    if (other === skip) continue;
    const otherArea = other.querySelector(":scope > .aiStory");
    if (!otherArea) continue;
    for (const name of kPlaceNames) {
      const position = storedPosition(otherArea, name);
      if (position >= 0) otherArea.setAttribute(name, String(move(position)));
    }
  }
}

// The stored exchange of the box whose answer area is area: its place, its question's parts,
// its answer's text and where that came from (answerSources); null when it has none in the
// history.
export function exchangeOf(area) {
  const at = storedPosition(area, "q-id");
  const question = at >= 0 ? chatHistory()[at] : undefined;
  if (!question || !Array.isArray(question.parts)) return null;
  const answerAt = storedPosition(area, "answ-id");
  const answer = answerAt >= 0 ? chatHistory()[answerAt] : undefined;
  return {
    at, parts: question.parts, answer: answer ? entryText(answer) : "", sources: answerSources(answer),
    spoken: isPlainObject(question.spoken) ? question.spoken : null,
    thoughts: typeof answer?.thoughts === "string" ? answer.thoughts : "",
  };
}

// Where the exchange of a box that has none in the history stands among the stored ones: before
// that of the first box after it that has one.
export function placeOfUnstored(area) {
  const box = area.parentElement;
  const later = [];
  for (const other of chatboxes()) {
    if (other.compareDocumentPosition(box) & Node.DOCUMENT_POSITION_PRECEDING) {
      const otherArea = other.querySelector(":scope > .aiStory");
      if (otherArea) later.push(storedPosition(otherArea, "q-id"));
    }
  }
  return unstoredPlace(later, chatHistory().length);
}

// The box whose answer area is area was answered anew: its exchange takes the old one's place
// in the history (or, if it had none, the place where the box stands), and is saved.
export function replaceExchange(area, questionParts, answer, beside = {}) {
  const questionAt = storedPosition(area, "q-id");
  const at = questionAt >= 0 ? questionAt : placeOfUnstored(area);
  const count = questionAt < 0 ? 0 : storedPosition(area, "answ-id") >= 0 ? 2 : 1;
  const { history, moved } = withEntriesAt(chatHistory(), at, count, exchangeEntries(questionParts, answer, beside));
  replaceHistory(history);
  if (moved(at + count) !== at + count) movePlaces(area.parentElement, moved);
  markPlaces(area, at, at + 1);
  saveStorage();
}

// Deletes the box of uuID and its exchange, and saves. Returns a function that puts both back
// where they were (and saves), or null when there is nothing to put back: the box had no
// stored exchange (its answer was still on its way, and is dropped).
export function deleteChatbox(uuID) {
  const box = findChatbox(uuID);
  const places = box ? kPlaceNames.map((name) => storedPosition(box.area, name)) : [];
  const before = chatHistory();
  const { history, removed } = withoutEntries(before, places);
  const restored = removed.map((place) => ({ place, entry: before[place] }));
  replaceHistory(history);

  // Every exchange behind the removed entries moves up by as many places, built or not.
  if (removed.length > 0) movePlaces(box.element, (position) => placeAfter(position, removed));
  saveStorage();
  if (!box) return null;
  const { element } = box;
  const parent = element.parentElement;
  const next = element.nextElementSibling;
  removeChatbox(box);
  updateRetryButtons();
  if (removed.length === 0) return null;
  return () => {
    replaceHistory(withEntriesBack(chatHistory(), restored));
    movePlaces(element, (position) => placeBefore(position, removed));
    // The box's group may have been dropped meanwhile: the box then waits there as an item.
    if (parent && isDropped(parent)) putBackDropped(parent, element, (a, b) => a.questionAt - b.questionAt);
    else if (next && next.isConnected) next.before(element);
    else if (parent && parent.isConnected) parent.append(element);
    else container.append(element);
    saveStorage();
    updateRetryButtons(element);
  };
}

// The history before a clear back, boxes and all (shown as at start-up), and saved.
export function restoreHistory(history) {
  replaceHistory(history);
  container.replaceChildren();
  getHistory();
  saveStorage();
}

// The conversation was cleared off the screen: its history goes too.
export function deleteHistory() {
  stopWindow();
  replaceHistory([]);
  saveStorage();
  updateRetryButtons();
}

// The stored conversation as boxes, newest first: at start-up only as many as fill the
// tallest window, each from the second on asking for a size as a new box does; the older ones
// stand above them in groups (ui/window.mjs), built only near the view, so that neither
// start-up nor what the page holds grows with the history.
export function getHistory() {
  stopWindow();
  const history = chatHistory();
  const places = exchangePlaces(history);
  if (places.length === 0) return;
  const shown = [];
  while (places.length > 0) {
    const element = buildBox(places.pop());
    container.insertBefore(element, container.firstElementChild);
    shown.push(element);
    if (shown.length > 1) updateSize();
    if (container.offsetHeight >= kTallestWindow) break;
  }
  updateSize();
  updateRetryButtons();
  showOlderGroups(places, { build: buildBox, collect: placesOfBox }, shown);
}

// The box of the exchange at places ({ questionAt, answerAt }), not yet on the page.
function buildBox(places) {
  const box = makeChatbox(exchangeAt(chatHistory(), places));
  markPlaces(box.area, places.questionAt, places.answerAt);
  return box.element;
}

// The places of a chat box's exchange, or null for a box that has none in the history.
function placesOfBox(element) {
  const area = element.querySelector(":scope > .aiStory");
  const questionAt = area ? storedPosition(area, "q-id") : -1;
  return questionAt >= 0 ? { questionAt, answerAt: storedPosition(area, "answ-id") } : null;
}

// What the engine says about the saves (bridge.mjs): the line above the conversation while
// they fail, gone once one succeeds ("saved"). reason is the system's own text.
export function showSaveNotice(kind, reason) {
  showSaveNote(saveNoteText(kind, reason));
}

function saveNoteText(kind, reason) {
  switch (kind) {
    case "failed":
      return fillIn("Could not save the conversation: {reason}.", "{reason}", reason);
    case "keptOut":
      return fillIn("Your conversation cannot be saved: {reason}.", "{reason}", reason);
    case "tooLarge":
      return translate("The conversation is too large to be saved; the copy saved before is kept.");
  }
  return null;
}

// A hidden popup shows nothing, and its page need not hold the boxes nobody sees: every group
// of older boxes that may go goes while it is hidden, and is built again near the view once it
// shows, as after start-up.
export function letGoWhileHidden() {
  if (keepOnlyNewest() > 0) nudge = setTimeout(nudgeCollector, kNudgeAfterMs);
  updateRetryButtons();
}

export function shownAgain() {
  clearTimeout(nudge);
  buildNearView();
}

// The boxes that went are freed only by the script engine's collector, which runs as the page
// allocates; a hidden page allocates nothing, so they could stay for minutes (measured with
// 1,000 exchanges: 60 to 100 MiB more, at random). Objects held together in the amount measured
// to bring a full collection about (some 2 million, about 0.1 s of a page with nothing to draw)
// have it done at once.
const kNudgeAfterMs = 200;
const kNudgeArrays = 128;
const kNudgeArrayLength = 16384;
let nudge = 0;

function nudgeCollector() {
  const held = [];
  for (let i = 0; i < kNudgeArrays; i++) held.push(Array.from({ length: kNudgeArrayLength }, (_, j) => ({ j })));
  return held.length;
}
