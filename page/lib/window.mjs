// The history as a window: the older exchanges stand in groups, and only the groups near the
// view are built as boxes; the others are empty blocks of the height they had (or are thought
// to have), so that the scroll bar's size and position stay what the whole history gives.

// Places oldest first, cut into groups of size from the newest end: every group is full but
// the oldest, so the group just above the boxes always built never holds a handful alone.
export function groupPlaces(places, size) {
  const groups = [];
  for (let end = places.length; end > 0; end -= size) groups.unshift(places.slice(Math.max(0, end - size), end));
  return groups;
}

// Which groups to build and which to drop for a view from top to bottom (in the coordinates of
// spans, each { top, bottom, built, boxes }). Every group within near of the view is built,
// and others too, nearest first, while the groups built hold no more than keep boxes, so that
// a short history is built whole; a group further than far is dropped, the furthest first, as
// long as more than keep boxes are built. far is above near, so that a group just built is not
// dropped again by the next small scroll.
export function windowGroups(spans, view, { near, far, keep }) {
  const distance = (span) => span.bottom <= view.top ? view.top - span.bottom : span.top >= view.bottom ? span.top - view.bottom : 0;
  const byDistance = spans.map((span, i) => ({ span, i, distance: distance(span) }))
    .sort((a, b) => a.distance - b.distance || b.i - a.i);
  let kept = spans.reduce((sum, span) => sum + (span.built ? span.boxes : 0), 0);
  const build = [];
  for (const { span, i, distance: d } of byDistance) {
    if (span.built || (d > near && kept + span.boxes > keep)) continue;
    build.push(i);
    kept += span.boxes;
  }
  const drop = [];
  for (const { span, i, distance: d } of byDistance.reverse()) {
    if (kept <= keep || d <= far) break;
    if (!span.built) continue;
    drop.push(i);
    kept -= span.boxes;
  }
  return { build, drop };
}

// The height a group of count boxes not yet built is given: what the boxes measured so far
// took on average (measured: { boxes, height }), or fallback a box before any was measured.
export function estimatedHeight(count, measured, fallback) {
  const perBox = measured.boxes > 0 ? measured.height / measured.boxes : fallback;
  return Math.round(count * perBox);
}
