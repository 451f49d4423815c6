"""A stand-in for the Gemini API on loopback, for the page tests, the end-to-end tests and the
benchmark: generateContent, streamGenerateContent (alt=sse) and models.list in the service's
own request and answer format, with CORS as a browser page needs it (or, with cors=False,
none at all: no answer names an allowed origin). Every request is recorded.

Which answer a generateContent request gets, first match wins:
  0. for a request of speech (responseModalities AUDIO, as a speech model is asked to read a
     text aloud): `speech`, a Reply, or with none half a second of a tone (speech_body);
  1. `answers[question]`: the answer arranged for that question (the text of the last entry);
  2. the next of the `queue()`d answers, in order;
  3. `answer`, a fixed text for everything else, or with none an echo of the question.
An answer is a shape object that writes itself (`Reply`: a JSON answer, or any status and
raw body; `Stream`: server-sent events as the service streams them); either can be held back
until the test releases it, so answers can be made to arrive in any order, and a Stream can
stop half-way until released. A Reply's text asked for as a stream comes as one event.
"""
import base64
import json
import math
import select
import socket
import struct
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from harness.patience import PATIENCE

# A 1x1 transparent PNG, for image requests that should never come.
PIXEL = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6300010000000500010d0a2db40000000049454e44ae426082")

BAD_KEY = {"error": {"code": 400, "message": "API key not valid. Please pass a valid API key.",
                     "status": "INVALID_ARGUMENT"}}
GENERATE_METHODS = (":generateContent", ":streamGenerateContent")
NOT_FOUND = json.dumps({"error": {"code": 404, "message": "Not found", "status": "NOT_FOUND"}}).encode()


def answer_body(text):
    return {"candidates": [{"content": {"parts": [{"text": text}], "role": "model"},
                            "finishReason": "STOP", "index": 0}],
            "usageMetadata": {"promptTokenCount": 1, "candidatesTokenCount": 1, "totalTokenCount": 2}}


def speech_body(seconds=0.5, rate=24000):
    """A speech model's answer as the service gives it: SECONDS of a tone as raw 16-bit
    little-endian samples at RATE, in one inlineData part named audio/L16."""
    count = int(seconds * rate)
    samples = struct.pack(f"<{count}h", *(int(8000 * math.sin(i * 2 * math.pi * 440 / rate)) for i in range(count)))
    return {"candidates": [{"content": {"parts": [{"inlineData": {"mimeType": f"audio/L16;codec=pcm;rate={rate}",
                                                                   "data": base64.b64encode(samples).decode()}}],
                                        "role": "model"}, "finishReason": "STOP", "index": 0}],
            "usageMetadata": {"promptTokenCount": 5, "candidatesTokenCount": 12, "totalTokenCount": 17}}


def chunk_event(parts, finish=None, **extra):
    """One streamed response object: the candidate's parts, its finishReason (None: none yet)."""
    candidate = {"content": {"parts": parts, "role": "model"}, "index": 0}
    if finish:
        candidate["finishReason"] = finish
    return {"candidates": [candidate], **extra}


USAGE = {"usageMetadata": {"promptTokenCount": 8, "candidatesTokenCount": 5, "totalTokenCount": 13,
                           "thoughtsTokenCount": 40}, "modelVersion": "gemini-2.5-flash"}

# A grounded answer's two sentences (umlauts and an emoji before the second's end) and the
# Search Suggestions sent with it, which hold a script that must never run.
GROUNDED_SENTENCES = ["Bären schlafen im Winter. ", "Sie wachen im März auf 🐻."]
RENDERED_SUGGESTIONS = ('<style>.chip{color:#1f1f1f}@media (prefers-color-scheme: dark){.chip{color:#fff}}</style>'
                        '<div class="container"><a class="chip" href="https://www.google.com/search?q=B%C3%A4r+Schlaf">'
                        'Bär Schlaf</a></div><script>parent.postMessage("suggestions ran", "*");'
                        'window.top.document.title = "suggestions ran";</script>')

