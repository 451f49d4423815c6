"""The streaming row of the benchmark: a 20 KB answer sent as 200 server-sent events, and the
page's work for each of them, timed inside the page that page_host shows.

The page's work for one event is what runs from the moment its read of the answer stream
resolves to the moment it asks for the next event, plus the style and layout that work left
for the next frame (forced right there, so that it is counted where it was caused). Work put off
to an animation frame is added to the event it was put off for. The end of the stream is
timed apart, up to the next turn of the task queue (the answer's last rendering, its save).
Nothing in the page is changed for this: the stream reader's read() is wrapped from outside.
"""
import json
import os
import time

from harness.stand_in import Stream, answer_body

EVENTS = 200
ANSWER_BYTES = 20 * 1024
# Apart enough that each event reaches the page on its own, as a model's do.
EVENT_GAP_S = 0.02

TIME_READS = """
    if (window.__streamWork) return;
    // work[n]: the page's work for event n, in ms; end: the work once the stream has ended.
    const times = { work: [], end: null };
    window.__streamWork = times;
    const now = () => performance.now();
    // The style and layout a piece of work left for the frame, counted where it was caused.
    const settle = (since) => { void document.body.offsetHeight; return now() - since; };
    const realRead = ReadableStreamDefaultReader.prototype.read;
    let resolvedAt = null;
    ReadableStreamDefaultReader.prototype.read = function (...args) {
      if (resolvedAt !== null) {
        times.work.push(settle(resolvedAt));
        resolvedAt = null;
      }
      return realRead.apply(this, args).then((result) => {
        if (result.done) {
          const ended = now();
          setTimeout(() => { times.end = settle(ended); }, 0);
        } else {
          resolvedAt = now();
        }
        return result;
      });
    };
    // Work the page puts off to the next frame belongs to the event it was put off for.
    const realFrame = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => realFrame((stamp) => {
      const began = now();
      try {
        callback(stamp);
      } finally {
        const spent = settle(began);
        if (times.end === null && times.work.length > 0) times.work[times.work.length - 1] += spent;
      }
    });
"""


def answer_pieces(text, events=EVENTS):
    """TEXT cut into EVENTS pieces of nearly equal length."""
    size = -(-len(text) // events)
    return [text[i:i + size] for i in range(0, len(text), size)]


def stream_once(display, cwd, stand_in, pieces, question):
    """One answer of PIECES, an event each, EVENT_GAP_S apart, in a fresh page: {"work": the
    page's work per event (ms), "end": its work at the end of the stream}, or None when the
    page asked for the whole answer at once instead (a page without streaming)."""
    from harness.page import PageHost  # needs MURMEL_BUILD_DIR, set by the caller

    host = PageHost(display, str(cwd), ["default", "apiBase=" + stand_in.base])
    try:
        host.fence()
        host.run(TIME_READS)
        stand_in.queue(Stream([answer_body(piece) for piece in pieces], pause=EVENT_GAP_S))
        asked = len(stand_in.requests)
        host.ask(question)
        stand_in.wait_for(lambda requests: any(r.method == "POST" for r in requests[asked:]), 30)
        posts = [r for r in stand_in.requests[asked:] if r.method == "POST"]
        if not posts[0].path.endswith(":streamGenerateContent"):
            return None
        deadline = time.monotonic() + 60
        while posts[0].answered_at is None and time.monotonic() < deadline:
            time.sleep(0.05)
        host.fence(30)
        return host.js("window.__streamWork")
    finally:
        host.close()


def build_dir_for_pages(build):
    """page.py finds page_host through MURMEL_BUILD_DIR when it is imported."""
    os.environ["MURMEL_BUILD_DIR"] = build
    return os.path.join(build, "tests", "page", "page_host")
