// Where the conversation panel is scrolled: a question just sent is shown, and the panel
// follows the end of an answer as it fills in, unless the person has scrolled away from the
// end to read something older; back at the end, it follows again. A new answer is followed
// only until its question reaches the top of the view, so reading starts at the answer's
// beginning; the person who scrolls down to the end (or presses End) follows the end again.
const panel = document.querySelector(".wrapper.home");
const conversation = document.getElementById("context");

// The tallest window the page asks for.
export const kTallestWindow = 800;

let following = true;
let followed = null;  // the chat box whose end the panel keeps in view
let fromStart = false;  // followed no further than its question at the top of the view
let knownTop = 0;  // the scroll position the panel was last seen or put at
let knownHeight = 0;  // and the panel's height then

function atEnd() {
  return panel.scrollHeight - panel.scrollTop - panel.clientHeight < 2;
}

// A scroll position the page did not set is the person's: it decides whether to follow.
function noteScroll() {
  // A panel that changed its height moves its scroll position itself (the window grew under
  // it, or shrank): that is not the person's doing.
  if (panel.clientHeight !== knownHeight) {
    knownHeight = panel.clientHeight;
    knownTop = panel.scrollTop;
    return;
  }
  if (Math.abs(panel.scrollTop - knownTop) < 1) return;
  const down = panel.scrollTop > knownTop;
  knownTop = panel.scrollTop;
  following = atEnd();
  if (following && down) fromStart = false;
}

// While the window can still grow it will make room itself: scrolling then would only hide the
// first exchanges under the header until the new size arrives.
function windowCanGrow() {
  if (document.body.classList.contains("popout")) return false;
  return window.innerHeight < Math.min(kTallestWindow, screen.availHeight);
}

// Scrolls down (never up: a box above the view stays where the person left it) until the end
// of box, with the panel's bottom padding below it, is in view. The newest box is shown to the
// panel's very end, so that what stands at its foot (the offer to undo) lies below its last
// line instead of over it. Following from the start, the box's top goes no higher than just
// under the header.
function showEnd(box) {
  if (!box || !box.isConnected || windowCanGrow()) return;
  const panelTop = panel.getBoundingClientRect().top;
  const rect = box.getBoundingClientRect();
  const bottomPadding = parseFloat(getComputedStyle(panel).paddingBottom) || 0;
  const newest = chatBoxOf(conversation.lastElementChild) === box || box === conversation.lastElementChild;
  let wanted = newest ? panel.scrollHeight - panel.clientHeight
    : rect.bottom - panelTop + panel.scrollTop + bottomPadding - panel.clientHeight;
  if (fromStart) {
    const underHeader = header.getBoundingClientRect().bottom - panelTop + kClearOfHeader;
    wanted = Math.min(wanted, rect.top - panelTop + panel.scrollTop - underHeader);
  }
  if (wanted > panel.scrollTop) panel.scrollTop = wanted;
  knownTop = panel.scrollTop;
}

function chatBoxOf(element) {
  return element ? element.closest(".chatBox") : null;
}

// Called after every (re)rendering of an answer, with its answer area or its chat box.
export function keepAnswerInView(element) {
  noteScroll();
  const box = chatBoxOf(element);
  if (!following || !box) return;
  followed = box;
  showEnd(box);
}

// A question was sent: its box comes into view and the panel follows it from now on, until
// its question reaches the top of the view (unless fromStart is false).
export function showSentBox(element, fromStartOfAnswer = true) {
  noteScroll();
  following = true;
  fromStart = fromStartOfAnswer;
  followed = chatBoxOf(element);
  showEnd(followed);
}

// The person asks for the end (End in the empty question field): the panel shows it and
// follows the end of the newest answer from now on.
export function followEnd() {
  following = true;
  fromStart = false;
  followed = chatBoxOf(conversation.lastElementChild) ?? conversation.lastElementChild;
  panel.scrollTop = panel.scrollHeight;
  knownTop = panel.scrollTop;
}

// What was added at the foot of the panel (the offer to undo) stays clear of the last line:
// a panel that showed its end shows it again.
export function keepEndShown(change) {
  noteScroll();
  const wasAtEnd = atEnd();
  change();
  if (!wasAtEnd) return;
  panel.scrollTop = panel.scrollHeight;
  knownTop = panel.scrollTop;
  // A group of older boxes left out of the layout takes its new size only in the next frame
  // (a box deleted inside it): the end is shown again then, unless the person scrolled.
  requestAnimationFrame(() => {
    if (Math.abs(panel.scrollTop - knownTop) >= 1) return;
    panel.scrollTop = panel.scrollHeight;
    knownTop = panel.scrollTop;
  });
}

// Where the panel's view begins, as a client y.
export function viewTop() {
  return panel.getBoundingClientRect().top;
}

// Runs change, which adds or takes away boxes above the view, without moving what the view shows: the
// panel keeps its distance from the end, where the newest exchange is. Returns what change does.
export function keepViewWhile(change) {
  noteScroll();
  const fromEnd = panel.scrollHeight - panel.scrollTop;
  const result = change();
  panel.scrollTop = panel.scrollHeight - fromEnd;
  knownTop = panel.scrollTop;
  return result;
}

// Whatever takes the keyboard focus is scrolled clear of the sticky header row, not under it.
// The header's own controls are always in view: for them the padding is dropped, or focusing
// one would scroll the conversation by the header's height.
const header = panel.querySelector(":scope > .actions");
const kClearOfHeader = 8;
function fitScrollPadding() {
  if (header.contains(document.activeElement)) {
    panel.style.scrollPaddingTop = "0px";
    return;
  }
  const covered = header.getBoundingClientRect().bottom - panel.getBoundingClientRect().top;
  panel.style.scrollPaddingTop = `${Math.max(0, covered) + kClearOfHeader}px`;
}
new ResizeObserver(fitScrollPadding).observe(header);
panel.addEventListener("focusin", fitScrollPadding);

panel.addEventListener("scroll", noteScroll);
// The window's size arrives after the page asked for it, and a smaller panel may hide the end.
window.addEventListener("resize", () => {
  noteScroll();
  if (following) showEnd(followed);
});
// The page's style rules are read after its scripts: the newest exchange can be shown only then.
document.addEventListener("DOMContentLoaded", () => {
  followed = document.getElementById("context").lastElementChild;
  showEnd(followed);
});