# The shapes streamed answers of the real service take, each as its list of events. What the
# page must show of each is the test's business; these are the service's.
SHAPES = {
    # A thinking model: the first part is a thought (never shown), the answer's first part
    # carries a signature, the last event ends it.
    "thinking": [
        chunk_event([{"text": "**Planning** the reply to a greeting", "thought": True}]),
        chunk_event([{"text": "Hello", "thoughtSignature": "CiQBVKhc7v3x9n0yZ2lnbmF0dXJl"}]),
        chunk_event([{"text": " there."}], "STOP", **USAGE),
    ],
    # The ending can come in an event of its own, with no content at all.
    "finish_without_content": [
        chunk_event([{"text": "Done"}]),
        {"candidates": [{"finishReason": "STOP", "index": 0}], **USAGE},
    ],
    "max_tokens": [chunk_event([{"text": "A long answer that"}]), chunk_event([{"text": " runs"}], "MAX_TOKENS", **USAGE)],
    "safety": [
        chunk_event([{"text": "The first words"}]),
        {"candidates": [{"finishReason": "SAFETY", "index": 0, "safetyRatings": [
            {"category": "HARM_CATEGORY_DANGEROUS_CONTENT", "probability": "HIGH", "blocked": True}]}]},
    ],
    "recitation": [{"candidates": [{"finishReason": "RECITATION", "index": 0}], **USAGE}],
    "blocked": [{"promptFeedback": {"blockReason": "PROHIBITED_CONTENT"}, **USAGE}],
    # Refusals with the service's own words: an answer ended early with a finishMessage, and a
    # question blocked with a blockReasonMessage.
    "spii_with_message": [
        chunk_event([{"text": "Her number is"}]),
        {"candidates": [{"finishReason": "SPII", "finishMessage": "Personal data withheld.", "index": 0}], **USAGE},
    ],
    "blocklist_question": [{"promptFeedback": {"blockReason": "BLOCKLIST",
                                               "blockReasonMessage": "The prompt holds blocked terms."}, **USAGE}],
    "language": [{"candidates": [{"finishReason": "LANGUAGE", "index": 0}], **USAGE}],
    "unknown_reason": [chunk_event([{"text": "Some"}]), {"candidates": [{"finishReason": "NEW_REASON_2027", "index": 0}]}],
    # Many streamed answers end with an event whose content holds the role alone.
    "role_only_end": [
        chunk_event([{"text": "All of it."}]),
        {"candidates": [{"content": {"role": "model"}, "finishReason": "STOP", "index": 0}], **USAGE},
    ],
    # A grounded answer (with search) ends with empty content and the sources it used.
    "grounded": [
        chunk_event([{"text": "Grounded in"}]),
        chunk_event([{"text": " the sources."}]),
        {"candidates": [{"content": {}, "finishReason": "STOP", "index": 0, "groundingMetadata": {
            "webSearchQueries": ["sources"], "searchEntryPoint": {"renderedContent": "<div>chips</div>"},
            "groundingChunks": [{"web": {"uri": "https://example.org/source", "title": "example.org"}}],
            "groundingSupports": [{"segment": {"startIndex": 0, "endIndex": 11, "text": "Grounded in"},
                                   "groundingChunkIndices": [0], "confidenceScores": [0.9]}]}}], **USAGE},
    ],
    # Grounded over non-ASCII text: the supports count UTF-8 bytes (each sentence ends where
    # its byte count says), one chunk is hostile (a javascript: address), one support names a
    # chunk that does not exist, and the suggestions bring a script of their own.
    "grounded_unicode": [
        chunk_event([{"text": GROUNDED_SENTENCES[0]}]),
        chunk_event([{"text": GROUNDED_SENTENCES[1]}]),
        {"candidates": [{"content": {"role": "model"}, "finishReason": "STOP", "index": 0, "groundingMetadata": {
            "webSearchQueries": ["Bär Schlaf"],
            "searchEntryPoint": {"renderedContent": RENDERED_SUGGESTIONS},
            "groundingChunks": [
                {"web": {"uri": "https://vertexaisearch.cloud.google.com/grounding-api-redirect/bär", "title": "zoo.example"}},
                {"web": {"uri": "javascript:alert(1)", "title": "<img src=x onerror=alert(1)>"}},
                {"web": {"uri": "https://example.org/winter", "title": "<b>Winter</b> & Schlaf"}}],
            "groundingSupports": [
                {"segment": {"startIndex": 0, "endIndex": len(GROUNDED_SENTENCES[0].rstrip().encode()),
                             "text": GROUNDED_SENTENCES[0].rstrip()}, "groundingChunkIndices": [0, 1, 7]},
                {"segment": {"startIndex": len(GROUNDED_SENTENCES[0].encode()),
                             "endIndex": len("".join(GROUNDED_SENTENCES).encode()),
                             "text": GROUNDED_SENTENCES[1]}, "groundingChunkIndices": [2]}]}}], **USAGE},
    ],
    # Links of the question read by the service: one read, one behind a paywall, one unsafe,
    # one that failed (its address written as markup), told in the last event.
    "url_context": [
        chunk_event([{"text": "Read what I could."}]),
        {"candidates": [{"content": {"role": "model"}, "finishReason": "STOP", "index": 0, "urlContextMetadata": {
            "urlMetadata": [
                {"retrievedUrl": "https://example.org/open", "urlRetrievalStatus": "URL_RETRIEVAL_STATUS_SUCCESS"},
                {"retrievedUrl": "https://news.example/paid", "urlRetrievalStatus": "URL_RETRIEVAL_STATUS_PAYWALL"},
                {"retrievedUrl": "https://bad.example/", "urlRetrievalStatus": "URL_RETRIEVAL_STATUS_UNSAFE"},
                {"retrievedUrl": "https://x.example/<img src=x onerror=alert(1)>",
                 "urlRetrievalStatus": "URL_RETRIEVAL_STATUS_ERROR"}]}}], **USAGE},
    ],
    "empty_text": [chunk_event([{"text": ""}], "STOP", **USAGE)],
    "inline_data_only": [chunk_event([{"inlineData": {"mimeType": "image/png", "data": PIXEL.hex()}}], "STOP", **USAGE)],
    # An answer by a model whose price the page knows ($1.50 a million tokens in, $9.00 out):
    # 1,234 in (1,000 of them cached, still at the input price), 321 out and 100 thinking come
    # to 1234 × 1.5 + 421 × 9 = 5,640 millionths of a dollar.
    "priced": [chunk_event([{"text": "Priced."}], "STOP", modelVersion="gemini-3.5-flash", usageMetadata={
        "promptTokenCount": 1234, "candidatesTokenCount": 321, "thoughtsTokenCount": 100,
        "cachedContentTokenCount": 1000, "totalTokenCount": 1655})],
}

