"""The settings view: what it shows, what leaving it saves, themes, settings mode, pop-out and
the models the service lists."""
import json

import pytest

from harness.page import PageHost
from harness.stand_in import MODEL_LIST
from harness.state import encode_store, history_of, write_state
from test_translation import install_catalogue

# The service's current aliases: the models of older names have been shut down.
BUILT_IN = [
    ["gemini-flash-latest", "Gemini Flash (latest)"],
    ["gemini-flash-lite-latest", "Gemini Flash-Lite (latest)"],
    ["gemini-pro-latest", "Gemini Pro (latest)"],
]
# What MODEL_LIST offers to chat with, in its order.
CHAT_MODELS = [["gemini-2.5-flash", "Gemini 2.5 Flash"], ["gemini-flash-latest", "Gemini Flash Latest"],
               ["gemini-2.5-pro", "Gemini 2.5 Pro"], ["gemma-3-27b-it", "Gemma 3 27B"]]

SETTINGS_VIEW = """
    return {home: document.querySelector('.wrapper.home').style.display,
            settings: document.querySelector('.wrapper.settings').style.display,
            settingsShown: getComputedStyle(document.querySelector('.wrapper.settings')).display,
            body: document.body.className,
            apiKey: document.getElementById('apiKey').value,
            apiKeyType: document.getElementById('apiKey').type,
            model: document.getElementById('aiModel').value,
            modelLabel: (document.getElementById('aiModel').selectedOptions[0] || {}).textContent,
            theme: document.getElementById('theme').selectedIndex === -1 ? null : document.getElementById('theme').value};
"""


def models(page):
    return page.run("return [...document.getElementById('aiModel').options].map((o) => [o.value, o.textContent]);")


def test_first_start_shows_the_defaults_and_saves_nothing(start_page):
    page = start_page(key=None)
    page.fence()
    assert page.run(SETTINGS_VIEW) == {"home": "", "settings": "", "settingsShown": "none", "body": "default",
                                       "apiKey": "", "apiKeyType": "password", "model": "gemini-flash-latest",
                                       "modelLabel": "Gemini Flash (latest)", "theme": "default"}
    assert models(page) == BUILT_IN
    assert page.js("document.activeElement.id") == "chat"
    assert page.messages == []


def test_leaving_the_settings_view_saves_them_in_order_and_keeps_the_theme_for_the_next_start(start_page):
    page = start_page()
    page.click("#settings")
    page.fence()
    view = page.run(SETTINGS_VIEW)
    assert (view["home"], view["settings"]) == ("none", "block")
    # Opening saves nothing; the window takes the settings view's height.
    assert [m.split("=")[0] for m in page.messages] == ["resize"]
    del page.messages[:]

    page.run("""
        document.getElementById('apiKey').value = 'key-1';
        document.getElementById('aiModel').value = 'gemini-pro-latest';
        document.getElementById('theme').value = 'dark';
    """)
    page.click("#closeSettings")
    page.wait_messages(lambda m: len(m) >= 2)
    assert page.messages[0] == encode_store(
        '{"chatHistory":[],"settings":{"apiKey":"key-1","model":"gemini-pro-latest","theme":"dark"}}')
    assert page.messages[1].startswith("resize=0,")
    view = page.run(SETTINGS_VIEW)
    assert (view["home"], view["settings"], view["body"]) == ("block", "none", "dark")

    page.ask("with the new settings")
    page.wait_messages(lambda m: len(m) >= 3)
    page.close()
    again = start_page()
    assert again.run(SETTINGS_VIEW)["body"] == "dark"
    assert (again.run(SETTINGS_VIEW)["apiKey"], again.run(SETTINGS_VIEW)["model"]) == ("key-1", "gemini-pro-latest")


def test_the_new_key_and_model_serve_the_next_request(start_page, service):
    page = start_page()
    page.click("#settings")
    page.run("document.getElementById('apiKey').value = 'fresh'; document.getElementById('aiModel').value = 'gemini-pro-latest';")
    page.click("#closeSettings")
    page.ask("hello")
    service.wait_for(lambda rs: any(r.method == "POST" for r in rs))
    request = service.generate_requests()[0]
    assert (request.path, request.header_key, request.key) == ("/v1beta/models/gemini-pro-latest:streamGenerateContent", "fresh", None)


