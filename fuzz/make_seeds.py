#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/ again: typical inputs of each target, so the
fuzzer starts from the shapes the program really sees. The MO files come from msgfmt."""

import os
import pathlib
import struct
import subprocess
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE / "corpus"

SMALL_PO = r'''msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\n"

msgid "What's on your mind?"
msgstr "Was beschäftigt dich?"

msgid "<b>Gemini: </b> Thinking..."
msgstr "<b>Gemini: </b> Denke nach …"

msgid "Line one\nline two"
msgstr "Zeile \"eins\"\nZeile zwei \\ Ende"

msgid "one chat"
msgid_plural "%d chats"
msgstr[0] "ein Chat"
msgstr[1] "%d Chats"

msgctxt "button"
msgid "Send"
msgstr "Senden"
'''


def write(target: str, name: str, data: bytes) -> None:
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


def msgfmt(po_text: str, endianness: str) -> bytes:
    with tempfile.TemporaryDirectory() as tmp:
        po = pathlib.Path(tmp) / "seed.po"
        mo = pathlib.Path(tmp) / "seed.mo"
        po.write_text(po_text, encoding="utf-8")
        subprocess.run(["msgfmt", f"--endianness={endianness}", "-o", str(mo), str(po)], check=True)
        return mo.read_bytes()


def catalogue() -> None:
    write("catalogue", "small-little.mo", msgfmt(SMALL_PO, "little"))
    write("catalogue", "small-big.mo", msgfmt(SMALL_PO, "big"))
    header_only = 'msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n'
    write("catalogue", "header-only.mo", msgfmt(header_only, "little"))
    # No pairs, tables pointing nowhere: must give the empty map without looking at them.
    write("catalogue", "empty.mo", struct.pack("<7I", 0x950412DE, 0, 0, 0xFFFFFFF0, 0xFFFFFFF0, 0, 0))
    de = HERE.parent / "po" / "de.po"
    if de.exists():
        write("catalogue", "de.mo", msgfmt(de.read_text(encoding="utf-8"), "little"))


def page_message() -> None:
    state = '{"chatHistory":[{"role":"user","text":"Hallo <b>"}],"settings":{"theme":"dark"}}'
    messages = {
        "store-state": "store=" + ",".join(str(b) for b in state.encode("utf-8")),
        "store-odd": "store=+7,007,000000255",
        "store-cut": "store=1,2=3",
        "resize-fraction": "resize=300.9,200.2",
        "resize-keep": "resize=0,425",
        "resize-words": "resize=-Infinity,NaN,12",
        "resize-exponent": "resize=1e3,2.5E+2",
        "popout": "popout=",
        "unknown": "Resize=0,10",
    }
    for name, text in messages.items():
        write("page_message", name, text.encode("utf-8"))


def storage_load() -> None:
    # First byte: 0 raw file bytes, 1 the encryption of the rest, 2 that encryption cut short.
    state = '{"chatHistory":[{"role":"model","text":"</script> ü 字 😀"}],"settings":{}}'.encode("utf-8")
    write("storage_load", "good-state", b"\x01" + state)
    write("storage_load", "cut-state", b"\x02" + state)
    write("storage_load", "not-json", b"\x01" + b"undefined")
    write("storage_load", "not-utf8", b"\x01" + b'{"a":"\xff\xfe"}')
    write("storage_load", "raw-blocks", b"\x00" + bytes(range(32)))
    write("storage_load", "raw-empty", b"\x00")
    write("storage_load", "nested-too-deep", b"\x01" + b'{"a":' + b"[" * 520 + b"]" * 520 + b"}")
    # Half of an emoji, as JSON.stringify writes it, beside a whole pair and an escaped backslash.
    write("storage_load", "lone-surrogates", b"\x01" + b'{"t":"\\ud83d x \\\\ud83d \\ud83d\\ude00 \\udc00"}')


def ready_protocol() -> None:
    context = "0123456789abcdef" * 4
    requests = {
        "pointer": f"show pointer {context}\n",
        "position": f"show 120 -3.5 {context}\n",
        "exponent": f"show 1e+300 5e-324 {context}",
        "words": f"show inf nan {context}\n",
        "extra-word": f"show 1 2 3 {context}\n",
        "two-lines": f"show pointer {context}\nshow pointer {context}\n",
        "upper-context": f"show pointer {context.upper()}\n",
        "finding-blank-after-context": f"show 0040000000011800006 1 {context} ",
        "token": f"show pointer {context} token=gnome-shell/murmel/4-0-host_TIME9\n",
        "bad-token": f"show 1 2 {context} token=\n",
    }
    for name, text in requests.items():
        write("show_request", name, text.encode("utf-8"))
    write("show_request", "too-long", f"show {'9' * 200} 1 {context}\n".encode("utf-8"))
    for name, text in {"shown": "shown\n", "hidden": "hidden", "declined": "declined\n",
                       "cr": "shown\r\n", "two": "shown\nshown\n"}.items():
        write("ready_answer", name, text.encode("utf-8"))


def merge_states() -> None:
    def state(questions, settings=b'{"model":"m"}'):
        history = b",".join(b'{"role":"user","parts":[{"text":"%s?"}]},{"role":"model","parts":[{"text":"%s!"}]}'
                            % (q, q) for q in questions)
        return b'{"chatHistory":[' + history + b'],"settings":' + settings + b"}"
    seeds = {
        "each-added-one": [state([b"x"]), state([b"x", b"a"]), state([b"x", b"b"])],
        "deleted-here": [state([b"x", b"y"]), state([b"y"]), state([b"x", b"y", b"b"])],
        "cleared-there": [state([b"x", b"y"]), state([b"x", b"y", b"a"]), state([])],
        "settings-both": [state([], b'{"model":"m","theme":""}'), state([], b'{"model":"m","theme":"dark"}'),
                          state([], b'{"apiKey":"K","model":"m","theme":""}')],
        "unknown-member": [state([]), state([b"a"]), b'{"chatHistory":[],"settings":{"model":"m"},"later":[1,{"x":null}]}'],
        "lone-question": [state([b"x"]), state([b"x"]), b'{"chatHistory":[{"role":"user","parts":[{"text":"q"}]}]}'],
        "half-emoji": [b"undefined", state([b"a"]), state([b"b\\ud83d"])],
        "no-history": [b'{"settings":{}}', b'{"settings":{"model":"n"}}', b'{"settings":{"model":"m"},"x":1}'],
        "deep": [state([]), b'{"x":' + b"[" * 600 + b"]" * 600 + b"}", state([b"b"])],
    }
    for name, parts in seeds.items():
        write("merge_states", name, b"\x00".join(parts))


def assembly() -> None:
    # Byte soup that FuzzedDataProvider cuts into arguments, catalogue texts and a state.
    write("assembly", "ascii", b"murmel\x00dark\x00userName=me\x00settings=1\x00a=b=c" * 3)
    write("assembly", "quotes", b"'\"\\<>&\n\r\t</script><!--" * 4 + b"\xe2\x80\xa8\xe2\x80\xa9")
    write("assembly", "binary", bytes(range(256)))
    write("assembly", "utf8", "é字😀‮".encode("utf-8") * 8)


if __name__ == "__main__":
    os.umask(0o022)
    catalogue()
    page_message()
    storage_load()
    ready_protocol()
    assembly()
    merge_states()