# The service's errors as it sends them, each with its HTTP status (error_reply).
QUOTA_PER_MINUTE = {"error": {
    "code": 429, "message": "You exceeded your current quota, please check your plan and billing details.",
    "status": "RESOURCE_EXHAUSTED", "details": [
        {"@type": "type.googleapis.com/google.rpc.QuotaFailure", "violations": [{
            "quotaMetric": "generativelanguage.googleapis.com/generate_content_free_tier_requests",
            "quotaId": "GenerateRequestsPerMinutePerProjectPerModel-FreeTier",
            "quotaDimensions": {"location": "global", "model": "gemini-flash-latest"}, "quotaValue": "10"}]},
        {"@type": "type.googleapis.com/google.rpc.Help", "links": [
            {"description": "Learn more about Gemini API quotas", "url": "https://ai.google.dev/gemini-api/docs/rate-limits"}]},
        {"@type": "type.googleapis.com/google.rpc.RetryInfo", "retryDelay": "26s"}]}}
QUOTA_PER_DAY = {"error": {
    **QUOTA_PER_MINUTE["error"], "details": [
        {"@type": "type.googleapis.com/google.rpc.QuotaFailure", "violations": [{
            "quotaMetric": "generativelanguage.googleapis.com/generate_content_free_tier_requests",
            "quotaId": "GenerateRequestsPerDayPerProjectPerModel-FreeTier", "quotaValue": "250"}]},
        {"@type": "type.googleapis.com/google.rpc.RetryInfo", "retryDelay": "22s"}]}}
OVERLOADED = {"error": {"code": 503, "message": "The model is overloaded. Please try again later.", "status": "UNAVAILABLE"}}
INPUT_TOO_LONG = {"error": {
    "code": 400, "status": "INVALID_ARGUMENT",
    "message": "The input token count (1200000) exceeds the maximum number of tokens allowed (1048576)."}}


def error_reply(error, **kwargs):
    """The service's error object ERROR as the reply to a request, under its own status."""
    return Reply(status=error["error"]["code"], body=json.dumps(error, indent=2), **kwargs)


def listed_model(name, display, methods=("generateContent", "countTokens"), input_limit=1048576):
    return {"name": "models/" + name, "displayName": display, "supportedGenerationMethods": list(methods),
            "inputTokenLimit": input_limit, "outputTokenLimit": 65536}


