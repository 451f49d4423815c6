// The window is the card: the engine is told how far down the panel on show reaches, and
// the see-through part of the window below it lets clicks through to what is behind. A
// popped-out window is all card. Told again whenever that changes, and only then.
import { announceCardHeight } from "./bridge.mjs";

const panels = [...document.querySelectorAll(".wrapper")];
let told = null;

function cardHeight() {
  if (document.body.classList.contains("popout")) return 0;
  const shown = panels.find((panel) => panel.getClientRects().length > 0);
  return shown ? Math.max(1, Math.ceil(shown.getBoundingClientRect().bottom)) : 0;
}

export function tellCardHeight() {
  const height = cardHeight();
  if (height === told) return;
  told = height;
  announceCardHeight(height);
}

// From now on, at every change of a panel's size, the window's, or the pop-out.
export function followCard() {
  const observer = new ResizeObserver(tellCardHeight);
  for (const panel of panels) observer.observe(panel);
  window.addEventListener("resize", tellCardHeight);
  new MutationObserver(tellCardHeight).observe(document.body, { attributes: true, attributeFilter: ["class"] });
}