@pytest.mark.parametrize("launch_theme, stored, body", [
    ("dark", "light", "light"),
    ("light", "dark", "dark"),
    ("dark", "", "dark"),
    ("light", None, "light"),
    ("default", None, "default"),
    ("nonsense", "dark", "nonsense dark"),
])
def test_a_stored_theme_wins_over_the_launch_theme(start_page, tmp_path, launch_theme, stored, body):
    settings = {"model": "gemini-1.5-flash"}
    if stored is not None:
        settings["theme"] = stored
    write_state(tmp_path / "lstr.strg", {"chatHistory": [], "settings": settings})
    page = start_page(launch_theme)
    view = page.run(SETTINGS_VIEW)
    assert view["body"] == body
    # With none stored, the list shows the theme the page has from the engine.
    assert view["theme"] == (stored or launch_theme)


def test_leaving_without_a_theme_stores_an_empty_theme(start_page):
    page = start_page("dark", key=None)
    page.click("#settings")
    page.click("#closeSettings")
    page.wait_messages(lambda m: m)
    assert page.stores()[-1]["settings"] == {"apiKey": "", "model": "gemini-flash-latest", "theme": ""}
    page.close()
    assert start_page("dark").run(SETTINGS_VIEW)["body"] == "dark"


def test_dark_theme_colours(start_page):
    colours = """
        const hidden = document.querySelector('#closeSettings svg path');
        return {panel: getComputedStyle(document.querySelector('.wrapper.home')).backgroundColor,
                field: getComputedStyle(document.getElementById('chat')).backgroundColor,
                floppy: getComputedStyle(hidden).fill};
    """
    assert start_page("dark").run(colours) == {"panel": "rgb(28, 28, 30)", "field": "rgb(44, 44, 46)",
                                               "floppy": "rgb(142, 142, 147)"}
    assert start_page("light").run(colours) == {"panel": "rgb(255, 255, 255)", "field": "rgb(242, 242, 247)",
                                                "floppy": "rgb(0, 0, 0)"}


@pytest.mark.parametrize("history, before", [
    ([], []),
    (history_of(("q0", "a0"), ("q1", "a1")), ["resize", "resize"]),
])
def test_settings_mode_pops_out_then_asks_for_595(start_page, tmp_path, history, before):
    write_state(tmp_path / "lstr.strg", {"chatHistory": history, "settings": {}})
    page = start_page("default", "settings=1")
    page.fence()
    assert [m.split("=")[0] for m in page.messages] == before + ["popout", "resize"]
    assert page.messages[-2:] == ["popout=", "resize=0,595"]
    view = page.run(SETTINGS_VIEW)
    assert (view["home"], view["settings"], view["body"]) == ("none", "block", "default popout")
    assert page.js("document.activeElement.id") == "apiKey"  # typing goes to the first setting


def test_an_empty_settings_variable_is_no_settings_mode(start_page):
    page = start_page("default", "settings=")
    page.fence()
    assert page.messages == []
    assert page.run(SETTINGS_VIEW)["settingsShown"] == "none"


def test_the_popout_button_pops_out_without_a_size_request(start_page):
    page = start_page()
    page.click("#popout")
    page.click("#popout")
    page.fence()
    assert page.messages == ["popout=", "popout="]
    assert page.js("document.body.className") == "default popout"
    assert page.js("getComputedStyle(document.querySelector('.wrapper.home')).borderBottomLeftRadius") == "0px"


def test_with_a_key_the_models_to_chat_with_replace_the_built_in_ones(start_page, service, tmp_path):
    service.models = MODEL_LIST
    service.models_page_size = 6  # two pages: the list is followed to its end
    write_state(tmp_path / "lstr.strg", {"chatHistory": [], "settings": {
        "apiKey": "list-key", "model": "gemini-exp-1206", "theme": "light"}})
    page = start_page()
    page.wait_for("[...document.getElementById('aiModel').options].some((o) => o.value === 'gemma-3-27b-it')")
    # No speech, image, video, embedding, music or live model; the stored choice nobody lists
    # any more stays, marked.
    assert models(page) == CHAT_MODELS + [["gemini-exp-1206", "gemini-exp-1206 (no longer offered)"]]
    assert page.run(SETTINGS_VIEW)["model"] == "gemini-exp-1206"
    list_requests = service.requests_to("/v1beta/models")
    assert [(r.query.get("pageSize"), r.query.get("pageToken", [""])[0]) for r in list_requests] == [
        (["1000"], ""), (["1000"], "6")]
    assert all((r.header_key, r.key) == ("list-key", None) for r in list_requests)
    page.fence()
    assert page.messages == []  # nothing is saved behind the user's back

    # Opening the settings view does not fetch the list a second time for the same key.
    page.watch_answers()
    page.click("#settings")
    page.answers_handled()
    page.fence()
    assert len(service.requests_to("/v1beta/models")) == 2

    page.run("document.getElementById('aiModel').value = 'gemini-2.5-flash';")
    page.click("#closeSettings")
    page.wait_messages(lambda m: m)
    assert page.stores()[-1]["settings"]["model"] == "gemini-2.5-flash"
    page.ask("hi")
    service.wait_for(lambda rs: any(r.method == "POST" for r in rs))
    assert service.generate_requests()[0].path == "/v1beta/models/gemini-2.5-flash:streamGenerateContent"