# A model list as the service gives it: chat models beside speech, image, video, embedding,
# music and live models, which generate content too (most of them) but cannot chat.
MODEL_LIST = [
    listed_model("gemini-2.5-flash", "Gemini 2.5 Flash"),
    listed_model("gemini-2.5-flash-preview-tts", "Gemini 2.5 Flash Preview TTS", input_limit=8192),
    listed_model("gemini-flash-latest", "Gemini Flash Latest"),
    listed_model("gemini-2.5-flash-image", "Nano Banana", input_limit=32768),
    listed_model("imagen-4.0-generate-001", "Imagen 4", ("predict",), 480),
    listed_model("gemini-embedding-001", "Gemini Embedding 001", ("embedContent", "countTokens"), 2048),
    listed_model("gemini-2.5-pro", "Gemini 2.5 Pro"),
    listed_model("gemini-2.0-flash-live-001", "Gemini 2.0 Flash 001 Live", ("bidiGenerateContent",), 131072),
    listed_model("lyria-realtime-exp", "Lyria Realtime", ("bidiGenerateContent",), 131072),
    listed_model("gemma-3-27b-it", "Gemma 3 27B", input_limit=131072),
]

# What the service sends, bare and without "data:", when it fails in the middle of an answer.
MID_STREAM_ERROR = {"error": {"code": 503, "message": "The model is overloaded. Please try again later.",
                              "status": "UNAVAILABLE"}}


class Reply:
    """One answer to a generateContent request: a text, or any status and raw body.
    `arrived` is set once a request has taken it; with hold=True it is sent only after release()."""

    def __init__(self, text=None, status=200, body=None, content_type="application/json", hold=False):
        self.status = status
        self.text = text if body is None else None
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

    def send(self, handler):
        """Writes this answer as the reply to HANDLER's request, once released."""
        self.arrived.set()
        self._released.wait(60)
        if handler.streaming and self.text is not None:
            return Stream([answer_body(self.text)]).send(handler)
        handler.send(self.status, self.body, self.content_type)


class Stream:
    """A streamed answer as the service sends it for alt=sse: `text/event-stream`, chunked, each
    event one `data:` line and a blank line, with CRLF line ends, `pause` seconds between events.
    hold=True waits for release() before the first event; hold_after=N sends N events, sets
    `holding`, and waits for release() before the rest (with N the number of events, before
    only the ending). end: None ends the body after the last event, "error" sends
    MID_STREAM_ERROR bare after it, "drop" breaks the connection instead of ending the body. `finished` is set once it has written all it will (`broken` tells whether
    the page had gone by then); peer_closed() tells whether the page closes the connection while
    the answer is held back."""

    def __init__(self, events, pause=0.0, hold=False, hold_after=None, end=None):
        self.events = list(events)
        self.pause = pause
        self.hold_after = hold_after
        self.end = end
        self.arrived = threading.Event()
        self.holding = threading.Event()
        self.finished = threading.Event()
        self.broken = False
        self._connection = None
        self._released = threading.Event()
        self._started = threading.Event()
        if not hold:
            self._started.set()

    def release(self):
        self._started.set()
        self._released.set()

    def _hold(self):
        self.holding.set()
        self._released.wait(60)

    def _chunk(self, handler, data):
        handler.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        handler.wfile.flush()

    def peer_closed(self, timeout=PATIENCE):
        """Waits until the page has closed this answer's connection: True once it has, False when
        it is still open after TIMEOUT seconds. Only while the answer is held back."""
        if not self.arrived.wait(timeout):
            return False
        readable, _, _ = select.select([self._connection], [], [], timeout)
        # The request has been read whole: what the socket has to read now is its end.
        return bool(readable) and self._connection.recv(1, socket.MSG_PEEK) == b""

    def send(self, handler):
        self._connection = handler.connection
        self.arrived.set()
        self._started.wait(60)
        try:
            handler.start_stream()
            for n, event in enumerate(self.events):
                if n == self.hold_after:
                    self._hold()
                elif n and self.pause:
                    time.sleep(self.pause)
                self._chunk(handler, b"data: " + json.dumps(event, separators=(",", ":")).encode() + b"\r\n\r\n")
            if self.hold_after == len(self.events):
                self._hold()
            if self.end == "error":
                self._chunk(handler, json.dumps(MID_STREAM_ERROR, indent=2).encode() + b"\n")
            if self.end == "drop":
                # Half a chunk, then the end of the connection: a body that ends mid-chunk is
                # broken however leniently it is read.
                handler.wfile.write(b"40\r\ndata: {")
                handler.wfile.flush()
                handler.close_connection = True
                handler.connection.shutdown(socket.SHUT_RDWR)
            else:
                self._chunk(handler, b"")
        except OSError:
            self.broken = True
            handler.close_connection = True
        finally:
            self.finished.set()


