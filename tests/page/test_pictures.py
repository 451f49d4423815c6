"""Pictures in questions: pasted with real keys from the X clipboard or dropped on the popup,
shown beside the field and in the question's box, sent as inlineData parts before the text,
made smaller when too large, refused with a reason when they are no picture the service reads,
and kept in the history through a restart."""
import base64
import json
import os
import struct
import subprocess
import time
import zlib

import pytest

from harness.patience import PATIENCE
from harness.state import read_state, write_state

# A 1x1 lossless WebP.
WEBP = base64.b64decode("UklGRhoAAABXRUJQVlA4TA0AAAAvAAAAEAcQERGIiP4HAA==")


def png(width, height, noise=False):
    """A PNG of width by height: a gradient, or (noise) random pixels, which do not compress."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    if noise:
        rows = b"".join(b"\x00" + os.urandom(width * 3) for _ in range(height))
    else:
        row = lambda y: b"\x00" + bytes(v for x in range(width) for v in ((x * 7) % 256, (y * 3) % 256, 90))
        rows = b"".join(row(y) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))


def heic(size, width=4032, height=3024):
    """The start of a HEIC file (its ftyp box, and the size property its meta box gives) padded
    to size: a type the web engine cannot draw."""
    ispe = struct.pack(">I", 20) + b"ispe" + b"\0\0\0\0" + struct.pack(">II", width, height)
    return (struct.pack(">I", 24) + b"ftypheic" + b"\0\0\0\0" + b"mif1heic"
            + struct.pack(">I", 12 + len(ispe)) + b"meta\0\0\0\0" + ispe).ljust(size, b"\0")


def png_header(width, height):
    """A PNG's signature and header chunk, declaring width by height, and no pixels at all."""
    data = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", len(data)) + b"IHDR" + data
            + struct.pack(">I", zlib.crc32(b"IHDR" + data)) + b"\0" * 64)