def test_a_later_page_that_fails_keeps_the_models_of_the_pages_before(start_page, service, tmp_path):
    service.models = MODEL_LIST
    service.models_page_size = 3
    service.models_refused_from = 6
    write_state(tmp_path / "lstr.strg", {"chatHistory": [], "settings": {"apiKey": "k", "model": "gemini-pro-latest"}})
    page = start_page()
    page.wait_for("[...document.getElementById('aiModel').options].some((o) => o.value === 'gemini-2.5-flash')")
    assert models(page) == [["gemini-2.5-flash", "Gemini 2.5 Flash"], ["gemini-flash-latest", "Gemini Flash Latest"],
                            ["gemini-pro-latest", "Gemini Pro (latest) (no longer offered)"]]
    assert [r.query.get("pageToken", [""])[0] for r in service.requests_to("/v1beta/models")] == ["", "3", "6"]


def test_a_stored_listed_model_gets_its_listed_label(start_page, service, tmp_path):
    service.models = MODEL_LIST
    write_state(tmp_path / "lstr.strg", {"chatHistory": [], "settings": {"apiKey": "k", "model": "gemini-2.5-pro"}})
    page = start_page()
    page.wait_for("document.getElementById('aiModel').selectedOptions[0].textContent === 'Gemini 2.5 Pro'")
    assert [v for v, _ in models(page)].count("gemini-2.5-pro") == 1


def test_without_a_key_nothing_is_listed_until_one_is_entered(start_page, service):
    service.models = MODEL_LIST
    page = start_page(key=None)
    page.watch_answers()
    page.click("#settings")
    page.answers_handled()
    page.fence()
    assert service.requests_to("/v1beta/models") == []
    page.run("""
        const field = document.getElementById('apiKey');
        field.value = ' typed-key\\n';
        field.dispatchEvent(new Event('change'));
    """)
    page.wait_for("[...document.getElementById('aiModel').options].some((o) => o.value === 'gemini-2.5-flash')")
    assert [(r.header_key, r.key) for r in service.requests_to("/v1beta/models")] == [("typed-key", None)]
    assert page.run(SETTINGS_VIEW)["model"] == "gemini-flash-latest"
    assert models(page) == CHAT_MODELS


def test_a_refused_list_leaves_the_built_in_models(start_page, service, tmp_path):
    service.models = MODEL_LIST
    service.models_status = 400
    write_state(tmp_path / "lstr.strg", {"chatHistory": [], "settings": {"apiKey": "bad", "model": "gemini-1.5-pro"}})
    page = start_page()
    service.wait_for(lambda rs: any(r.path == "/v1beta/models" for r in rs))
    page.wait_answered("/v1beta/models")
    page.fence()
    assert models(page) == BUILT_IN + [["gemini-1.5-pro", "gemini-1.5-pro"]]
    assert page.run(SETTINGS_VIEW)["model"] == "gemini-1.5-pro"


def test_a_stored_state_without_a_model_keeps_the_select_empty_when_models_arrive(start_page, service, tmp_path):
    service.models = MODEL_LIST
    write_state(tmp_path / "lstr.strg", {"chatHistory": [], "settings": {"apiKey": "k"}})
    page = start_page()
    page.wait_for("[...document.getElementById('aiModel').options].some((o) => o.value === 'gemini-2.5-flash')")
    assert models(page) == CHAT_MODELS
    assert page.js("document.getElementById('aiModel').selectedIndex") == -1
    page.click("#settings")
    page.click("#closeSettings")
    page.wait_messages(lambda m: m)
    assert page.stores()[-1]["settings"] == {"apiKey": "k", "model": "", "theme": ""}


