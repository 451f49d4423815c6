// Which groups of older boxes a view builds and drops, and how the history is cut into them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { estimatedHeight, groupPlaces, windowGroups } from "../../page/lib/window.mjs";

test("groups are cut from the newest end, only the oldest short", () => {
  const rows = [
    [[], 3, []],
    [[1, 2], 3, [[1, 2]]],
    [[1, 2, 3], 3, [[1, 2, 3]]],
    [[1, 2, 3, 4, 5, 6, 7], 3, [[1], [2, 3, 4], [5, 6, 7]]],
  ];
  for (const [places, size, want] of rows) assert.deepEqual(groupPlaces(places, size), want, JSON.stringify(places));
});

// Ten groups of 100 px and 2 boxes each, top to bottom, at 0..1000; built: the indexes built now.
function spans(built = []) {
  return Array.from({ length: 10 }, (_, i) => ({ top: i * 100, bottom: (i + 1) * 100, built: built.includes(i), boxes: 2 }));
}

test("a view builds the groups near it and as many more as are kept, and drops the far ones", () => {
  // Equally near groups come newest first: the newest are what the person reads. Touching
  // edges count as no distance.
  const rows = [
    // At the end, nothing built yet: the view's and those within near, then others while
    // they fit into keep.
    ["end", spans(), { top: 900, bottom: 1000 }, 6, { build: [9, 8, 7], drop: [] }],
    ["end, more kept", spans(), { top: 900, bottom: 1000 }, 10, { build: [9, 8, 7, 6, 5], drop: [] }],
    ["a short history is built whole", spans(), { top: 900, bottom: 1000 }, 100, { build: [9, 8, 7, 6, 5, 4, 3, 2, 1, 0], drop: [] }],
    // Scrolled to the top of a history built at its end: the top groups come, the furthest go
    // until no more than keep are built.
    ["top", spans([6, 7, 8, 9]), { top: 0, bottom: 150 }, 6, { build: [1, 0, 2], drop: [9, 8, 7, 6] }],
    // Within far nothing is dropped, even over keep; nothing beyond near is built then.
    ["near the top", spans([3, 4]), { top: 0, bottom: 150 }, 6, { build: [1, 0, 2], drop: [] }],
    ["within keep nothing goes", spans([8, 9]), { top: 0, bottom: 150 }, 10, { build: [1, 0, 2], drop: [] }],
  ];
  for (const [name, given, view, keep, want] of rows) assert.deepEqual(windowGroups(given, view, { near: 100, far: 300, keep }), want, name);
});
test("a group not built is given the measured height per box, or the fallback before any", () => {
  assert.equal(estimatedHeight(10, { boxes: 0, height: 0 }, 150), 1500);
  assert.equal(estimatedHeight(10, { boxes: 4, height: 1000 }, 150), 2500);
  assert.equal(estimatedHeight(3, { boxes: 3, height: 100 }, 150), 100);
});