def picture_size(mime_type, data):
    """Width and height of a PNG or JPEG."""
    if mime_type == "image/png":
        return struct.unpack(">II", data[16:24])
    at = 2
    while at < len(data):
        marker, length = data[at + 1], struct.unpack(">H", data[at + 2:at + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            height, width = struct.unpack(">HH", data[at + 5:at + 9])
            return width, height
        at += 2 + length
    raise AssertionError("no frame in the JPEG")


DROP = """
    const dt = new DataTransfer();
    for (const [name, data] of %s) {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      dt.items.add(new File([bytes], name));
    }
    for (const type of ['dragenter', 'dragover', 'drop']) {
      const event = new DragEvent(type, {dataTransfer: dt, bubbles: true, cancelable: true});
      document.querySelector('.wrapper.home').dispatchEvent(event);
      if (!event.defaultPrevented && type !== 'dragenter') return 'not taken: ' + type;
    }
    return 'taken';
"""

TRAY = """
    const tray = document.getElementById('attachments');
    return {hidden: tray.hidden, pending: tray.querySelectorAll('.pending').length,
            shown: [...tray.querySelectorAll('.attachment')].map((a) => a.querySelector('img, .unshown')?.className || null),
            removers: [...tray.querySelectorAll('.removeAttachment')].map((b) => [b.title, b.getAttribute('aria-label')]),
            note: tray.querySelector('.attachNote')?.textContent ?? null};
"""


def drop(page, *files):
    files = [[name, base64.b64encode(data).decode()] for name, data in files]
    assert page.run(DROP % json.dumps(files)) == "taken"


def tray_when_ready(page, timeout=PATIENCE):
    # Every picture read, and every thumbnail decoded or, where the engine cannot draw it,
    # replaced by its tile (that happens on the image's error event, after the reading).
    page.wait_for("document.querySelectorAll('#attachments .pending').length === 0 && "
                  "[...document.querySelectorAll('#attachments img.thumbnail')]"
                  ".every((i) => i.complete && i.naturalWidth > 0)", timeout)
    return page.run(TRAY)


def sent_pictures(service, count=1):
    service.wait_for(lambda rs: len([r for r in rs if r.method == "POST"]) >= count)
    return service.generate_requests()[count - 1]


@pytest.fixture
def keyboard(display, start_page):
    """A page with its window focused, and a way to press keys and own the clipboard."""
    owners = []

    def start(*args):
        page = start_page(*args)
        env = display.env()
        windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(page.proc.pid)],
                                 env=env, capture_output=True, text=True, check=True).stdout.split()
        subprocess.run(["xdotool", "windowfocus", "--sync", windows[0]], env=env, check=True)
        page.wait_for("document.activeElement.id === 'chat'")

        def keys(*names):
            subprocess.run(["xdotool", "key", "--delay", "10", *names], env=env, check=True)

        def type_text(text):
            subprocess.run(["xdotool", "type", "--delay", "10", text], env=env, check=True)

        def offer(data, target):
            owner = subprocess.Popen(["xclip", "-selection", "clipboard", "-t", target, "-i", "-quiet"], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            owners.append(owner)
            owner.stdin.write(data)
            owner.stdin.close()
            deadline = time.monotonic() + PATIENCE
            while target not in subprocess.run(["xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"], env=env,
                                               capture_output=True, text=True).stdout.split():
                assert time.monotonic() < deadline, "xclip never offered the picture"
                time.sleep(0.05)

        return page, keys, type_text, offer

    yield start
    for owner in owners:
        owner.kill()
        owner.wait()


def test_a_pasted_screenshot_goes_before_the_question_and_comes_back_after_a_restart(keyboard, service, start_page):
    page, keys, type_text, offer = keyboard()
    type_text("what is ")
    offer(png(300, 200), "image/png")
    keys("ctrl+v")
    type_text("this?")  # the caret stayed in the field, where it was
    shown = tray_when_ready(page)
    assert shown == {"hidden": False, "pending": 0, "shown": ["thumbnail"], "removers": [["Remove picture", "Remove picture"]],
                     "note": None}
    # Every key reached the field (the last ones may still be on their way when xdotool returns).
    page.wait_for("document.activeElement.id === 'chat' && document.getElementById('chat').value === 'what is this?'")

    keys("Return")
    request = sent_pictures(service)
    parts = request.json["contents"][-1]["parts"]
    assert [list(p) for p in parts] == [["inlineData"], ["text"]]
    assert request.question == "what is this?"
    [(mime_type, data)] = request.pictures
    assert (mime_type, picture_size(mime_type, data)) == ("image/png", (300, 200))
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    assert page.stores()[-1]["chatHistory"] == [{"role": "user", "parts": parts},
                                                {"role": "model", "parts": [{"text": "Echo: what is this?"}]}]
    assert page.run(TRAY)["hidden"] is True
    in_box = "[...document.querySelectorAll('.chatBox .userStory .questionPictures img')].map((i) => [i.naturalWidth, i.alt])"
    assert page.js(in_box) == [[300, "Picture"]]
    assert page.js("document.querySelector('.chatBox .userStory').textContent") == "You: what is this?"
    page.close()

    # Kept in the history: shown again, and sent again with the next question.
    again = start_page()
    again.wait_for("document.querySelector('.questionPictures img')?.complete")
    assert again.js(in_box) == [[300, "Picture"]]
    again.ask("and now?")
    later = sent_pictures(service, 2)
    assert later.json["contents"][0]["parts"] == parts and later.pictures == []


def test_dropped_files_are_scaled_kept_or_refused_each_with_its_reason(start_page, service):
    page = start_page()
    wide, noisy = png(2000, 1000), png(1100, 1000, noise=True)
    assert len(noisy) > 3_000_000
    drop(page, ("wide.png", wide), ("noisy.png", noisy), ("tiny.webp", WEBP), ("phone.heic", heic(5000)))
    assert tray_when_ready(page)["shown"] == ["thumbnail", "thumbnail", "thumbnail", "thumbnail unshown"]

    refusals = [
        (("anim.gif", b"GIF89a\x01\x00\x01\x00\x00\x00\x00;"), "Not added: anim.gif is no PNG, JPEG, WebP, HEIC or HEIF picture."),
        (("notes.png", b"%PDF-1.7\n" * 10), "Not added: notes.png is no PNG, JPEG, WebP, HEIC or HEIF picture."),
        (("broken.png", png_header(10, 10)[:-64] + b"garbage" * 20), "Not added: broken.png could not be read as a picture."),
        (("huge.heic", heic(3_000_001)), "Not added: huge.heic is larger than 3 MB and cannot be made smaller here."),
        # Refused by what their headers declare, before anything decodes them.
        (("bomb.png", png_header(20000, 20000)), "Not added: bomb.png has more than 50 megapixels."),
        (("bomb.heic", heic(5000, 10000, 10000)), "Not added: bomb.heic has more than 50 megapixels."),
        (("nosize.heic", heic(5000)[:24].ljust(5000, b"\0")), "Not added: nosize.heic could not be read as a picture."),
    ]
    for file, line in refusals:
        drop(page, file)
        seen = tray_when_ready(page)
        assert (len(seen["shown"]), seen["note"]) == (4, line)

    page.ask("compare")
    request = sent_pictures(service)
    sent = [(mime_type, len(data), picture_size(mime_type, data) if mime_type != "image/heic" and mime_type != "image/webp"
             else data) for mime_type, data in request.pictures]
    assert [s[0] for s in sent] == ["image/jpeg", "image/jpeg", "image/webp", "image/heic"]
    assert sent[0][2] == (1568, 784)  # the long side down to 1,568 pixels
    assert sent[1][2] == (1100, 1000) and sent[1][1] <= 3_000_000  # as large, but in fewer bytes
    assert sent[2][2] == WEBP and sent[3][2] == heic(5000)  # small enough: as they were
    assert request.question == "compare"
    assert page.run(TRAY) == {"hidden": True, "pending": 0, "shown": [], "removers": [], "note": None}


def test_a_removed_picture_is_not_sent_and_pictures_alone_make_a_question(start_page, service):
    page = start_page()
    drop(page, ("a.png", png(10, 10)), ("b.png", png(20, 10)))
    tray_when_ready(page)
    page.run("document.querySelector('#attachments .removeAttachment').click();")
    assert page.run(TRAY)["shown"] == ["thumbnail"]
    assert page.js("document.activeElement.id") == "chat"
    page.ask("")
    request = sent_pictures(service)
    assert [list(p) for p in request.json["contents"][-1]["parts"]] == [["inlineData"]]
    assert [picture_size(t, d) for t, d in request.pictures] == [(20, 10)]


def test_a_question_sent_while_its_picture_is_made_smaller_waits_for_it(start_page, service):
    page = start_page()
    drop(page, ("wide.png", png(3000, 2000)))
    # The picture is most likely still being scaled when Enter comes.
    sent_at_once = page.run("""
        const field = document.getElementById('chat');
        field.value = 'wait for me';
        field.dispatchEvent(new KeyboardEvent('keypress', {key: 'Enter', bubbles: true, cancelable: true}));
        return [field.value, document.querySelectorAll('#attachments .attachment').length];
    """)
    assert sent_at_once == ["", 0]  # the field and the tray are ready for the next question at once
    request = sent_pictures(service)
    assert request.question == "wait for me"
    assert [picture_size(t, d) for t, d in request.pictures] == [(1568, 1045)]
    assert page.js("document.querySelectorAll('.chatBox').length") == 1


def test_ten_large_pictures_are_saved_and_read_back(start_page, service, tmp_path):
    pictures = [{"inlineData": {"mimeType": "image/jpeg", "data": base64.b64encode(os.urandom(3_000_000)).decode()}}
                for _ in range(10)]
    history = [{"role": "user", "parts": [*pictures, {"text": "ten"}]}, {"role": "model", "parts": [{"text": "seen"}]}]
    write_state(tmp_path / "lstr.strg", {"chatHistory": history, "settings": {"apiKey": "k"}})
    page = start_page()
    assert page.js("document.querySelectorAll('.questionPictures > *').length") == 10
    page.ask("still there?")
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m), timeout=60)
    page.close()
    stored = json.loads(read_state(tmp_path / "lstr.strg"))
    assert stored["chatHistory"][:2] == history and len(stored["chatHistory"]) == 4
    assert sent_pictures(service).json["contents"][0] == history[0]


