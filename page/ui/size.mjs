// The window's size: the height the panel on show needs, asked of the engine through the view's
// hooks.
import { viewHooks } from "./hooks.mjs";
import { kTallestWindow } from "./scroll.mjs";

const conversation = document.getElementById("context");

// The least window the page asks for (its size at start-up); the tallest is kTallestWindow.
const kLeastWindow = 250;
// The share of the window's height a panel takes at most (frame.css).
const kPanelShare = 0.8;

// The panel on show: the chat's, or the settings'.
function shownPanel() {
  for (const panel of document.querySelectorAll(".wrapper")) {
    if (getComputedStyle(panel).display !== "none") return panel;
  }
  return conversation.parentElement;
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
  const width = w && w * 1.7 ? conversation.offsetWidth : 0;
  askedHeight = height;
  viewHooks.requestSize(width, height);
}

// Asks for a window width wide, its height as last asked for (or as it is).
export function askForWidth(wide) {
  viewHooks.requestSize(wide, askedHeight ?? 0);
}

// Asks again when the panel on show needs another height than the one last asked for (or,
// before any request, than the window has).
export function fitAgain() {
  if (neededHeight() !== (askedHeight ?? window.innerHeight)) updateSize();
}
