"""Documents in questions: pasted from a file manager (the clipboard holds their addresses,
which the engine reads) or dropped on the popup, shown as tiles beside the field and in the
question's box, sent as their parts, refused with a line each when they are of another type or
not what their names say, and kept in the history through a restart, as their names once the
stored conversation has no room for them."""
import base64
import json
import os
import urllib.parse

from harness.state import read_state, write_state
from test_pictures import drop, keyboard  # noqa: F401 (keyboard is a fixture)

PDF = b"%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n"

TILES = """
    const tray = document.getElementById('attachments');
    return {pending: tray.querySelectorAll('.pending').length,
            tiles: [...tray.querySelectorAll('.attachment .documentTile')].map((t) =>
              [t.querySelector('.documentName').textContent, t.querySelector('.documentSize').textContent]),
            removers: [...tray.querySelectorAll('.document .removeAttachment')].map((b) => b.getAttribute('aria-label')),
            note: tray.querySelector('.attachNote')?.textContent ?? null};
"""

IN_BOXES = """
    return [...document.querySelectorAll('.chatBox .questionDocuments')].map((list) =>
      [...list.querySelectorAll('.documentTile')].map((t) =>
        [t.querySelector('.documentName').textContent, t.querySelector('.documentNote')?.textContent ?? null]));
"""


def uri_list(*paths):
    return "".join("file://" + urllib.parse.quote(str(p)) + "\r\n" for p in paths).encode()


def settled(page, count=None):
    page.wait_for("document.querySelectorAll('#attachments .pending').length === 0")
    if count is not None:
        page.wait_for(f"document.querySelectorAll('#attachments .documentTile').length === {count}")
    return page.run(TILES)


def sent(service, count=1):
    service.wait_for(lambda rs: len([r for r in rs if r.method == "POST"]) >= count)
    return service.generate_requests()[count - 1]


def test_a_pasted_pdf_and_text_file_reach_the_service_as_their_parts_and_come_back(keyboard, service, start_page, tmp_path):
    files = tmp_path / "files"
    files.mkdir()
    (files / "report 2026.pdf").write_bytes(PDF)
    notes = "# Notes\n\nüber alles\n"
    (files / "notes.md").write_text(notes, encoding="utf-8")
    notes_size = len(notes.encode())
    page, keys, type_text, offer = keyboard()
    offer(uri_list(files / "report 2026.pdf", files / "notes.md"), "text/uri-list")
    keys("ctrl+v")
    shown = settled(page, 2)
    assert shown == {"pending": 0, "tiles": [["report 2026.pdf", f"{len(PDF)} bytes"],
                                                           ["notes.md", f"{notes_size} bytes"]],
                     "removers": ["Remove document", "Remove document"], "note": None}
    assert page.js("document.getElementById('chat').value") == "", "the addresses are not pasted as text"
    type_text("what do they say?")
    page.wait_for("document.getElementById('chat').value === 'what do they say?'")
    keys("Return")

    request = sent(service)
    parts = request.json["contents"][-1]["parts"]
    assert parts == [
        {"text": f'<document name="report 2026.pdf" size="{len(PDF)}" type="application/pdf"/>'},
        {"inlineData": {"mimeType": "application/pdf", "data": base64.b64encode(PDF).decode()}},
        {"text": f'<document name="notes.md" size="{notes_size}">\n{notes}\n</document>'},
        {"text": "what do they say?"},
    ]
    assert request.question == "what do they say?"
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    assert page.stores()[-1]["chatHistory"][0] == {"role": "user", "parts": parts}
    assert page.run(TILES)["tiles"] == []
    assert page.run(IN_BOXES) == [[["report 2026.pdf", None], ["notes.md", None]]]
    assert page.js("document.querySelector('.chatBox .userStory').textContent").endswith("You: what do they say?")
    page.close()

    # Kept in the history: shown again after a restart, and sent again with the next question.
    again = start_page()
    again.history_rendered()
    assert again.run(IN_BOXES) == [[["report 2026.pdf", None], ["notes.md", None]]]
    again.ask("and now?")
    assert sent(service, 2).json["contents"][0]["parts"] == parts