def test_when_pictures_outgrow_what_can_be_kept_the_oldest_make_room(start_page, service, tmp_path):
    picture = lambda: {"inlineData": {"mimeType": "image/jpeg", "data": base64.b64encode(os.urandom(3_000_000)).decode()}}
    # Sixteen pictures of 4 MB each as text: more than the 60 MiB the page keeps.
    history = [entry for n in range(8) for entry in (
        {"role": "user", "parts": [picture(), picture(), {"text": f"q{n}"}]}, {"role": "model", "parts": [{"text": f"a{n}"}]})]
    write_state(tmp_path / "lstr.strg", {"chatHistory": history, "settings": {"apiKey": "k"}})
    page = start_page()
    page.ask("one more")
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m), timeout=60)
    page.close()
    assert os.path.getsize(tmp_path / "lstr.strg") <= 64 * 1024 * 1024
    stored = json.loads(read_state(tmp_path / "lstr.strg"))["chatHistory"]
    kept = [sum("inlineData" in p for p in e["parts"]) for e in stored if e["role"] == "user"]
    assert kept == [1, 2, 2, 2, 2, 2, 2, 2, 0]  # the oldest went first; every question stayed
    assert stored[0]["parts"][0] == history[0]["parts"][1]
    assert [e["parts"][-1] for e in stored][::2] == [{"text": f"q{n}"} for n in range(8)] + [{"text": "one more"}]
    again = start_page()  # and the next start reads it
    again.history_rendered()
    assert again.js("document.querySelectorAll('.chatBox').length") == 9
