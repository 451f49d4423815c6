"""The streaming rows of the benchmark: a 20 KB answer sent as 200 server-sent events, and the
page's work for each of them, timed inside the page that page_host shows.

The page's work for one event is what runs from the moment its read of the answer stream
resolves to the moment it asks for the next event, plus the style and layout that work left
for the next frame (forced right there, so that it is counted where it was caused). Work put off
to an animation frame is added to the event it was put off for. The end of the stream is
timed apart, up to the next turn of the task queue (the answer's last rendering, its save).
Nothing in the page is changed for this: the stream reader's read() is wrapped from outside.
"""
import os
import statistics
import time

from bench.states import state_text, streaming_answer
from bench.table import goal_text, row, summary
from harness.display import Display
from harness.stand_in import StandIn, Stream, answer_body

EVENTS = 200
ANSWER_BYTES = 20 * 1024
# Apart enough that each event reaches the page on its own, as a model's do.
EVENT_GAP_S = 0.02
STREAM_ROW = "Streaming a 20 KB answer in 200 events: page work per event"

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


def measure(ctx):
    build_dir_for_pages(ctx.build)
    if not os.access(os.path.join(ctx.build, "tests", "page", "page_host"), os.X_OK):
        return [(STREAM_ROW + ", median", "not available", "", "", 0, "<= 4 ms: not measured (page_host is not built)")]
    pieces = answer_pieces(streaming_answer(ANSWER_BYTES))
    stand_in = StandIn()
    display = Display(window_manager=False)
    medians, longest, events, ends = [], [], [], []
    try:
        for i in range(ctx.runs):
            cwd = ctx.run_dir("stream", state_text(20, apiKey="bench-key"))
            work = stream_once(display, cwd, stand_in, pieces, f"Question {i}: stream it")
            if work is None:
                return [(STREAM_ROW + ", median", "not available", "", "", 0,
                         "<= 4 ms: not measured (the page asks for whole answers, no stream)")]
            if not work["work"]:
                ctx.notes.append(f"streaming run {i}: the page read no events")
                continue
            medians.append(statistics.median(work["work"]))
            longest.append(max(work["work"]))
            events.append(len(work["work"]))
            ends.append(work["end"])
    finally:
        display.stop()
        stand_in.stop()
    return [
        row(STREAM_ROW + ", median", summary(medians), " ms", goal_text(summary(medians), lambda v: v <= 4.0, "<= 4 ms")),
        row(STREAM_ROW + ", longest event", summary(longest), " ms",
            goal_text(summary(longest), lambda v: v <= 16.0, "none over 16 ms", worst=True)),
        row("Streaming: the page's work at the end of the stream (last rendering, save)", summary(ends), " ms"),
        row("Streaming: stream reads by the page (200 events sent)", summary(events), "", digits=0),
    ]
