"""A stand-in for the Gemini API on loopback: generateContent and models.list in the service's
own request and answer format, with CORS as a browser page needs it.

Answers to generateContent come from a queue of Reply objects (or, with none queued, an echo
of the last question). A Reply can wait until the test releases it, so answers can be made
to arrive in any order. Every request is recorded.
"""
import json
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# A 1x1 transparent PNG, for image requests that should never come.
PIXEL = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6300010000000500010d0a2db40000000049454e44ae426082")

BAD_KEY = {"error": {"code": 400, "message": "API key not valid. Please pass a valid API key.",
                     "status": "INVALID_ARGUMENT"}}


def answer_body(text):
    return {"candidates": [{"content": {"parts": [{"text": text}], "role": "model"},
                            "finishReason": "STOP", "index": 0}],
            "usageMetadata": {"promptTokenCount": 1, "candidatesTokenCount": 1, "totalTokenCount": 2}}


class Reply:
    """One answer to a generateContent request: a text, or any status and raw body."""

    def __init__(self, text=None, status=200, body=None, content_type="application/json", hold=False):
        self.status = status
        if body is None:
            body = json.dumps(answer_body(text))
        self.body = body.encode() if isinstance(body, str) else body
        self.content_type = content_type
        self.arrived = threading.Event()
        self._released = threading.Event()
        if not hold:
            self._released.set()

    def release(self):
        self._released.set()


class Request:
    def __init__(self, method, path, query, headers, body):
        self.method = method
        self.path = path
        self.query = query
        self.headers = headers
        self.raw_body = body
        try:
            self.json = json.loads(body) if body else None
        except ValueError:
            self.json = None

    @property
    def key(self):
        return self.query.get("key", [None])[0]

    def __repr__(self):
        return f"<{self.method} {self.path} {self.query}>"


class StandIn:
    def __init__(self):
        self.requests = []
        self.replies = []
        self._queued = []
        self.models = []
        self.models_page_size = 0  # 0: every model on one page
        self.models_status = 200
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        stand_in = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _record(self, body):
                url = urllib.parse.urlsplit(self.path)
                request = Request(self.command, url.path, urllib.parse.parse_qs(url.query, keep_blank_values=True),
                                  {k.lower(): v for k, v in self.headers.items()}, body)
                with stand_in._lock:
                    stand_in.requests.append(request)
                    stand_in._changed.notify_all()
                return request

            def _send(self, status, body, content_type="application/json", extra=()):
                self.send_response(status)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                for name, value in extra:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)

            def do_OPTIONS(self):
                self._record(b"")
                asked = self.headers.get("Access-Control-Request-Headers", "content-type")
                self._send(204, b"", extra=[("Access-Control-Allow-Methods", "GET, POST, OPTIONS"),
                                            ("Access-Control-Allow-Headers", asked),
                                            ("Access-Control-Max-Age", "0")])

            def do_GET(self):
                request = self._record(b"")
                if request.path == "/v1beta/models":
                    return self._models(request)
                if request.path.endswith(".png"):
                    return self._send(200, PIXEL, "image/png")
                self._send(404, json.dumps({"error": {"code": 404, "message": "Not found", "status": "NOT_FOUND"}}).encode())

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                request = self._record(self.rfile.read(length))
                if not (request.path.startswith("/v1beta/models/") and request.path.endswith(":generateContent")):
                    return self._send(404, b'{"error":{"code":404,"message":"Not found","status":"NOT_FOUND"}}')
                with stand_in._lock:
                    reply = stand_in.replies.pop(0) if stand_in.replies else None
                if reply is None:
                    contents = (request.json or {}).get("contents") or [{}]
                    question = ((contents[-1].get("parts") or [{}])[0]).get("text", "")
                    reply = Reply("Echo: " + question)
                reply.arrived.set()
                reply._released.wait(60)
                self._send(reply.status, reply.body, reply.content_type)

            def _models(self, request):
                if stand_in.models_status != 200:
                    return self._send(stand_in.models_status, json.dumps(BAD_KEY).encode())
                models = stand_in.models
                start = int(request.query.get("pageToken", ["0"])[0] or 0)
                size = stand_in.models_page_size or len(models) or 1
                page = {"models": models[start:start + size]}
                if start + size < len(models):
                    page["nextPageToken"] = str(start + size)
                self._send(200, json.dumps(page).encode())

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self._thread.start()

    def queue(self, *replies):
        with self._lock:
            self.replies.extend(replies)
            self._queued.extend(replies)
        return replies[0] if len(replies) == 1 else replies

    def generate_requests(self):
        with self._lock:
            return [r for r in self.requests if r.method == "POST" and r.path.endswith(":generateContent")]

    def requests_to(self, path, method="GET"):
        with self._lock:
            return [r for r in self.requests if r.method == method and r.path == path]

    def wait_for(self, predicate, timeout=10):
        with self._lock:
            if not self._changed.wait_for(lambda: predicate(self.requests), timeout):
                raise AssertionError(f"the stand-in never saw the expected requests: {self.requests}")

    def stop(self):
        for reply in self._queued:
            reply.release()
        self.server.shutdown()
        self.server.server_close()
