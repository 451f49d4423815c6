"""Drives page_host: starts the chat page in the program's web view and talks to it."""
import json
import os
import subprocess
import threading
import time

from harness.patience import PATIENCE
from harness.state import decode_store, storage_settings

BUILD_DIR = os.path.abspath(os.environ["MURMEL_BUILD_DIR"]) if os.environ.get("MURMEL_BUILD_DIR") else ""
HOST = os.path.join(BUILD_DIR, "tests", "page", "page_host")

# Posted from the page through the channel its own messages take, which delivers in order. A
# turn of the task queue first lets what the page had already queued (timers, image loads and
# their error handlers) run.
FENCE = """
    const turn = () => new Promise((resolve) => setTimeout(resolve, 0));
    await turn();
    await Promise.all([...document.images].filter((i) => !i.complete).map((i) => new Promise((resolve) => {
      i.addEventListener('load', resolve, {once: true});
      i.addEventListener('error', resolve, {once: true});
    })));
    await turn();
    window.ipc.postMessage(%s);
"""

# Wraps fetch so that every answer the page asks for from now on is read once more, from a
# clone: when that copy has been read to its end, so has the page's, and a turn of the task
# queue later the page has handled it. The page gets the very promise fetch gave.
WATCH_ANSWERS = """
    if (window.__answersRead) return;
    const reads = [];
    const realFetch = window.fetch;
    window.fetch = function (...args) {
      const answer = realFetch.apply(this, args);
      reads.push(answer.then((response) => response.clone().arrayBuffer()).catch(() => undefined)
          .then(() => new Promise((resolve) => setTimeout(resolve, 0))));
      return answer;
    };
    window.__answersRead = async () => {
      for (let seen = -1; seen !== reads.length;) {
        seen = reads.length;
        await Promise.all(reads);
      }
    };
"""

FENCE_PREFIX = "fence="
CARD_PREFIX = "card="

# For PAGE_HOST_PRELUDE: the page hands each slice of its background history rendering to
# window.replayPacer, which holds them until the test runs them (run_slices).
HOLD_SLICES = "window.heldSlices = []; window.replayPacer = (slice) => window.heldSlices.push(slice);"


# Before any test prelude: each page module's exports as globals, so that a test calls the
# page's functions by name (build-page.mjs hands them to window.pageModuleExports). A name the
# window has already is left alone, and so is the second module to export a name. The prelude's
# script element takes itself off, so the page holds the scripts of its own alone.
EXPOSE_MODULES = """document.currentScript.remove();
window.pageModuleExports = (path, exports) => {
  for (const [name, value] of Object.entries(exports)) if (!(name in window)) window[name] = value;
};
"""


class PageError(Exception):
    """A script run in the page threw."""


