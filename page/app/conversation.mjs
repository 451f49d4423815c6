// The conversation as boxes and as history (held by state.mjs): each box knows the places of
// its question and answer in the history (attributes q-id and answ-id), so deleting a box
// edits the history.
import { answerSources, entryText, placeAfter, placeBefore, replayExchanges, unstoredPlace, withEntriesAt, withEntriesBack, withoutEntries } from "../lib/conversation.mjs";
import { appendExchange, chatHistory, exchangeEntries, replaceHistory, saveStorage } from "./state.mjs";
import { chatboxes, closeGroup, container, dropGroupsAbove, findChatbox, prependChatboxes, removeChatbox, showSaveNote } from "../ui/boxes.mjs";
import { updateSize } from "../ui/size.mjs";
import { updateRetryButtons } from "../ui/retry.mjs";
import { fillIn, translate } from "../ui/text.mjs";
import { keepViewWhile, kTallestWindow, viewTop } from "../ui/scroll.mjs";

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

// Moves the places of every box but skip through move(place).
function movePlaces(skip, move) {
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

  // Every exchange behind the removed entries moves up by as many places. The exchanges not
  // shown yet all stand before every box, so none of them moves.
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
    if (next && next.isConnected) next.before(element);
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
  stopReplay();
  replaceHistory([]);
  saveStorage();
  updateRetryButtons();
}

// The stored conversation as boxes, newest first: at start-up only as many as fill the
// tallest window, each from the second on asking for a size as a new box does; the older
// ones follow in slices after start-up, each slice above the boxes before it, so that
// start-up does not grow with the history. Until the last slice the conversation is marked
// busy (aria-busy), and unshown holds the exchanges still to come, oldest first.
let unshown = [];
let replayRun = 0;

// A slice, its boxes built and laid out, takes about this long, so that typing and painting
// get a turn within every frame. The older boxes go into groups (ui/boxes.mjs), so what a slice
// costs hardly grows with the conversation.
const kSliceMs = 10;

export function getHistory() {
  stopReplay();
  const run = replayRun;
  unshown = replayExchanges(chatHistory());
  if (unshown.length === 0) return;
  for (let shown = 1; unshown.length > 0; shown++) {
    showOlder(1);
    if (shown > 1) updateSize();
    if (container.offsetHeight >= kTallestWindow) break;
  }
  updateSize();
  updateRetryButtons();
  showInSlices(run);
}

// The exchanges in unshown, in slices above every box, for the replay run.
function showInSlices(run) {
  if (unshown.length === 0) return;
  container.setAttribute("aria-busy", "true");
  // Each slice is sized by how long the one before took, at most twice as many.
  let count = 1;
  const slice = () => {
    if (run !== replayRun) return;
    const began = performance.now();
    keepViewWhile(() => showOlder(count, true));
    const took = performance.now() - began;
    count = Math.max(1, Math.min(2 * count, Math.floor((count * kSliceMs) / Math.max(took, 0.5))));
    if (unshown.length > 0) {
      scheduleSlice(slice);
    } else {
      closeGroup();
      container.removeAttribute("aria-busy");
    }
  };
  scheduleSlice(slice);
}

// A hidden popup shows nothing, and its page need not hold the boxes nobody sees: the older
// ones above the view go while it is hidden (dropGroupsAbove), and come back from the history
// on show, in slices as at start-up, above the boxes that stayed.
export function dropOlderBoxes() {
  stopReplay();
  if (keepViewWhile(() => dropGroupsAbove(viewTop())) > 0) nudge = setTimeout(nudgeCollector, kNudgeAfterMs);
  updateRetryButtons();
}

export function rebuildOlderBoxes() {
  clearTimeout(nudge);
  stopReplay();
  const run = replayRun;
  let first = chatHistory().length;
  for (const box of chatboxes()) {
    const at = storedPosition(box.querySelector(":scope > .aiStory"), "q-id");
    if (at >= 0) {
      first = at;
      break;
    }
  }
  unshown = replayExchanges(chatHistory()).filter((exchange) => exchange.questionAt < first);
  showInSlices(run);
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

// The newest count exchanges not yet shown, above every box (in the groups of older boxes
// with inGroup).
function showOlder(count, inGroup = false) {
  const exchanges = unshown.splice(Math.max(0, unshown.length - count));
  const boxes = prependChatboxes(exchanges, inGroup);
  exchanges.forEach((exchange, i) => markPlaces(boxes[i].area, exchange.questionAt, exchange.answerAt));
}

// No more slices of the replay that runs: the conversation was cleared or is replayed anew.
function stopReplay() {
  replayRun++;
  closeGroup();
  unshown = [];
  container.removeAttribute("aria-busy");
}

// A test takes the slices to run them one by one when it sets replayPacer, a function given
// each slice, before the page's scripts run.
function scheduleSlice(slice) {
  if (typeof window.replayPacer === "function") window.replayPacer(slice);
  // One slice a frame, run after the frame has been painted, so that painting and typing
  // get their turn between slices.
  else requestAnimationFrame(() => setTimeout(slice, 0));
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