class Request:
    """One request as the stand-in saw it. `target` is the path with its query as sent;
    `answered_at` the time.monotonic() at which its answer had been written, or None."""

    def __init__(self, method, target, headers, body):
        url = urllib.parse.urlsplit(target)
        self.method = method
        self.target = target
        self.path = url.path
        self.query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        self.headers = headers
        self.raw_body = body
        self.answered_at = None
        try:
            self.json = json.loads(body) if body else None
        except ValueError:
            self.json = None

    @property
    def key(self):
        return self.query.get("key", [None])[0]

    @property
    def header_key(self):
        """The key sent in the service's own header, or None."""
        return self.headers.get("x-goog-api-key")

    def _last_parts(self):
        contents = (self.json or {}).get("contents") if isinstance(self.json, dict) else None
        last = contents[-1] if isinstance(contents, list) and contents and isinstance(contents[-1], dict) else {}
        parts = last.get("parts")
        return [p for p in parts if isinstance(p, dict)] if isinstance(parts, list) else []

    @property
    def asks_for_speech(self):
        """Whether the request asks for speech (generationConfig.responseModalities AUDIO)."""
        config = (self.json or {}).get("generationConfig") if isinstance(self.json, dict) else None
        modalities = config.get("responseModalities") if isinstance(config, dict) else None
        return isinstance(modalities, list) and "AUDIO" in modalities

    @property
    def question(self):
        """The text of the last entry of a generateContent request: its first text part that
        is no document's (its pictures and documents come before it), "" when it has none."""
        texts = [p["text"] for p in self._last_parts()
                 if "text" in p and not (isinstance(p["text"], str) and p["text"].startswith("<document "))]
        return texts[0] if texts and isinstance(texts[0], str) else ""

    @property
    def pictures(self):
        """The pictures of the last entry, in order, as (mimeType, bytes) pairs."""
        found = []
        for part in self._last_parts():
            inline = part.get("inlineData")
            if isinstance(inline, dict):
                found.append((inline.get("mimeType"), base64.b64decode(inline.get("data", ""))))
        return found

    def __repr__(self):
        return f"<{self.method} {self.path} {self.query}>"