class PageHost:
    def __init__(self, display, cwd, args=(), lang="C", extra_env=None, prefix=()):
        """prefix: a command that runs the host (setpriv, to run it as another user)."""
        key, iv = storage_settings()
        env = display.env(LANG=lang, MURMEL_STORAGE_KEY=key, MURMEL_STORAGE_IV=iv)
        env.pop("LC_ALL", None)
        env.update(extra_env or {})
        env["PAGE_HOST_PRELUDE"] = EXPOSE_MODULES + env.get("PAGE_HOST_PRELUDE", "")
        self._stderr = open(os.path.join(cwd, "page_host.stderr"), "w+")
        self.proc = subprocess.Popen([*prefix, HOST, *args], cwd=cwd, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self._stderr, text=True, bufsize=1)
        self._env = env
        self.messages = []
        self.menus = []
        self.cards = []  # each card height the page told, in order (apart from `messages`)
        self.prefer_dark = []  # each value GTK's dark preference was set to, in order
        self._fences = set()
        self._next_fence = 0
        self._replies = {}
        self._loaded = threading.Event()
        self._lock = threading.Condition()
        self._next_id = 0
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        if not self._loaded.wait(PATIENCE):
            self.close()
            raise RuntimeError("the page did not load: " + self.stderr())

    def _read(self):
        for line in self.proc.stdout:
            try:
                event = json.loads(line)
            except ValueError:
                continue  # the web engine's own chatter
            with self._lock:
                if "message" in event and event["message"].startswith(FENCE_PREFIX):
                    self._fences.add(event["message"])
                elif "message" in event and event["message"].startswith(CARD_PREFIX):
                    self.cards.append(int(event["message"][len(CARD_PREFIX):]))
                elif "message" in event:
                    self.messages.append(event["message"])
                elif "reply" in event:
                    self._replies[event["reply"]] = event
                elif "context_menu" in event:
                    self.menus.append(event["context_menu"])
                elif "prefer_dark" in event:
                    self.prefer_dark.append(event["prefer_dark"])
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

    def run(self, body, timeout=PATIENCE):
        """Runs BODY as an async function in the page and returns its (awaited) result."""
        return self._command(timeout, run=body)

    def js(self, expression):
        return self.run(f"return ({expression});")

    def snapshot(self, path):
        return self._command(PATIENCE, snapshot=str(path))

    def download(self, url, timeout=PATIENCE):
        """Starts a download of URL as the context menu would; returns how it ended."""
        return self._command(timeout, download=url)

    def window_id(self):
        """The X id of the page host's window (the one titled "Murmel")."""
        out = subprocess.run(["xdotool", "search", "--sync", "--all", "--pid", str(self.proc.pid), "--name", "^Murmel$"],
                             env=self._env, check=True, capture_output=True, text=True, timeout=PATIENCE).stdout
        return int(out.split()[0])

    def stale_pixels(self, scratch):
        """How many pixels of the window as the X server shows it differ from the page's own
        picture of itself (a snapshot written into SCRATCH, a directory): whatever the screen
        still shows of an earlier state. The see-through parts are black on a server without
        a compositor, as a snapshot's transparent pixels are once their alpha is applied."""
        from Xlib import X
        from Xlib import display as xdisplay
        from harness.png import read_rgba

        path = os.path.join(str(scratch), "snapshot.png")
        connection = xdisplay.Display(self._env["DISPLAY"])
        try:
            window = connection.create_resource_object("window", self.window_id())
            size = window.get_geometry()
            screen = window.get_image(0, 0, size.width, size.height, X.ZPixmap, 0xFFFFFFFF).data
        finally:
            connection.close()
        self.snapshot(path)
        width, height, picture = read_rgba(path)
        if (width, height) != (size.width, size.height):
            return width * height
        differing = 0
        for i in range(0, width * height * 4, 4):
            r, g, b, a = picture[i:i + 4]
            if (abs(r * a // 255 - screen[i + 2]) > 16 or abs(g * a // 255 - screen[i + 1]) > 16
                    or abs(b * a // 255 - screen[i]) > 16):
                differing += 1
        return differing

    def left_click(self, x, y, timeout=PATIENCE):
        """Clicks at X, Y of the view with the X server's own pointer."""
        subprocess.run(["xdotool", "search", "--sync", "--all", "--pid", str(self.proc.pid), "--name", "^Murmel$",
                        "mousemove", "--window", "%1", str(round(x)), str(round(y)), "click", "1"],
                       env=self._env, check=True, capture_output=True, timeout=timeout)

    def click_element(self, selector):
        """Clicks the middle of the first element SELECTOR names, as a person would."""
        x, y = self.run(f"""
            const r = document.querySelector({json.dumps(selector)}).getBoundingClientRect();
            return [r.left + r.width / 2, r.top + r.height / 2];
        """)
        self.left_click(x, y)

    def type_keys(self, text, timeout=PATIENCE):
        """Types TEXT with the X server's keyboard. Without a window manager the keys go to the
        window under the pointer, so the pointer goes into the window first: it may have
        shrunk from under it."""
        subprocess.run(["xdotool", "mousemove", "--window", str(self.window_id()), "5", "5",
                        "type", "--delay", "20", text], env=self._env, check=True, capture_output=True, timeout=timeout)

    def key(self, name, timeout=PATIENCE):
        """Presses the key NAME (xdotool's names) on the X server's keyboard."""
        subprocess.run(["xdotool", "key", name], env=self._env, check=True, capture_output=True, timeout=timeout)

    def right_click(self, x, y, timeout=PATIENCE):
        """Right-clicks at X, Y of the view with the X server's own pointer (the view fills the
        window). Each menu the program lets through lands in `menus` as its stock action ids."""
        subprocess.run(["xdotool", "search", "--sync", "--all", "--pid", str(self.proc.pid), "--name", "^Murmel$",
                        "mousemove", "--window", "%1", str(round(x)), str(round(y)), "click", "3"],
                       env=self._env, check=True, capture_output=True, timeout=timeout)

    def press(self, *keys, timeout=PATIENCE):
        """Presses KEYS (xdotool's names, like "Tab" or "shift+Tab") in turn on the real keyboard
        of the X server. The view's window gets the input focus first, and the keys go only once
        the page knows it has it: a focus that arrives after a key would move the page's focus."""
        xdotool = ["xdotool", "search", "--sync", "--all", "--pid", str(self.proc.pid), "--name", "^Murmel$"]
        if not self.js("document.hasFocus()"):
            subprocess.run([*xdotool, "windowfocus", "--sync", "%1"], env=self._env, check=True,
                           capture_output=True, timeout=timeout)
            self.wait_for("document.hasFocus()", timeout)
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], env=self._env, check=True,
                       capture_output=True, timeout=timeout)

    def wait_menus(self, count, timeout=PATIENCE):
        """Waits until COUNT context menus have come; returns all that came."""
        with self._lock:
            if not self._lock.wait_for(lambda: len(self.menus) >= count, timeout):
                raise AssertionError(f"only these context menus came: {self.menus}")
            return list(self.menus)

    def wait_messages(self, predicate, timeout=PATIENCE):
        """Waits until predicate(messages) holds; returns the messages."""
        with self._lock:
            if not self._lock.wait_for(lambda: predicate(self.messages), timeout):
                raise AssertionError(f"page messages never matched: {self.messages}")
            return list(self.messages)

    def wait_for(self, expression, timeout=PATIENCE):
        """Waits until a page expression is true."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.js(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"never true in the page: {expression}")
            time.sleep(0.05)

    def wait_answered(self, path, timeout=PATIENCE):
        """Waits until the answer to a request the page made for PATH has arrived in full (the
        page's resource timing lists it only then); the page has seen its status by then."""
        return self.wait_for("performance.getEntriesByType('resource').some((e) => "
                             f"new URL(e.name).pathname === {json.dumps(path)} && e.responseEnd > 0)", timeout)

    def stores(self):
        """Every state the page has saved so far, as parsed objects, in order."""
        with self._lock:
            return [json.loads(decode_store(m)) for m in self.messages if m.startswith("storeText=")]

    def fence(self, timeout=PATIENCE):
        """Returns once every message the page posted before now has arrived (they travel apart
        from replies), so that a count of them afterwards is final; returns the messages.

        Before it posts, the page runs what it had already queued and lets its images finish
        loading; answers still on their way are not waited for (see answers_handled())."""
        with self._lock:
            self._next_fence += 1
            mark = f"{FENCE_PREFIX}{self._next_fence}"
        self.run(FENCE % json.dumps(mark), timeout)
        with self._lock:
            if not self._lock.wait_for(lambda: mark in self._fences or self.proc.poll() is not None, timeout):
                raise TimeoutError(f"the fence {mark} never came back")
            if mark not in self._fences:
                raise RuntimeError("page_host ended: " + self.stderr())
            return list(self.messages)

    def history_rendered(self, timeout=PATIENCE):
        """Waits until the stored history is shown in full: the conversation is no longer busy
        and the code rendered before the first frame has its colours."""
        return self.wait_for("document.getElementById('context').getAttribute('aria-busy') !== 'true'"
                             " && !document.querySelector('#context code[data-plain]')", timeout)

    def run_slices(self, count=None):
        """Under HOLD_SLICES: runs COUNT held slices of the history rendering in turn (with None,
        until none is left, the ones they hand on included); returns how many are held now."""
        return self.run(f"""
            for (let n = 0; window.heldSlices.length > 0 && ({json.dumps(count)} === null || n < {json.dumps(count)}); n++) {{
              window.heldSlices.shift()();
            }}
            return window.heldSlices.length;
        """)

    def watch_answers(self):
        """Tracks every request the page makes from now on, for answers_handled()."""
        self.run(WATCH_ANSWERS)

    def answers_handled(self, timeout=PATIENCE):
        """Waits until each request tracked since watch_answers() has been answered in full
        (or has failed) and the page has handled the answer."""
        self.run("await window.__answersRead();", timeout)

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
            return [...document.querySelectorAll('#context .chatBox')].map((box) => {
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


def assert_places_right(page):
    """Each box's places name its own question and answer in the page's history."""
    history = page.js("storage.chatHistory")
    for box in page.boxes():
        q, a = int(box["q"]), int(box["a"])
        assert (history[q]["role"], "You: " + history[q]["parts"][0]["text"]) == ("user", box["question"])
        assert (a, history[a]["role"]) == (q + 1, "model")