DESKTOP_LOOK = """
    return {dark: matchMedia('(prefers-color-scheme: dark)').matches, body: document.body.className,
            panel: getComputedStyle(document.querySelector('.wrapper.home')).backgroundColor,
            field: getComputedStyle(document.getElementById('chat')).backgroundColor,
            header: getComputedStyle(document.querySelector('.wrapper.home > .actions')).backgroundColor};
"""
DARK_LOOK = {"panel": "rgb(28, 28, 30)", "field": "rgb(44, 44, 46)", "header": "rgb(28, 28, 30)"}
LIGHT_LOOK = {"panel": "rgb(255, 255, 255)", "field": "rgb(242, 242, 247)", "header": "rgb(255, 255, 255)"}


def test_default_is_offered_stored_and_follows_the_desktop_while_dark_and_light_stay(display, service, start_page, tmp_path):
    page = start_page("dark")
    assert page.run("return [...document.getElementById('theme').options].map((o) => [o.value, o.textContent]);") == [
        ["dark", "Dark"], ["light", "Light"], ["default", "Default"]]
    page.click("#settings")
    page.run("document.getElementById('theme').value = 'default';")
    page.click("#closeSettings")
    page.wait_messages(lambda m: m)
    assert page.stores()[-1]["settings"]["theme"] == "default"
    page.close()

    # GTK_THEME=Adwaita:dark makes the web engine report a desktop that prefers dark.
    for stored, desktop_dark, look in [("default", False, LIGHT_LOOK), ("default", True, DARK_LOOK),
                                       ("light", True, LIGHT_LOOK), ("dark", False, DARK_LOOK)]:
        write_state(tmp_path / "lstr.strg", {"chatHistory": [], "settings": {"theme": stored}})
        host = PageHost(display, str(tmp_path), ["dark", "apiBase=" + service.base],
                        extra_env={"GTK_THEME": "Adwaita:dark"} if desktop_dark else {})
        try:
            seen = host.run(DESKTOP_LOOK)
        finally:
            host.close()
        assert (seen.pop("dark"), seen.pop("body"), seen) == (desktop_dark, stored, look), (stored, desktop_dark)


def test_standing_instructions_are_kept_and_sent_with_every_question_unless_blank(start_page, service, tmp_path):
    write_state(tmp_path / "lstr.strg", {"chatHistory": [], "settings": {"apiKey": "k", "model": "gemini-1.5-pro", "later": 1}})
    page = start_page()
    assert page.js("document.getElementById('systemInstructionText').textContent") == "Instructions for Gemini"
    assert page.js("document.getElementById('systemInstruction').value") == ""
    page.ask("without")

    rule = "Answer in German.\n  Keep it short. "
    page.click("#settings")
    page.run(f"document.getElementById('systemInstruction').value = {json.dumps(rule)};")
    page.click("#closeSettings")
    page.wait_messages(lambda m: any(s.startswith("storeText=") for s in m))
    assert list(page.stores()[-1]["settings"].items()) == [
        ("apiKey", "k"), ("model", "gemini-1.5-pro"), ("theme", ""), ("systemInstruction", rule), ("later", 1)]
    page.ask("with")

    page.click("#settings")
    page.run("document.getElementById('systemInstruction').value = ' \\n\\t ';")
    page.click("#closeSettings")
    page.ask("blank")
    service.wait_for(lambda rs: len([r for r in rs if r.method == "POST"]) == 3)
    sent = {r.question: r.json for r in service.generate_requests()}
    assert "systemInstruction" not in sent["without"] and "systemInstruction" not in sent["blank"]
    assert sent["with"]["systemInstruction"] == {"parts": [{"text": rule}]}
    assert list(sent["with"]) == ["contents", "systemInstruction"]  # the history is sent as before

    page.close()
    again = start_page()  # what was written last is shown again, blanks and all
    assert again.js("document.getElementById('systemInstruction').value") == " \n\t "