class StandIn:
    """The service on a free loopback port (`base`) until stop().

    answer: the fixed text of every answer not arranged otherwise; None echoes the question.
    models: what models.list offers, `models_page_size` to a page (0: all on one page);
    a `models_status` other than 200 refuses the list as a bad key does, and
    `models_refused_from` (a model's place in the list) refuses every page from the one it starts.
    cacheable: every answer says a browser may keep it (Cache-Control and an ETag), as a
    service's answers might, to show what the page's web engine writes to disk."""

    def __init__(self, answer=None, models=(), cors=True):
        self.answer = answer
        self.speech = None
        self.cors = cors
        self.answers = {}
        self.models = list(models)
        self.models_page_size = 0
        self.models_status = 200
        self.models_refused_from = None
        self.cacheable = False
        self.requests = []
        self._queue = []
        self._given = []  # every Reply arranged, so that stop() can release the held ones
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), self._handler_class())
        self.server.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self._thread.start()

    # ---- arranging answers

    def queue(self, *replies):
        """Queues answers for the next questions that have none of their own; returns the one
        Reply given, or all of them."""
        with self._lock:
            self._queue.extend(replies)
            self._given.extend(replies)
        return replies[0] if len(replies) == 1 else replies

    def answer_to(self, question, reply):
        """Answers QUESTION, whenever it is asked, with REPLY (a Reply or a text)."""
        reply = reply if isinstance(reply, (Reply, Stream)) else Reply(reply)
        with self._lock:
            self.answers[question] = reply
            self._given.append(reply)
        return reply

    def _reply_for(self, request):
        if request.asks_for_speech:
            return self.speech or Reply(body=json.dumps(speech_body()))
        with self._lock:
            if request.question in self.answers:
                return self.answers[request.question]
            if self._queue:
                return self._queue.pop(0)
        return Reply(self.answer if self.answer is not None else "Echo: " + request.question)

    # ---- what it saw

    def generate_requests(self):
        """The requests for an answer, streamed or in one piece (speech not among them)."""
        with self._lock:
            return [r for r in self.requests if r.method == "POST" and r.path.endswith(GENERATE_METHODS)
                    and not r.asks_for_speech]

    def speech_requests(self):
        """The requests for speech: answers to be read aloud."""
        with self._lock:
            return [r for r in self.requests if r.method == "POST" and r.path.endswith(GENERATE_METHODS) and r.asks_for_speech]

    def requests_to(self, path, method="GET"):
        with self._lock:
            return [r for r in self.requests if r.method == method and r.path == path]

    def wait_for(self, predicate, timeout=PATIENCE):
        """Waits until predicate(requests) holds."""
        with self._lock:
            if not self._changed.wait_for(lambda: predicate(self.requests), timeout):
                raise AssertionError(f"the stand-in never saw the expected requests: {self.requests}")

    def stop(self):
        with self._lock:
            given = list(self._given)
        for reply in given:
            reply.release()
        self.server.shutdown()
        self.server.server_close()

    # ---- the service's side

    def _record(self, request):
        with self._lock:
            self.requests.append(request)
            self._changed.notify_all()

    def _models(self, request):
        if self.models_status != 200:
            return self.models_status, json.dumps(BAD_KEY).encode()
        start = int(request.query.get("pageToken", ["0"])[0] or 0)
        if self.models_refused_from is not None and start >= self.models_refused_from:
            return 500, json.dumps(MID_STREAM_ERROR).encode()
        size = self.models_page_size or len(self.models) or 1
        page = {"models": self.models[start:start + size]}
        if start + size < len(self.models):
            page["nextPageToken"] = str(start + size)
        return 200, json.dumps(page).encode()

    def _handler_class(self):
        stand_in = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            # An answer goes out in several small writes (head, events, the chunked end):
            # with Nagle's rule each would wait for the peer's delayed acknowledgement.
            disable_nagle_algorithm = True

            def log_message(self, *args):
                pass

            def _take(self):
                length = int(self.headers.get("Content-Length", "0") or 0)
                request = Request(self.command, self.path, {k.lower(): v for k, v in self.headers.items()},
                                  self.rfile.read(length) if length else b"")
                stand_in._record(request)
                return request

            streaming = False

            def _allow_origin(self):
                if stand_in.cors:
                    self.send_header("Access-Control-Allow-Origin", "*")

            def start_stream(self):
                self.send_response(200)
                self._allow_origin()
                self.send_header("Content-Type", "text/event-stream")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()

            def send(self, status, body, content_type="application/json", extra=()):
                self.send_response(status)
                self._allow_origin()
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                for name, value in extra:
                    self.send_header(name, value)
                if stand_in.cacheable:
                    self.send_header("Cache-Control", "private, max-age=300")
                    self.send_header("ETag", f'"{len(stand_in.requests)}"')
                self.end_headers()
                self.wfile.write(body)
                self.wfile.flush()

            def do_OPTIONS(self):
                self._take()
                asked = self.headers.get("Access-Control-Request-Headers", "content-type")
                allowed = [("Access-Control-Allow-Methods", "GET, POST, OPTIONS"),
                           ("Access-Control-Allow-Headers", asked)] if stand_in.cors else []
                self.send(204, b"", extra=[*allowed, ("Access-Control-Max-Age", "0")])

            def do_GET(self):
                request = self._take()
                if request.path == "/v1beta/models":
                    return self.send(*stand_in._models(request))
                if request.path.endswith(".png"):
                    return self.send(200, PIXEL, "image/png")
                self.send(404, NOT_FOUND)

            def do_POST(self):
                request = self._take()
                if not (request.path.startswith("/v1beta/models/") and request.path.endswith(GENERATE_METHODS)):
                    return self.send(404, NOT_FOUND)
                self.streaming = request.path.endswith(":streamGenerateContent") and request.query.get("alt") == ["sse"]
                stand_in._reply_for(request).send(self)
                request.answered_at = time.monotonic()

        return Handler