def test_each_file_that_is_not_taken_says_why_and_the_others_still_go(keyboard, service, tmp_path):
    files = tmp_path / "files"
    files.mkdir()
    (files / "letter.docx").write_bytes(b"PK\x03\x04" + b"\0" * 40)
    (files / "fake.pdf").write_text("I only look like a PDF")
    (files / "latin1.txt").write_bytes("caf\xe9".encode("latin-1"))
    (files / "nul.csv").write_bytes(b"a,b\n1,\x002\n")
    (files / "good.py").write_text("print('hi')\n")
    os.mkfifo(files / "pipe.txt")
    (files / "folder").mkdir()
    page, keys, type_text, offer = keyboard()
    offer(uri_list(*(files / n for n in ("letter.docx", "fake.pdf", "latin1.txt", "nul.csv", "gone.txt", "pipe.txt",
                                         "folder", "good.py"))) + b"https://example.com/page\r\n", "text/uri-list")
    keys("ctrl+v")
    page.wait_for("(document.querySelector('#attachments .attachNote')?.textContent ?? '').split('\\n').length === 7")
    shown = settled(page, 1)
    assert shown["tiles"] == [["good.py", "12 bytes"]]
    assert sorted(shown["note"].split("\n")) == sorted([
        "Not added: letter.docx is a DOCX file, not a PDF, text, Markdown, CSV or source file.",
        "Not added: fake.pdf is named as a PDF but is none.",
        "Not added: latin1.txt is no plain text (not UTF-8, or it holds NUL characters).",
        "Not added: nul.csv is no plain text (not UTF-8, or it holds NUL characters).",
        "Not added: gone.txt is no longer there.",
        "Not added: pipe.txt is a folder or a device, not a file.",
        "Not added: folder is a folder or a device, not a file.",
    ])

    # Dropped files are judged the same way; a new drop starts the note afresh.
    drop(page, ("data.csv", b"a,b\n1,2\n"), ("scan.pdf", b"\x89PNG not a pdf"), ("archive", b"\x1f\x8b\x08\0\0\0"))
    page.wait_for("document.querySelectorAll('#attachments .documentTile').length === 2 && "
                  "(document.querySelector('#attachments .attachNote')?.textContent ?? '').split('\\n').length === 2")
    shown = settled(page, 2)
    assert shown["tiles"] == [["good.py", "12 bytes"], ["data.csv", "8 bytes"]]
    assert sorted(shown["note"].split("\n")) == [
        "Not added: archive is no plain text (not UTF-8, or it holds NUL characters).",
        "Not added: scan.pdf is named as a PDF but is none.",
    ]

    page.run("document.querySelector('#attachments .document .removeAttachment').click();")
    page.ask("")
    parts = sent(service).json["contents"][-1]["parts"]
    assert parts == [{"text": '<document name="data.csv" size="8">\na,b\n1,2\n\n</document>'}]


def pdf_parts(name, data):
    return [{"text": f'<document name="{name}" size="{len(data)}" type="application/pdf"/>'},
            {"inlineData": {"mimeType": "application/pdf", "data": base64.b64encode(data).decode()}}]


def test_when_documents_outgrow_what_can_be_kept_the_oldest_stay_as_their_names(start_page, service, tmp_path):
    # Eight questions, each with two PDFs of 4 MB as text: more than the 60 MiB the page keeps.
    history = [entry for n in range(8) for entry in (
        {"role": "user", "parts": [*pdf_parts(f"a{n}.pdf", b"%PDF-" + os.urandom(3_000_000)),
                                   *pdf_parts(f"b{n}.pdf", b"%PDF-" + os.urandom(3_000_000)), {"text": f"q{n}"}]},
        {"role": "model", "parts": [{"text": f"r{n}"}]})]
    write_state(tmp_path / "lstr.strg", {"chatHistory": history, "settings": {"apiKey": "k"}})
    page = start_page()
    page.history_rendered()
    assert page.run(IN_BOXES)[0] == [["a0.pdf", None], ["b0.pdf", None]]
    page.ask("one more")
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m), timeout=60)
    page.close()
    assert os.path.getsize(tmp_path / "lstr.strg") <= 64 * 1024 * 1024
    stored = json.loads(read_state(tmp_path / "lstr.strg"))["chatHistory"]
    kept = [sum("inlineData" in p for p in e["parts"]) for e in stored if e["role"] == "user"]
    assert kept == [1, 2, 2, 2, 2, 2, 2, 2, 0]  # the oldest went first
    assert stored[0]["parts"][0] == {"text": f'<document name="a0.pdf" size="3000005" type="application/pdf" kept="no"/>'}
    assert [e["parts"][-1] for e in stored][::2] == [{"text": f"q{n}"} for n in range(8)] + [{"text": "one more"}]

    again = start_page()
    again.history_rendered()
    note = "Not kept: too large for the stored conversation"
    assert again.run(IN_BOXES)[:2] == [[["a0.pdf", note], ["b0.pdf", None]], [["a1.pdf", None], ["b1.pdf", None]]]


def test_what_a_file_manager_and_a_browser_copy_each_paste_as_it_should(keyboard, display, tmp_path):
    from harness.clipboard import ClipboardOwner

    (tmp_path / "plan.txt").write_text("step one\n")
    page, keys, type_text, _ = keyboard()
    # A file manager offers the files' addresses and their paths as text: the file is taken,
    # the path is not typed into the question.
    with ClipboardOwner(display, {"text/uri-list": uri_list(tmp_path / "plan.txt"),
                                  "UTF8_STRING": str(tmp_path / "plan.txt").encode(),
                                  "text/plain": str(tmp_path / "plan.txt").encode()}):
        keys("ctrl+v")
        assert settled(page, 1)["tiles"] == [["plan.txt", "9 bytes"]]
    page.fence()
    assert page.js("document.getElementById('chat').value") == ""
    # A browser offers a link as an address and as text: no file, so the text is pasted.
    with ClipboardOwner(display, {"text/uri-list": b"https://example.com/a?b=1\r\n",
                                  "UTF8_STRING": b"https://example.com/a?b=1", "text/plain": b"https://example.com/a?b=1"}):
        type_text("see ")
        keys("ctrl+v")
        page.wait_for("document.getElementById('chat').value === 'see https://example.com/a?b=1'")
    assert settled(page)["tiles"] == [["plan.txt", "9 bytes"]]