# The engine's theme, the one chosen in the settings, the body's class and the panel's colour
# at once, while the view is still open, and after leaving it.
@pytest.mark.parametrize("launch_theme, chosen, body, colour", [
    ("default", "dark", "dark", "rgb(28, 28, 30)"),
    ("dark", "light", "light", "rgb(255, 255, 255)"),
    ("light", "default", "default", "rgb(255, 255, 255)"),
    ("dark", "", "dark", "rgb(28, 28, 30)"),  # no choice: the engine's theme
])
def test_a_theme_chosen_applies_at_once(start_page, launch_theme, chosen, body, colour):
    page = start_page(launch_theme)
    page.click("#settings")
    page.run(f"""
        const select = document.getElementById('theme');
        select.value = {chosen!r};
        select.dispatchEvent(new Event('change', {{bubbles: true}}));
    """)
    looks = "[document.body.className, getComputedStyle(document.querySelector('.wrapper.settings')).backgroundColor]"
    assert page.js(looks) == [body, colour]
    page.click("#closeSettings")
    assert page.js(looks.replace(".wrapper.settings", ".wrapper.home")) == [body, colour]



# What of the settings view does not show whole: the view scrolls, a text runs onto a second
# line or past its box, or a list's widest choice is wider than the list (its arrow included).
CUT = """
    const view = document.querySelector('.wrapper.settings');
    const cut = [];
    if (view.scrollHeight > view.clientHeight || view.scrollWidth > view.clientWidth) {
      cut.push(`the view scrolls: ${view.scrollWidth}x${view.scrollHeight} in ${view.clientWidth}x${view.clientHeight}`);
    }
    for (const el of view.querySelectorAll('.actions > p, label, #howTo')) {
      const range = document.createRange();
      range.selectNodeContents(el);
      const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
      if (lines !== 1 || el.scrollWidth > el.clientWidth + 1) cut.push(`${el.textContent}: ${lines} lines`);
      const box = el.getBoundingClientRect(), panel = view.getBoundingClientRect();
      if (box.right > panel.right || box.bottom > panel.bottom) cut.push(`${el.textContent}: outside the panel`);
    }
    const measure = document.createElement('canvas').getContext('2d');
    const kArrow = 24;
    for (const select of view.querySelectorAll('select')) {
      measure.font = getComputedStyle(select).font;
      for (const option of select.options) {
        const width = measure.measureText(option.textContent).width;
        if (width + kArrow > select.clientWidth) cut.push(`${option.textContent}: ${Math.ceil(width)} px in ${select.clientWidth}`);
      }
    }
    const theme = document.getElementById('theme');
    if (theme.selectedIndex < 0) cut.push('the theme list shows no choice');
    return cut;
"""


@pytest.mark.parametrize("lang", ["de", "fr", "es", "en"])
@pytest.mark.parametrize("how", ["settings mode", "gear"])
def test_every_setting_shows_whole_at_the_settings_view_size(start_page, tmp_path, lang, how):
    if lang != "en":
        install_catalogue(str(tmp_path), lang)
    if how == "settings mode":
        page = start_page("default", "settings=1", lang=f"{lang}_{lang.upper()}.UTF-8")
        page.wait_for("innerHeight === 595")
    else:
        page = start_page(lang=f"{lang}_{lang.upper()}.UTF-8")
        page.click("#settings")
        asked = int(page.wait_messages(lambda m: m)[-1].split(",")[1])
        page.wait_for(f"innerHeight === {asked}")
    assert page.js("document.getElementById('apiKeyText').textContent") != ("Geminiai API Key" if lang != "en" else "")
    assert page.run(CUT) == []


def test_open_instantly_tells_the_engine_at_once_and_is_kept(start_page, tmp_path):
    page = start_page()
    page.click("#settings")
    assert page.js("document.getElementById('keepReady').checked") is False
    assert page.js("document.getElementById('keepReadyText').textContent") == "Open instantly (keeps murmel in memory)"
    del page.messages[:]
    page.click("#keepReady")
    page.fence()
    assert page.messages == ["keepReady=1"]  # before the view is left, so the next close hides
    page.click("#closeSettings")
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    assert page.stores()[-1]["settings"]["keepReady"] is True
    page.close()

    # A page started with it on says so first; turned off, it says that and stores it.
    again = start_page()
    again.fence()
    assert again.messages == ["keepReady=1"]
    again.click("#settings")
    assert again.js("document.getElementById('keepReady').checked") is True
    again.click("#keepReady")
    again.click("#closeSettings")
    again.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    assert "keepReady=0" in again.messages
    assert again.stores()[-1]["settings"]["keepReady"] is False
