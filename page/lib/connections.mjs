// Requests to one host in flight, and which of them wait for a connection: the web engine
// opens only so many connections to a host at once and hands them out in the order asked.

// The queue of a host that gives at most limit connections. begin(onWaiting) enters a request
// and returns its handle; onWaiting(waiting) is called with its first state at once and then
// whenever that state changes. handle.answered() tells that its answer began to arrive (so it
// has a connection, whatever the count says); handle.end() takes it out once its answer is read
// in full or has failed. Ending a request twice changes nothing.
export function createConnectionQueue(limit) {
  const inFlight = [];
  const update = () => {
    inFlight.forEach((request, place) => {
      const waiting = !request.hasAnswer && place >= limit;
      if (waiting !== request.waiting) {
        request.waiting = waiting;
        request.onWaiting(waiting);
      }
    });
  };
  return {
    begin(onWaiting) {
      const request = { onWaiting, waiting: null, hasAnswer: false };
      inFlight.push(request);
      update();
      return {
        answered() {
          request.hasAnswer = true;
          update();
        },
        end() {
          const place = inFlight.indexOf(request);
          if (place < 0) return;
          inFlight.splice(place, 1);
          update();
        },
      };
    },
    size: () => inFlight.length,
  };
}
