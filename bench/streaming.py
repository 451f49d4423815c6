"""The streaming row of the benchmark: a 20 KB answer sent as 200 server-sent events, and the
page's work for each of them, timed inside the page that page_host shows.

The page's work for one event is what runs from the moment its read of the answer stream
resolves to the moment it asks for the next event, plus the style and layout that work left
for the next frame (forced right there, so that it is counted where it was caused). The last
event is timed up to the next turn of the task queue, as it ends the answer (rendering, save).
Nothing in the page is changed for this: the stream reader's read() is wrapped from outside.
"""
import json
import os
import time

from stand_in import StandIn, answer_body

EVENTS = 200
ANSWER_BYTES = 20 * 1024
# Apart enough that each event reaches the page on its own, as a model's do.
EVENT_GAP_S = 0.02

TIME_READS = """
    if (window.__streamWork) return;
    const work = [];
    window.__streamWork = work;
    const realRead = ReadableStreamDefaultReader.prototype.read;
    let resolvedAt = null;
    ReadableStreamDefaultReader.prototype.read = function (...args) {
      if (resolvedAt !== null) {
        void document.body.offsetHeight;
        work.push(performance.now() - resolvedAt);
        resolvedAt = null;
      }
      return realRead.apply(this, args).then((result) => {
        resolvedAt = performance.now();
        if (result.done) {
          const ended = resolvedAt;
          resolvedAt = null;
          setTimeout(() => { void document.body.offsetHeight; work.push(performance.now() - ended); }, 0);
        }
        return result;
      });
    };
"""


def answer_pieces(text, events=EVENTS):
    """TEXT cut into EVENTS pieces of nearly equal length."""
    size = -(-len(text) // events)
    return [text[i:i + size] for i in range(0, len(text), size)]


class StreamingStandIn(StandIn):
    """The stand-in with the service's streamGenerateContent (alt=sse): every answer is the
    given pieces, one event each, EVENT_GAP_S apart, in a chunked reply."""

    def __init__(self, pieces):
        self.pieces = pieces
        super().__init__(answer="".join(pieces))

    def _handler_class(self):
        base = super()._handler_class()
        stand_in = self

        class Handler(base):
            def do_POST(self):
                if not self.path.split("?", 1)[0].endswith(":streamGenerateContent"):
                    return super().do_POST()
                request = self._take()
                self.send_response(200)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Type", "text/event-stream")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for piece in stand_in.pieces:
                    event = f"data: {json.dumps(answer_body(piece))}\r\n\r\n".encode()
                    self.wfile.write(f"{len(event):x}\r\n".encode() + event + b"\r\n")
                    self.wfile.flush()
                    time.sleep(EVENT_GAP_S)
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
                request.answered_at = time.monotonic()

        return Handler


def stream_once(display, cwd, stand_in, question):
    """One streamed answer in a fresh page: the page's work per event (ms), or None when the
    page asked for the whole answer at once instead (a page without streaming)."""
    from page import PageHost  # needs MURMEL_BUILD_DIR, set by the caller

    host = PageHost(display, str(cwd), ["default", "apiBase=" + stand_in.base])
    try:
        host.fence()
        host.run(TIME_READS)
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
