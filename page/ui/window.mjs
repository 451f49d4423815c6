// The older exchanges of a long history as a window (lib/window.mjs): groups of boxes above the
// newest ones, only those near the view built; a group far from it is dropped to an empty block
// of the height it had, and built again when the view comes near. What a group holds is the
// app's business: items, one a box, that the hooks given to showOlderGroups turn into a box
// (build) and read back from one (collect; null for a box that must stay as it is).
import { estimatedHeight, groupPlaces, windowGroups } from "../lib/window.mjs";
import { keepViewWhile } from "./scroll.mjs";

const panel = document.querySelector(".wrapper.home");
const container = document.getElementById("context");

export const kGroupBoxes = 10;
// A group within this distance of the view is built, one further than kFarPx dropped once the
// groups built hold more than kKeptBoxes boxes: a history of up to that many is built whole.
const kNearPx = 1200;
const kFarPx = 3600;
const kKeptBoxes = 50;
const kLimits = { near: kNearPx, far: kFarPx, keep: kKeptBoxes };
// Building a group takes slices of about this long each, so that scrolling and typing get
// their turn between them; the built boxes join the page at once, in one layout.
const kSliceMs = 8;
// A box's height before any was measured.
const kBoxPx = 150;

// Oldest first: { element, items, built, fragment (the boxes being built), next (the next item
// to build) }.
let groups = [];
let hooks = null;
const measured = { boxes: 0, height: 0 };
let run = 0;
let scheduled = false;
let building = null;
// While a hidden popup holds its groups dropped, nothing is built.
let paused = false;

// The groups of items (oldest first, each one box's) above every box, none built yet: those
// near the view are built after the page has been painted. Until then, and while a group near
// the view is being built, the conversation is marked busy (aria-busy).
export function showOlderGroups(items, groupHooks, boxesShown) {
  stopWindow();
  hooks = groupHooks;
  measured.boxes = boxesShown.length;
  measured.height = boxesShown.reduce((sum, box) => sum + box.getBoundingClientRect().height, 0);
  const fragment = document.createDocumentFragment();
  for (const groupItems of groupPlaces(items, kGroupBoxes)) {
    const element = document.createElement("div");
    element.className = "olderBoxes";
    element.style.height = `${estimatedHeight(groupItems.length, measured, kBoxPx)}px`;
    groups.push({ element, items: groupItems, built: false, fragment: null, next: 0 });
    fragment.append(element);
  }
  if (groups.length === 0) return;
  container.insertBefore(fragment, container.firstElementChild);
  container.setAttribute("aria-busy", "true");
  scheduleUpdate();
}

// No group any more: the conversation was cleared or is replayed anew.
export function stopWindow() {
  run++;
  groups = [];
  building = null;
  scheduled = false;
  container.removeAttribute("aria-busy");
}

// The items of every group not built, for the app to move their places as a box's are moved;
// a group being built starts again, since the boxes it has made so far keep the old places.
export function droppedItems() {
  if (building) {
    building.fragment = document.createDocumentFragment();
    building.next = 0;
  }
  return groups.filter((group) => !group.built && group.element.isConnected).flatMap((group) => group.items);
}

// The group element is dropped: a box taken out of it goes back as an item (sorted by order).
export function isDropped(element) {
  return groups.some((group) => group.element === element && !group.built);
}
export function putBackDropped(element, box, order) {
  const group = groups.find((g) => g.element === element);
  const item = hooks.collect(box);
  if (!group || !item) return;
  group.items.push(item);
  group.items.sort(order);
}

// Drops every built group that is far from the view, at once, however few are built (a hidden
// window, memory asked back); keepOnlyNewest drops every group that may be, near or not, and
// stops a build under way, returning how many went.
export function dropFarBoxes() {
  for (const i of windowGroups(spans(), viewSpan(), { ...kLimits, keep: 0 }).drop) drop(groups[i]);
}
export function keepOnlyNewest() {
  paused = true;
  if (building) building.fragment = null;
  building = null;
  let dropped = 0;
  for (const group of groups) {
    if (!group.built) continue;
    drop(group);
    if (!group.built) dropped++;
  }
  return dropped;
}

// The groups near the view are built again as after start-up, from the next frame on (a
// hidden page is painted no frames, so this waits for the show).
export function buildNearView() {
  paused = false;
  if (groups.length > 0) scheduleUpdate();
}

function viewSpan() {
  const top = panel.getBoundingClientRect().top;
  return { top, bottom: top + panel.clientHeight };
}

function spans() {
  groups = groups.filter((group) => group.element.isConnected);
  return groups.map((group) => {
    const rect = group.element.getBoundingClientRect();
    const built = group.built || group === building;
    return { top: rect.top, bottom: rect.bottom, built, boxes: built && group.built ? group.element.childElementCount : group.items.length };
  });
}

// A group whose boxes are all as built is dropped to its height; one holding a box being
// answered, one whose answer failed, or the focus, stays.
function drop(group) {
  if (!group.built || group.element.contains(document.activeElement)) return;
  const items = [];
  for (const box of group.element.children) {
    const item = box.classList.contains("answering") || box.classList.contains("unfinished") ? null : hooks.collect(box);
    if (!item) return;
    items.push(item);
  }
  const change = () => {
    group.element.style.height = `${group.element.getBoundingClientRect().height}px`;
    group.element.replaceChildren();
  };
  if (above(group)) keepViewWhile(change);
  else change();
  group.items = items;
  group.built = false;
}

function above(group) {
  return group.element.getBoundingClientRect().bottom <= viewSpan().top;
}

// The window follows the view: once a frame at most, after it has been painted.
export function scheduleUpdate() {
  if (scheduled) return;
  scheduled = true;
  const current = run;
  schedule(() => {
    if (current !== run) return;
    scheduled = false;
    update();
  });
}

function update() {
  if (paused) return;
  const { build, drop: far } = windowGroups(spans(), viewSpan(), kLimits);
  for (const i of far) {
    if (groups[i] === building) building = null;
    else drop(groups[i]);
  }
  if (building && !building.element.isConnected) building = null;
  if (!building && build.length > 0) {
    building = groups[build[0]];
    building.fragment = document.createDocumentFragment();
    building.next = 0;
  }
  if (!building) {
    container.removeAttribute("aria-busy");
    return;
  }
  buildSlice(building);
}

// Builds the group's next boxes for about kSliceMs; once all are built, a step of its own puts
// them in, since their layout costs about as much again.
function buildSlice(group) {
  if (group.next < group.items.length) {
    const began = performance.now();
    do group.fragment.append(hooks.build(group.items[group.next++]));
    while (group.next < group.items.length && performance.now() - began < kSliceMs);
    scheduleUpdate();
    return;
  }
  const change = () => {
    group.element.style.height = "";
    group.element.replaceChildren(group.fragment);
  };
  if (above(group)) keepViewWhile(change);
  else change();
  measured.boxes += group.items.length;
  measured.height += group.element.getBoundingClientRect().height;
  group.built = true;
  group.fragment = null;
  building = null;
  scheduleUpdate();
}

// A test takes the steps to run them one by one when it sets replayPacer, a function given
// each step, before the page's scripts run.
function schedule(step) {
  if (typeof window.replayPacer === "function") window.replayPacer(step);
  else requestAnimationFrame(() => setTimeout(step, 0));
}

panel.addEventListener("scroll", () => { if (groups.length > 0) scheduleUpdate(); });
window.addEventListener("resize", () => { if (groups.length > 0) scheduleUpdate(); });
