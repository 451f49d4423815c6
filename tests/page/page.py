"""Drives page_host: starts the chat page in the program's web view and talks to it."""
import json
import os
import subprocess
import threading
import time

BUILD_DIR = os.environ.get("MURMEL_BUILD_DIR", "")
HOST = os.path.join(BUILD_DIR, "tests", "page", "page_host")
KEY = os.environ.get("MURMEL_STORAGE_KEY", "")
IV = os.environ.get("MURMEL_STORAGE_IV", "")


class PageError(Exception):
    """A script run in the page threw."""


def _openssl(data, decrypt):
    command = ["openssl", "enc", "-aes-256-cbc", "-K", KEY.encode().hex(), "-iv", IV.encode().hex()]
    if decrypt:
        command.append("-d")
    return subprocess.run(command, input=data, capture_output=True, check=True).stdout


def write_state(path, state):
    """Writes a storage file as the program would, from a state object or a raw JSON text."""
    text = state if isinstance(state, (str, bytes)) else json.dumps(state, separators=(",", ":"))
    with open(path, "wb") as f:
        f.write(_openssl(text.encode() if isinstance(text, str) else text, decrypt=False))


def read_state(path):
    with open(path, "rb") as f:
        return _openssl(f.read(), decrypt=True).decode()


def decode_store(message):
    """The state text a "store=" message carries."""
    assert message.startswith("store="), message
    return bytes(int(b) for b in message[len("store="):].split(",")).decode()


class PageHost:
    def __init__(self, display, cwd, args=(), lang="C", extra_env=None):
        env = display.env(LANG=lang, MURMEL_STORAGE_KEY=KEY, MURMEL_STORAGE_IV=IV)
        env.pop("LC_ALL", None)
        env.update(extra_env or {})
        self._stderr = open(os.path.join(cwd, "page_host.stderr"), "w+")
        self.proc = subprocess.Popen([HOST, *args], cwd=cwd, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self._stderr, text=True, bufsize=1)
        self.messages = []
        self._replies = {}
        self._loaded = threading.Event()
        self._lock = threading.Condition()
        self._next_id = 0
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        if not self._loaded.wait(30):
            self.close()
            raise RuntimeError("the page did not load: " + self.stderr())

    def _read(self):
        for line in self.proc.stdout:
            try:
                event = json.loads(line)
            except ValueError:
                continue  # the web engine's own chatter
            with self._lock:
                if "message" in event:
                    self.messages.append(event["message"])
                elif "reply" in event:
                    self._replies[event["reply"]] = event
                elif "loaded" in event:
                    self._loaded.set()
                self._lock.notify_all()
        with self._lock:
            self._lock.notify_all()

    def stderr(self):
        self._stderr.flush()
        self._stderr.seek(0)
        return self._stderr.read()

    def _command(self, timeout, **command):
        with self._lock:
            self._next_id += 1
            ident = self._next_id
        self.proc.stdin.write(json.dumps({"id": ident, **command}) + "\n")
        self.proc.stdin.flush()
        with self._lock:
            if not self._lock.wait_for(lambda: ident in self._replies or self.proc.poll() is not None, timeout):
                raise TimeoutError(f"no reply to {command}")
            if ident not in self._replies:
                raise RuntimeError("page_host ended: " + self.stderr())
            reply = self._replies.pop(ident)
        if "error" in reply:
            raise PageError(reply["error"])
        return reply["result"]

    def run(self, body, timeout=15):
        """Runs BODY as an async function in the page and returns its (awaited) result."""
        return self._command(timeout, run=body)

    def js(self, expression):
        return self.run(f"return ({expression});")

    def snapshot(self, path):
        return self._command(30, snapshot=str(path))

    def wait_messages(self, predicate, timeout=10):
        """Waits until predicate(messages) holds; returns the messages."""
        with self._lock:
            if not self._lock.wait_for(lambda: predicate(self.messages), timeout):
                raise AssertionError(f"page messages never matched: {self.messages}")
            return list(self.messages)

    def wait_for(self, expression, timeout=10):
        """Waits until a page expression is true."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.js(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"never true in the page: {expression}")
            time.sleep(0.05)

    def stores(self):
        """Every state the page has saved so far, as parsed objects, in order."""
        with self._lock:
            return [json.loads(decode_store(m)) for m in self.messages if m.startswith("store=")]

    def settle(self, delay=0.3):
        """Gives messages already posted time to arrive (they travel apart from replies)."""
        self.js("true")
        time.sleep(delay)

    def ask(self, question):
        """Types a question into the chat field and presses Enter (as key events)."""
        return self.run(f"""
            const field = document.getElementById('chat');
            field.value = {json.dumps(question)};
            const ev = new KeyboardEvent('keypress', {{key: 'Enter', bubbles: true, cancelable: true}});
            field.dispatchEvent(ev);
            return {{prevented: ev.defaultPrevented, left: field.value,
                     box: document.getElementById('context').lastElementChild.getAttribute('ai-id')}};
        """)

    def boxes(self):
        """The chat boxes as the user sees them, with their exchange positions."""
        return self.run("""
            return [...document.getElementById('context').children].map((box) => {
              const area = box.querySelector(':scope > .aiStory');
              return {id: box.getAttribute('ai-id'), areaId: area.id,
                      question: box.querySelector('.userStory').textContent,
                      answer: area.textContent, answerHtml: area.innerHTML,
                      q: area.getAttribute('q-id'), a: area.getAttribute('answ-id')};
            });
        """)

    def click(self, selector):
        return self.run(f"document.querySelector({json.dumps(selector)}).click();")

    def delete_box(self, box_id):
        """Clicks the delete button inside the chat box with that id."""
        return self.run(f"""
            const box = [...document.querySelectorAll('.chatBox')].find((b) => b.getAttribute('ai-id') === {json.dumps(box_id)});
            box.querySelector('.invDel button').click();
        """)

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._stderr.close()


def exchange(question, answer):
    """One question and its answer as history entries."""
    return [{"role": "user", "parts": [{"text": question}]},
            {"role": "model", "parts": [{"text": answer}]}]


def history_of(*pairs):
    return [entry for q, a in pairs for entry in exchange(q, a)]


def compact(value):
    """JSON text as the page writes it: no blanks, non-ASCII kept."""
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)
