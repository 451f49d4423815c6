"""Copy buttons: the page's own buttons post "copy=" with exactly the code of a block or the
Markdown of an answer, say so for a moment, and nothing an answer holds can post it."""
import json

from harness.stand_in import Reply
from harness.state import history_of, write_state

CODE_ONE = "def f(x):\n\treturn x == '<tag>' and x != \"=\"  # ✓\n\n  trailing  "
CODE_TWO = "a = b\n=c"
ANSWER = "\n".join([
    "Use `inline = code` and:",
    "",
    "```python",
    CODE_ONE,
    "```",
    "",
    "    " + CODE_TWO.replace("\n", "\n    "),
    "",
    "Done *now*.",
])

BUTTONS = """
    const area = document.getElementById(%s);
    const box = area.closest('.chatBox');
    return {code: area.querySelectorAll('pre > .copyCode').length,
            inline: area.querySelectorAll('p .copyCode').length,
            answer: box.querySelectorAll('.invDel > .copyAnswer').length,
            codeText: [...area.querySelectorAll('pre > code')].map((c) => c.textContent)};
"""


def copies(page):
    return [m[len("copy="):] for m in page.fence() if m.startswith("copy=")]


def click_copy(page, box, selector, index=0):
    return page.run(f"""
        const button = document.getElementById({json.dumps(box)}).closest('.chatBox').querySelectorAll({json.dumps(selector)})[{index}];
        button.click();
        return {{label: button.textContent, icon: button.querySelectorAll('svg').length}};
    """)


def test_the_buttons_post_exactly_the_code_and_the_markdown(start_page, service):
    service.queue(Reply(ANSWER))
    page = start_page()
    box = page.ask("code please")["box"]
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    seen = page.run(BUTTONS % json.dumps(box))
    assert (seen["code"], seen["inline"], seen["answer"]) == (2, 0, 1)
    assert seen["codeText"] == [CODE_ONE + "\n", CODE_TWO + "\n"]  # the buttons add no text to the code

    said = click_copy(page, box, "pre > .copyCode", 0)
    assert said == {"label": "Copied", "icon": 0}
    click_copy(page, box, "pre > .copyCode", 1)
    click_copy(page, box, ".invDel > .copyAnswer")
    assert copies(page) == [CODE_ONE, CODE_TWO, ANSWER]
    page.wait_for(f"document.getElementById('{box}').querySelector('.copyCode svg') !== null")


def test_restored_answers_have_their_buttons_and_empty_or_failed_answers_none(start_page, service, tmp_path):
    write_state(tmp_path / "lstr.strg", {"chatHistory": history_of(("old", ANSWER), ("empty", "")), "settings": {"apiKey": "k"}})
    service.queue(Reply(status=400, body="{}"))
    page = start_page()
    failed = page.ask("fails")["box"]
    page.wait_for(f"document.getElementById('{failed}').textContent.startsWith('Gemini')")
    boxes = [b["areaId"] for b in page.boxes()]
    counts = [page.run(BUTTONS % json.dumps(b))["answer"] for b in boxes]
    assert counts == [1, 0, 0]
    click_copy(page, boxes[0], "pre > .copyCode", 1)
    click_copy(page, boxes[0], ".invDel > .copyAnswer")
    assert copies(page) == [CODE_TWO, ANSWER]


def test_nothing_in_an_answer_can_post_copy(start_page, service):
    hostile = "\n".join([
        "<button onclick=\"window.ipc.postMessage('copy=markup')\">press</button>",
        "[a link](javascript:window.ipc.postMessage('copy=link'))",
        "<a href=\"#\" onclick=\"window.ipc.postMessage('copy=anchor')\">anchor</a>",
        "<img src=\"x.png\" onerror=\"window.ipc.postMessage('copy=image')\">",
        "[data](data:text/html,<script>window.ipc.postMessage('copy=data')</script>)",
        "",
        "```html",
        "<button class=\"copyCode\" onclick=\"window.ipc.postMessage('copy=code')\">x</button>",
        "```",
    ])
    service.queue(Reply(hostile))
    page = start_page()
    box = page.ask("be nasty")["box"]
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    clicked = page.run(f"""
        const area = document.getElementById('{box}');
        const ours = [...area.querySelectorAll('.copyCode')];
        const others = [...area.querySelectorAll('*')].filter((e) => !ours.some((b) => b.contains(e)));
        for (const element of others) element.click();
        return {{clicked: others.length, ours: ours.length,
                 handlers: others.filter((e) => [...e.attributes].some((a) => a.name.startsWith('on'))).length,
                 links: [...area.querySelectorAll('a')].map((a) => a.getAttribute('href'))}};
    """)
    assert clicked["clicked"] > 5 and clicked["ours"] == 1 and clicked["handlers"] == 0
    assert clicked["links"] == []  # neither a javascript: nor a data: address becomes a link
    assert copies(page) == []
    click_copy(page, box, "pre > .copyCode")
    assert copies(page) == ["<button class=\"copyCode\" onclick=\"window.ipc.postMessage('copy=code')\">x</button>"]
