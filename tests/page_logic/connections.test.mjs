// Which requests to the service wait for a connection.
import assert from "node:assert/strict";
import { test } from "node:test";

import { createConnectionQueue } from "../../page/lib/connections.mjs";

// Requests entered in turn, each with the states it was told, in order.
function enter(queue, count) {
  return Array.from({ length: count }, () => {
    const told = [];
    const handle = queue.begin((waiting) => told.push(waiting));
    return { told, handle };
  });
}

test("beyond the limit a request waits until an earlier one ends, in the order asked", () => {
  const queue = createConnectionQueue(2);
  const [a, b, c, d] = enter(queue, 4);
  assert.deepEqual([a.told, b.told, c.told, d.told], [[false], [false], [true], [true]]);

  b.handle.end();
  assert.deepEqual([c.told, d.told], [[true, false], [true]]);
  b.handle.end();  // twice changes nothing
  assert.deepEqual(d.told, [true]);

  a.handle.end();
  assert.deepEqual(d.told, [true, false]);
  assert.equal(queue.size(), 2);
});

test("a request whose answer arrives has a connection, whatever the count says", () => {
  const queue = createConnectionQueue(1);
  const [a, b, c] = enter(queue, 3);
  c.handle.answered();
  assert.deepEqual([a.told, b.told, c.told], [[false], [true], [true, false]]);
  a.handle.end();
  assert.deepEqual([b.told, c.told], [[true, false], [true, false]]);
});
